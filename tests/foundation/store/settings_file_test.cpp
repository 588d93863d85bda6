/*
 * Exercises the settings file, a text of Name=value lines whose path is set once for the process.
 * Readers find a key at the start of a line and take either an integer or a quoted text, falling
 * back to a default or to kCfgMissingInt. Writers read the whole text, replace one value or append
 * a line, and rename a new file into place, so that other lines survive and an open reader keeps
 * the old text. The last tests call the line-value helper and the XML tag reader directly on
 * strings.
 */
#include "foundation/store/settings_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/text/xml_tag_value.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Points the process-wide settings path at a file in a fresh temporary folder and clears it
// afterwards, so that no test reads another's file. The file itself does not exist until a test
// puts or writes it.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsPath(path_); }
  void TearDown() override { SetSettingsPath(""); }
  void Put(const std::string& text) { WriteFileText(path_, text); }
  std::string Text() { return ReadFileText(path_); }
  TempDir tmp_;
  // Built from tmp_, so it has to be declared after it: members are initialised in order of
  // declaration.
  std::string path_ = tmp_.File("dmservice.txt");
};

}  // namespace

TEST_F(SettingsFileTest, FindKeyMatchesWholeNamesAtLineStarts) {
  // A key that is found but has no number after it, such as a quoted \"1616\", gives 0 and not the
  // missing value. Numbers too large for 64 bits stop at the nearest limit.
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"  ListenPort = 1617\r\nOther=1\r\n", 1617},
      {"XListenPort=1617\r\n", kCfgMissingInt},
      {"ListenPortX=5\r\n", kCfgMissingInt},
      {"ListenPorts=5\r\nListenPort=6\r\n", 6},
      {"# ListenPort=5\r\n", kCfgMissingInt},
      {"a=1\r\n\tListenPort\t=\t-42", -42},
      {"ListenPort=\"1616\"\r\n", 0},
      {"ListenPort=99999999999999999999999\r\n", INT64_MAX},
      {"ListenPort=-99999999999999999999999\r\n", INT64_MIN},
      {"", kCfgMissingInt},
  };
  for (const Case& c : cases) EXPECT_EQ(CfgReadInt(c.text, "ListenPort"), c.value) << c.text;
  EXPECT_EQ(CfgReadInt(nullptr, "ListenPort"), kCfgMissingInt);
  EXPECT_EQ(CfgFindKey("ab=1", ""), std::string_view::npos);
  // The result is the offset just past the equals sign: \"ab\" starts at 4, its \"=\" is at 7, so
  // the value starts at 8. An empty name matches nothing.
  EXPECT_EQ(CfgFindKey("x=1\nab =2", "ab"), 8u);
}

TEST_F(SettingsFileTest, ReadsFromTheFile) {
  EXPECT_EQ(CfgReadFileInt("ListenPort"), kCfgMissingInt);  // no file
  EXPECT_EQ(CfgReadString("MysqlHost", "dflt"), "dflt");
  Put("  ListenPort = 1617\r\nEmpty=\"\"\r\nOpen=\"abc\r\nNext=\"x\"\r\nSpaced =  \"a b\" \r\nBare=5\r\n"
      "Split=\r\n\"y\"\r\nLast=\"tail\"");
  EXPECT_EQ(CfgReadFileInt("ListenPort"), 1617);
  EXPECT_EQ(CfgReadString("Empty", "dflt"), "dflt");
  EXPECT_EQ(CfgReadString("Open", "dflt"), "dflt");  // no closing quote on its line
  EXPECT_EQ(CfgReadString("Spaced", "dflt"), "a b");
  EXPECT_EQ(CfgReadString("Bare", "dflt"), "dflt");
  EXPECT_EQ(CfgReadString("Split", "dflt"), "dflt");  // a quote on the next line is not this value
  EXPECT_EQ(CfgReadString("Last", "dflt"), "tail");   // last line without a line feed
  // A null default is returned as an empty text.
  EXPECT_EQ(CfgReadString("Missing", nullptr), "");
  EXPECT_EQ(CfgReadText("Last"), "tail");
}

TEST_F(SettingsFileTest, LongValues) {
  std::string big(kCfgMaxTextValue, 'v');
  // Big has exactly kCfgMaxTextValue characters and is refused by CfgReadString; Edge is one
  // shorter and is the longest it returns.
  Put("Big=\"" + big + "\"\r\nEdge=\"" + big.substr(1) + "\"\r\n");
  EXPECT_EQ(CfgReadString("Big", "dflt"), "dflt");
  EXPECT_EQ(CfgReadString("Edge", "dflt").size(), kCfgMaxTextValue - 1);
  EXPECT_EQ(CfgReadText("Big"), big);  // the list-valued reader takes any length
}

TEST_F(SettingsFileTest, WritesKeepOtherLines) {
  // The last line has no line ending on purpose: appending NewKey must first end that line, or the
  // two would run together.
  Put("; comment\r\nListenPort=1616\r\n\r\nMysqlHost=\"old\"\r\nunknown line");
  ASSERT_EQ(CfgWriteInt("ListenPort", 1700), 1);
  ASSERT_EQ(CfgWriteString("MysqlHost", "db.example"), 1);
  ASSERT_EQ(CfgWriteString("NewKey", "v"), 1);
  EXPECT_EQ(Text(),
            "; comment\r\nListenPort=1700\r\n\r\nMysqlHost=\"db.example\"\r\nunknown line\r\n"
            "NewKey=\"v\"\r\n");
  ASSERT_EQ(CfgWriteInt("Neg", -5), 1);
  EXPECT_EQ(CfgReadFileInt("Neg"), -5);
  EXPECT_EQ(CfgReadString("NewKey", ""), "v");
  // LF-only lines keep their ending, and blanks after "=" go with the old value.
  Put("A=  1\nB=2\n");
  ASSERT_EQ(CfgWriteInt("A", 3), 1);
  EXPECT_EQ(Text(), "A=3\nB=2\n");
}

