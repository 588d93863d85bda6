/*
 * Exercises settings kept under registry-style key paths in text files. The Reg functions use the
 * machine store in the state folder, the Profile functions a second store in the user's folder,
 * and KeyStore is the layer that works on a file and key path given by the caller. When the
 * application's registry key name is empty, the Reg functions turn to an ini file instead. The
 * tests compare whole file texts, so the layout, the order of lines and the kept hand edits are
 * part of what is checked.
 */
#include "foundation/store/settings_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files/state_folder.h"
#include "tests/support/processes/temp_dir.h"

namespace {

const char kSettingKey[] = "HKEY_LOCAL_MACHINE\\software\\Dravik Software\\DravikService\\Setting";

// Folders and names are process-wide, so each test sets them anew. TearDown restores the key name
// because the ini test empties it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStateFolder(tmp_.path());
    SetUserConfigFolder(tmp_.File("user"));
    SetAppRegistryKey("Dravik Software");
    SetAppProfileName("DravikService");
  }
  void TearDown() override { SetAppRegistryKey("Dravik Software"); }
  std::string Registry() { return ReadFileText(tmp_.File("registry.txt")); }
  // Gives 0 for a missing file. A rewrite puts a new file in place by rename, so an unchanged
  // inode number shows that nothing was written.
  ino_t Inode(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  TempDir tmp_;
};

}  // namespace

