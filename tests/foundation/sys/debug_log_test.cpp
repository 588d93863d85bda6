/*
 * Exercises the debug log, where PrintLog writes a line if the mask g_LogMask admits its level,
 * opening it with a time stamp in brackets. Mask, path and size limit are shared by the whole
 * process, so the tests set them before they print. Beyond the format, they check that outside
 * text cannot forge a line, that a link is not followed, and that a file at its limit is moved
 * aside to a single older one.
 */
#include "foundation/sys/debug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "foundation/sys/dm_alloc.h"
#include "tests/support/processes/temp_dir.h"

// Saves the mask and path that were in force and puts them back, so that later tests log where
// they did before.
class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mask_ = g_LogMask;
    saved_path_ = GetLogFilePath();
    SetLogFilePath(tmp_.File("debug.txt"));
  }
  void TearDown() override {
    g_LogMask = saved_mask_;
    SetLogFilePath(saved_path_);
  }
  std::string Log() { return ReadFileText(tmp_.File("debug.txt")); }
  TempDir tmp_;
  int32_t saved_mask_ = 1;
  std::string saved_path_;
};

TEST_F(DebugLogTest, LevelMaskSelectsLines) {
  struct Case {
    int debug_mode;
    uint32_t level;
    bool written;
  } cases[] = {
      {0, 0x20, false}, {0, 1, true},    {1, 2, true},     {1, 0x20, true},
      {1, 0x10, false}, {1, 0x80, false}, {1, 1, true},
  };
  for (const auto& c : cases) {
    ApplyDebugMode(c.debug_mode);
    // All cases print the same text, so a line left by the previous case would pass for this
    // one's.
    unlink(tmp_.File("debug.txt").c_str());
    PrintLog(c.level, "line %d", 42);
    EXPECT_EQ(Log().find("line 42\n") != std::string::npos, c.written)
        << "mode " << c.debug_mode << " level " << c.level;
  }
}

TEST_F(DebugLogTest, DebugModeOtherValueLeavesMask) {
  g_LogMask = 7;
  ApplyDebugMode(5);
  EXPECT_EQ(g_LogMask.load(), 7);
}

TEST_F(DebugLogTest, LineFormatAndFileMode) {
  g_LogMask = 1;
  PrintLog(1, "Hello,%s", "world");
  std::string text = Log();
  // The bracket and the 19 characters of the stamp fill positions 0 to 19, the closing bracket and
  // two blanks 20 to 22, and the message starts at 23.
  ASSERT_GE(text.size(), 24u);
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text.substr(20, 3), "]  ");
  EXPECT_EQ(text.substr(23), "Hello,world\n");
  struct stat st{};
  ASSERT_EQ(stat(tmp_.File("debug.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, OutsideTextCannotStartALine) {
  g_LogMask = 1;
  PrintLog(1, "user=%s\n", "eve\r\n[2026/01/01 00:00:00]  forged");
  const std::string text = Log();
  // The format's own line feed is not doubled, and those in the argument are written as visible
  // escapes, so the one real line feed is the last byte.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(text.substr(23), "user=eve\\x0D\\x0A[2026/01/01 00:00:00]  forged\n");
}

TEST_F(DebugLogTest, DoesNotFollowSymlink) {
  WriteFileText(tmp_.File("target.txt"), "keep");
  ASSERT_EQ(symlink(tmp_.File("target.txt").c_str(), tmp_.File("debug.txt").c_str()), 0);
  PrintLog(1, "x");
  EXPECT_EQ(ReadFileText(tmp_.File("target.txt")), "keep");
}

TEST_F(DebugLogTest, MissingFolderLosesLineSilently) {
  SetLogFilePath(tmp_.File("no/such/folder/log.txt"));
  PrintLog(1, "lost");
  SUCCEED();
}

TEST(LogTimeStamp, LocalTimeFields) {
  // The stamp is in local time, so the zone is fixed to make the expected text hold on any
  // machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-02-03 09:05:07 UTC
  EXPECT_EQ(LogTimeStamp(1770109507), "[2026/02/03 09:05:07]  ");
}

TEST_F(DebugLogTest, FailedAllocationIsLogged) {
  g_LogMask = 1;
  EXPECT_EQ(DmMalloc(UINT64_MAX / 2), nullptr);
  // The size is logged as a signed 32-bit number: the low 32 bits of UINT64_MAX / 2 are all ones,
  // hence -1.
  EXPECT_NE(Log().find("MemAllocError,size=-1,relloc=0"), std::string::npos);
  void* p = DmMalloc(8);
  EXPECT_EQ(DmRealloc(p, UINT64_MAX / 2), nullptr);
  EXPECT_NE(Log().find("relloc=1"), std::string::npos);
  // A failed realloc leaves the old block allocated, so it still has to be freed.
  DmFree(p);
}

TEST_F(DebugLogTest, CappedFileIsRotatedAndStaysUnderTwiceTheCap) {
  g_LogMask = 1;
  SetLogFileLimit(4096);
  // Each line takes 23 + 29 + 1 = 53 bytes, so 4096 bytes hold 77 of them and the file is rotated
  // many times.
  for (int i = 0; i < 1000; ++i) PrintLog(1, "line %04d of a log that grows", i);
  // The fixture does not restore the limit, so it is reset here for the tests that follow.
  SetLogFileLimit(0);
  struct stat now{}, old{};
  ASSERT_EQ(stat(tmp_.File("debug.txt").c_str(), &now), 0);
  ASSERT_EQ(stat(tmp_.File("debug.txt.1").c_str(), &old), 0);
  EXPECT_LE(now.st_size, 4096);
  EXPECT_LE(old.st_size, 4096);
  EXPECT_EQ(old.st_mode & 0777, 0600u);
  // The newest line is in the current file, the lines before it in the older one.
  EXPECT_NE(Log().find("line 0999 of"), std::string::npos);
  const std::string older = ReadFileText(tmp_.File("debug.txt.1"));
  EXPECT_EQ(older.find("line 0999 of"), std::string::npos);
  EXPECT_NE(older.find(" of a log"), std::string::npos);
}