TEST_F(SettingsFileTest, FirstWriteCreatesPrivateFile) {
  ASSERT_EQ(CfgWriteString("LoginPwd", "0123456789ABCDEF"), 1);
  EXPECT_EQ(Text(), "LoginPwd=\"0123456789ABCDEF\"\r\n");
  // The file can hold a password, so only its owner may read or write it.
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A world-readable file is made private on the next write.
  chmod(path_.c_str(), 0644);
  ASSERT_EQ(CfgWriteInt("X", 1), 1);
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, RefusesQuotesAndLineBreaks) {
  Put("Name=\"keep\"\r\n");
  // A quote would end the value early and a line break would start a new line, so a stored text
  // could turn into another setting. The write is refused whether the key exists or not.
  for (const char* bad : {"a\"b", "a\rb", "a\nb", "\""}) {
    EXPECT_EQ(CfgWriteString("Name", bad), 0) << bad;
    EXPECT_EQ(CfgWriteString("Other", bad), 0) << bad;
  }
  EXPECT_EQ(CfgWriteString("Bad\nName", "x"), 0);
  // An equals sign inside the name would make the line read back as key \"Bad\".
  EXPECT_EQ(CfgWriteInt("Bad=Name", 1), 0);
  EXPECT_EQ(CfgWriteString("Name", nullptr), 0);
  EXPECT_EQ(Text(), "Name=\"keep\"\r\n");
}

TEST_F(SettingsFileTest, UnreadableFileIsNotReplaced) {
  // The write must report failure here; treating an unreadable file as an empty one would replace
  // all its settings with a single line.
  mkdir(path_.c_str(), 0700);  // something that exists but cannot be read as a file
  EXPECT_EQ(CfgWriteInt("ListenPort", 1), 0);
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SettingsFileTest, RewriteReplacesTheFileWhole) {
  Put("ListenPort=1616\r\n");
  // A reader that opened the old file keeps reading the old text: the new one
  // is renamed into place, never written over the old bytes.
  int old_fd = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  ASSERT_EQ(CfgWriteInt("ListenPort", 1700), 1);
  char buf[64] = {};
  // Reads one byte less than the zeroed buffer holds, so the text stays terminated for the
  // comparison.
  ASSERT_GT(pread(old_fd, buf, sizeof buf - 1, 0), 0);
  close(old_fd);
  EXPECT_STREQ(buf, "ListenPort=1616\r\n");
  EXPECT_EQ(Text(), "ListenPort=1700\r\n");
  // No temporary file is left behind.
  DIR* dir = opendir(tmp_.path().c_str());
  ASSERT_NE(dir, nullptr);
  int entries = 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // The lock file may stay beside the settings file, so it is not counted as a leftover.
    if (name != "." && name != ".." && name != "dmservice.txt.lock") {
      EXPECT_EQ(name, "dmservice.txt");
      ++entries;
    }
  }
  closedir(dir);
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFileTest, TwoProcessesLoseNoWrite) {
  constexpr int kWrites = 40;
  // Each write is a read, a change and a rename of the whole file. Without a lock held across all
  // three, one process could rename a text that lacks the line the other has just added.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) failures += CfgWriteInt(("Child" + std::to_string(i)).c_str(), i) != 1;
    // The child reports through its exit code, since its test results would not reach the parent.
    // Leaving by _exit also skips the fixture's teardown, which would delete the folder the parent
    // still uses.
    _exit(failures == 0 ? 0 : 1);
  }
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(CfgWriteInt(("Parent" + std::to_string(i)).c_str(), i), 1);
  int status = 0;
  // The child must have finished before the file is read, or its last keys could still be missing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text = Text();
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(CfgReadInt(text.c_str(), ("Child" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(CfgReadInt(text.c_str(), ("Parent" + std::to_string(i)).c_str()), i);
  }
}

// The position is that of the first byte after the equals sign. Everything from there to the line
// ending is replaced: in \"b=2\\na= 1\" position 6 is the blank, which goes together with the 1.
TEST(CfgReplaceLineValueTest, KeepsTheLineEnding) {
  struct Case {
    const char* text;
    size_t pos;
    const char* out;
  } cases[] = {
      {"a=1\r\nb=2", 2, "a=77\r\nb=2"},
      {"a=1\nb=2", 2, "a=77\nb=2"},
      {"b=2\na= 1", 6, "b=2\na=77"},
      {"a=\r\n", 2, "a=77\r\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    CfgReplaceLineValue(text, c.pos, "77");
    EXPECT_EQ(text, c.out);
  }
}

TEST(XmlTagValueTest, CutsToCapacity) {
  char out[8] = "keep";
  // The capacity counts the terminating zero, so 3 leaves room for \"xy\".
  EXPECT_TRUE(XmlTagValue("<a>xyz</a>", "a", out, 3));
  EXPECT_STREQ(out, "xy");
  EXPECT_TRUE(XmlTagValue("<n></n><url>http://x/%d</url>", "url", out, sizeof out));
  // Seven characters and the zero fill the eight bytes.
  EXPECT_STREQ(out, "http://");
  strcpy(out, "keep");
  // Without both tags nothing is written, and the earlier content of the buffer stays.
  EXPECT_FALSE(XmlTagValue("<a>xyz", "a", out, sizeof out));
  EXPECT_FALSE(XmlTagValue("xyz</a>", "a", out, sizeof out));
  EXPECT_STREQ(out, "keep");
}
