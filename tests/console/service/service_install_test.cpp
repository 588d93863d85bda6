// Installing the service copies the running program whole into the
// installation folder (through the pid-file back-end, under a temporary
// folder), also when an upgrade has replaced the program's file meanwhile.
#include "console/service/service_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/service/nt_service.h"
#include "platform/process/spawn.h"
#include "platform/service/service_control_files.h"
#include "tests/support/processes/temp_dir.h"

namespace {

TEST(ServiceInstall, CopiesTheWholeProgram) {
  TempDir temp;
  CNTService service;
  service.m_szInstallDir = temp.File("install");
  service.control_options().backend = ServiceControlOptions::Backend::kPidFile;
  service.control_options().pid_folder = temp.File("service");
  std::filesystem::create_directories(temp.File("service"));

  ASSERT_EQ(InstallOrUpgradeService(service, nullptr, true), 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // This test program, as any build of the server (even one linked against
  // shared libraries), is far larger than a service definition.
  ASSERT_GT(std::filesystem::file_size(self), uintmax_t{1} << 18);
  EXPECT_EQ(std::filesystem::file_size(service.ExecutablePath()), std::filesystem::file_size(self));
  std::string installed, original;
  ASSERT_TRUE(ReadWholeFile(service.ExecutablePath(), &installed, size_t{1} << 31));
  ASSERT_TRUE(ReadWholeFile(self, &original, size_t{1} << 31));
  EXPECT_TRUE(installed == original);
  EXPECT_EQ(service.RemoveService(), 1);
}

// The program's file was moved aside and deleted under it, as an upgrade
// does: what is installed is the program that runs, not the file now at its
// path and not nothing.
TEST(ServiceInstall, CopiesTheRunningProgramAfterAnUpgradeReplacedItsFile) {
  TempDir temp;
  std::filesystem::create_directories(temp.File("bin"));
  std::filesystem::create_directories(temp.File("service"));
  const std::string program = temp.File("bin/DravikService");
  std::string original;
  ASSERT_TRUE(ReadWholeFile(REPLACED_PROGRAM_INSTALL, &original, size_t{1} << 31));
  ASSERT_TRUE(WriteFileAtomic(program, original, 0755));

  std::string output;
  EXPECT_EQ(RunProgram({program, temp.File("install"), temp.File("service")}, &output), 0) << output;
  EXPECT_NE(ReadFileText(program).find("the upgraded program"), std::string::npos);
  std::string installed;
  ASSERT_TRUE(ReadWholeFile(temp.File("install/DravikService"), &installed, size_t{1} << 31));
  EXPECT_TRUE(installed == original);
}

TEST(ServiceInstall, AFileLargerThanAllowedIsNotReadInPart) {
  TempDir temp;
  const std::string path = temp.File("big");
  ASSERT_TRUE(WriteFileAtomic(path, std::string(5000, 'x'), 0600));
  std::string text = "old";
  EXPECT_FALSE(ReadWholeFile(path, &text, 4999));
  ASSERT_TRUE(ReadWholeFile(path, &text, 5000));
  EXPECT_EQ(text.size(), 5000u);
}

}  // namespace
