// Where the settings text file is looked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "console/service/settings_choice.h"
#include "tests/support/processes/temp_dir.h"

TEST(SettingsChoiceTest, BesideTheExecutableFirstThenTheStateFolder) {
  TempDir temp;
  const std::string exe_dir = temp.File("bin");
  const std::string state = temp.File("state");
  std::filesystem::create_directories(exe_dir);
  std::filesystem::create_directories(state);
  EXPECT_EQ(FindSettingsFile(exe_dir, state), "");
  WriteFileText(state + "/dmservice.txt", "ListenPort=1617\r\n");
  EXPECT_EQ(FindSettingsFile(exe_dir, state), state + "/dmservice.txt");
  WriteFileText(exe_dir + "/dmservice.txt", "ListenPort=1618\r\n");
  EXPECT_EQ(FindSettingsFile(exe_dir, state), exe_dir + "/dmservice.txt");
  EXPECT_EQ(FindSettingsFile("", state), state + "/dmservice.txt");
  EXPECT_FALSE(ExecutableFolder().empty());
}