TEST_F(RegistryTest, ValuesInTheReadableForm) {
  EXPECT_EQ(RegGetInt("ListenPort", 1616), 1616);  // a read creates the key path
  EXPECT_EQ(Registry(), std::string("[") + kSettingKey + "]\n");
  ASSERT_EQ(RegSetInt("ListenPort", 1617), 1);
  ASSERT_EQ(RegSetString("MysqlHost", "127.0.0.1"), 1);
  ASSERT_EQ(RegSetInt("RunError", -100), 1);
  EXPECT_EQ(Registry(), std::string("[") + kSettingKey +
                            "]\nListenPort=1617\nMysqlHost=\"127.0.0.1\"\nRunError=-100\n");
  EXPECT_EQ(RegGetInt("ListenPort", 0), 1617);
  EXPECT_EQ(RegGetInt("listenport", 0), 1617);  // names compare without case
  EXPECT_EQ(RegGetString("MysqlHost", "x"), "127.0.0.1");
  // The stored type has to match the call; otherwise the caller's default comes back, in both
  // directions.
  EXPECT_EQ(RegGetInt("MysqlHost", 7), 7);  // a text is not an integer
  EXPECT_EQ(RegGetString("ListenPort", "x"), "x");
  EXPECT_EQ(RegGetString("Missing", nullptr), "");
  struct stat st{};
  ASSERT_EQ(stat(tmp_.File("registry.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, EqualValueIsNotRewritten) {
  ASSERT_EQ(RegSetInt("Version", 0), 1);  // a missing value is created with 0
  EXPECT_NE(Registry().find("Version=0\n"), std::string::npos);
  ino_t before = Inode(tmp_.File("registry.txt"));
  ASSERT_EQ(RegSetInt("Version", 0), 1);
  EXPECT_EQ(Inode(tmp_.File("registry.txt")), before);
  ASSERT_EQ(RegSetString("Path", "a b"), 1);
  before = Inode(tmp_.File("registry.txt"));
  ASSERT_EQ(RegSetString("Path", "a b"), 1);
  EXPECT_EQ(Inode(tmp_.File("registry.txt")), before);
  ASSERT_EQ(RegSetInt("Version", 405), 1);
  // The new file is made while the old one still exists, so the two cannot share an inode number.
  EXPECT_NE(Inode(tmp_.File("registry.txt")), before);  // replaced by rename
}

TEST_F(RegistryTest, RefusesQuotesAndLineBreaks) {
  ASSERT_EQ(RegSetString("Name", "keep"), 1);
  std::string before = Registry();
  // Values stand in quotes on a single line, so these characters would break the line when it is
  // read back.
  for (const char* bad : {"a\"b", "a\rb", "a\nb"}) EXPECT_EQ(RegSetString("Name", bad), 0) << bad;
  EXPECT_EQ(RegSetInt("Bad=Name", 1), 0);
  EXPECT_EQ(RegSetInt("Bad\nName", 1), 0);
  EXPECT_EQ(Registry(), before);
}

TEST_F(RegistryTest, HandEditedFileIsKept) {
  WriteFileText(tmp_.File("registry.txt"),
                "; written by hand\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik Software\\DravikService\\Setting]\r\n"
                "  ListenPort = 1700\r\n"
                "DebugMode=4294967295\r\n"
                "Broken=\"no end\r\n"
                "\r\n"
                "[HKEY_LOCAL_MACHINE\\software\\Other\\Setting]\n"
                "ListenPort=1\n");
  // The section is found although it says SOFTWARE in capitals, and the ListenPort of the other
  // section is not mixed up with it.
  EXPECT_EQ(RegGetInt("ListenPort", 0), 1700);
  // 4294967295 is the unsigned form of 32 one bits, which read as a signed 32-bit number is -1.
  EXPECT_EQ(RegGetInt("DebugMode", 0), -1);
  EXPECT_EQ(RegGetString("Broken", "dflt"), "dflt");
  ASSERT_EQ(RegSetInt("ListenPort", 1800), 1);
  // A new value goes after the last line of its own section, before the blank line that separates
  // the next one. Appending it to the end of the file would put it under the wrong key.
  ASSERT_EQ(RegSetInt("NewOne", 2), 1);
  EXPECT_EQ(Registry(),
            "; written by hand\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik Software\\DravikService\\Setting]\r\n"
            "  ListenPort =1800\r\n"  // blanks after "=" go with the old value
            "DebugMode=4294967295\r\n"
            "Broken=\"no end\r\n"
            "NewOne=2\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\software\\Other\\Setting]\n"
            "ListenPort=1\n");
}

TEST_F(RegistryTest, KeyTreeDelete) {
  KeyStore store(tmp_.File("keys.txt"));
  ASSERT_EQ(store.SetInt("A\\B", "x", 1), 1);
  ASSERT_EQ(store.SetInt("A\\B\\C", "y", 2), 1);
  ASSERT_EQ(store.SetInt("A\\BC", "z", 3), 1);
  // No value was ever set on A itself; it exists because a key below it does.
  EXPECT_TRUE(store.KeyExists("A"));
  // False empties the tree below the key but keeps the key; true, further down, removes the key as
  // well. Success is 0 here, while the setters and DeleteValue give 1.
  EXPECT_EQ(store.DeleteKeyTree("A\\B", false), 0);
  int32_t v = 0;
  EXPECT_TRUE(store.GetInt("A\\B", "x", &v));  // the key and its values stay
  EXPECT_FALSE(store.KeyExists("A\\B\\C"));
  EXPECT_TRUE(store.GetInt("A\\BC", "z", &v));  // a sibling with a longer name is kept
  EXPECT_EQ(store.DeleteKeyTree("a\\b", true), 0);
  EXPECT_FALSE(store.KeyExists("A\\B"));
  // Still the value read from A\\BC above, the last successful read.
  EXPECT_EQ(v, 3);
  EXPECT_EQ(store.DeleteValue("A\\BC", "z"), 1);
  EXPECT_FALSE(store.GetInt("A\\BC", "z", &v));
  // A closing bracket would end the section header too early.
  EXPECT_FALSE(store.CreateKey("bad]path"));
}

TEST_F(RegistryTest, IniFallbackWithoutRegistryKeyName) {
  // Without a key name there is no registry path to open, so the calls below go to an ini file
  // named after the profile.
  SetAppRegistryKey("");
  EXPECT_EQ(OpenSettingKey(), nullptr);
  ASSERT_EQ(RegSetInt("ListenPort", 1616), 1);
  ASSERT_EQ(RegSetString("Count", "12abc"), 1);
  EXPECT_EQ(ReadFileText(tmp_.File("DravikService.ini")), "[Setting]\nListenPort=1616\nCount=\"12abc\"\n");
  EXPECT_EQ(RegGetInt("Count", 0), 12);  // the profile reader takes the leading number
  // Integers and texts are not told apart in the ini file: a number can be read as text here,
  // where the registry form returns the default.
  EXPECT_EQ(RegGetString("ListenPort", ""), "1616");
  EXPECT_EQ(RegGetInt("Missing", 5), 5);
}

TEST_F(RegistryTest, UserProfile) {
  EXPECT_EQ(ProfileGetInt("Setting", "Lang", 0), 0);
  ASSERT_EQ(ProfileSetInt("Setting", "Lang", 3), 1);
  ASSERT_EQ(ProfileSetString("EncData", "EncMac", "0A1B2C3D4E5F"), 1);
  EXPECT_EQ(ProfileGetInt("Setting", "Lang", 0), 3);
  EXPECT_EQ(ProfileGetString("EncData", "EncMac", ""), "0A1B2C3D4E5F");
  EXPECT_EQ(ReadFileText(tmp_.File("user/registry.txt")),
            "[HKEY_CURRENT_USER\\Software\\Dravik Software\\DravikService\\Setting]\nLang=3\n\n"
            "[HKEY_CURRENT_USER\\Software\\Dravik Software\\DravikService\\EncData]\n"
            "EncMac=\"0A1B2C3D4E5F\"\n");
  struct stat st{};
  ASSERT_EQ(stat(tmp_.File("user").c_str(), &st), 0);
  // The test never creates this folder; the store does, with access for its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RegGetInt("Lang", -1), -1);  // the machine store is another file
}
