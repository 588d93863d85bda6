/*
 * Drives a ServiceLog on a file in a temporary directory and checks what it writes, cuts, pages
 * through and finds. The fixture sets the path and a limit of 1 MiB; tests that need older content
 * then write the file directly, so that its sizes and line ends are known exactly. Reading runs
 * from the newest line to the oldest. A first argument of 0 starts a page at the end of the file
 * and 1 goes on from pos, so the same pos must be carried from one call to the next.
 */
#include "server/service/service_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "tests/support/processes/temp_dir.h"

namespace {

// Splits on CR LF only, so a lone newline would stay inside a line and fail the comparison. A last
// piece without an ending is kept: in "a\r\nb" the second search finds nothing, end becomes 4, and
// at = 6 ends the loop. A final CR LF adds no empty line.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class ServiceLogTest : public ::testing::Test {
 protected:
  void SetUp() override { log_.Configure(tmp_.File("service.log"), 1); }
  std::string Path() { return tmp_.File("service.log"); }
  TempDir tmp_;
  ServiceLog log_;
};

}  // namespace

TEST_F(ServiceLogTest, LinesAreStampedAndEscaped) {
  // The argument carries a line break and a forged stamp. Both control characters must come out as
  // visible \x0D and \x0A, leaving the entry's own newline as the only one.
  log_.Write("Login,name=%s", "eve\r\n[2026/01/01 00:00:00]  Service stop");
  std::string text = ReadFileText(Path());
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "a client's text must not start a new line";
  EXPECT_NE(text.find("Login,name=eve\\x0D\\x0A[2026"), std::string::npos);
  EXPECT_EQ(text[0], '[');
  struct stat st{};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // The mask drops the file type bits; what is left must allow reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServiceLogTest, CutKeepsNewestQuarterFromALineStart) {
  // Fill past 1 MiB with numbered lines, then write one more.
  std::string fill;
  // Stops at the first size of at least 1 MiB, so the next Write finds the file at its limit and
  // has to cut.
  for (int i = 0; fill.size() < 1048576; ++i) fill += "line " + std::to_string(i) + " xxxxxxxxxxxxxxxxxxxx\n";
  WriteFileText(Path(), fill);
  log_.Write("after the cut");
  std::string text = ReadFileText(Path());
  // Three quarters of the limit are kept: 1048576 * 3 / 4 = 786432. The 100 bytes leave room for
  // the stamped line written after the cut.
  EXPECT_LE(text.size(), 786432u + 100);
  EXPECT_EQ(text.rfind("line ", 0), 0u) << "kept part starts at a line start";
  EXPECT_NE(text.find("after the cut\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 14), "after the cut\n");
  // No text may be left behind under the temporary name.
  EXPECT_FALSE(ReadFileText(Path() + ".tmp").size());
}

TEST_F(ServiceLogTest, PagesBackwardsAndStopsAtStart) {
  WriteFileText(Path(), "one\r\ntwo\r\nthree\r\n");
  std::string out;
  // A meaningless start value: with a first argument of 0 it must be ignored, or the page would
  // not begin at the newest line.
  uint64_t pos = 12345;
  ASSERT_TRUE(log_.ReadLogLines(0, 100, pos, out));
  EXPECT_EQ(SplitCrLf(out), (std::vector<std::string>{"three", "two", "one"}));
  EXPECT_EQ(pos, 0u);
  // pos 0 means the start was reached, so asking to go on reports false instead of starting over.
  EXPECT_FALSE(log_.ReadLogLines(1, 100, pos, out));
}

TEST_F(ServiceLogTest, TwoPagesOfTwoLines) {
  WriteFileText(Path(), "a\nb\nc\nd\ne\nf\n");
  std::string out;
  uint64_t pos = 0;
  ASSERT_TRUE(log_.ReadLogLines(0, 2, pos, out));
  EXPECT_EQ(SplitCrLf(out), (std::vector<std::string>{"f", "e"}));
  // Four lines are still unread, so pos must not be the 0 that marks the start.
  ASSERT_NE(pos, 0u);
  ASSERT_TRUE(log_.ReadLogLines(1, 2, pos, out));
  EXPECT_EQ(SplitCrLf(out), (std::vector<std::string>{"d", "c"}));
  ASSERT_TRUE(log_.ReadLogLines(1, 2, pos, out));
  EXPECT_EQ(SplitCrLf(out), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(pos, 0u);
}

// A log may be far larger than 4 GiB; the cursor must carry the full offset.
// The file is sparse: the leading hole takes no disk space.
TEST_F(ServiceLogTest, PagesPastFourGibibytes) {
  // 5368709127, which does not fit in 32 bits: cut to that width it would be 1073741831, and the
  // next page would be read from inside the hole.
  constexpr uint64_t kHole = (5ull << 30) + 7;
  {
    FILE* f = fopen(Path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(kHole)), 0);
    // ftruncate lengthens the file but does not move the stream, so without this seek the text
    // would land at offset 0.
    ASSERT_EQ(fseeko(f, static_cast<off_t>(kHole), SEEK_SET), 0);
    // The leading newline ends the run of zero bytes from the hole, so that "a" is a line of its
    // own.
    fputs("\na\nb\nc\nd\ne\nf\n", f);
    fclose(f);
  }
  std::string out;
  uint64_t pos = 0;
  ASSERT_TRUE(log_.ReadLogLines(0, 2, pos, out));
  EXPECT_EQ(SplitCrLf(out), (std::vector<std::string>{"f", "e"}));
  EXPECT_GT(pos, kHole);
  ASSERT_TRUE(log_.ReadLogLines(1, 2, pos, out));
  EXPECT_EQ(SplitCrLf(out), (std::vector<std::string>{"d", "c"}));
  ASSERT_TRUE(log_.ReadLogLines(1, 2, pos, out));
  EXPECT_EQ(SplitCrLf(out), (std::vector<std::string>{"b", "a"}));
}

TEST_F(ServiceLogTest, LongLineComesInPieces) {
  std::string long_line(2500, 'x');
  // Marks the line's first byte, to show which piece holds its beginning.
  long_line[0] = 'A';
  WriteFileText(Path(), "first\n" + long_line + "\n");
  std::string out;
  uint64_t pos = 0;
  // Pieces count as lines: the 2500 bytes use up all three, so "first" is not reached. They are
  // cut from the end backwards, 1000, 1000 and then the remaining 500, which begins with the A.
  ASSERT_TRUE(log_.ReadLogLines(0, 3, pos, out));
  auto lines = SplitCrLf(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 1000u);
  EXPECT_EQ(lines[1].size(), 1000u);
  EXPECT_EQ(lines[2].size(), 500u);
  EXPECT_EQ(lines[2][0], 'A');
}

TEST_F(ServiceLogTest, HugeCountIsCapped) {
  WriteFileText(Path(), "a\n");
  std::string out;
  uint64_t pos = 0;
  // Asks for 2147483647 lines of a one-line file; the answer is that line alone, with its LF
  // turned into CR LF.
  ASSERT_TRUE(log_.ReadLogLines(0, 0x7fffffff, pos, out));
  EXPECT_EQ(out, "a\r\n");
}

TEST_F(ServiceLogTest, SearchGivesNewestHundred) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // Even numbers are hits, 150 in all, from 0 to 298. The newest hundred run from 298 down to
    // 100, so 98 is the first one left out. The dots after the number keep a search for 98 from
    // matching a longer number.
    text += (i % 2 == 0 ? "hit " : "miss ") + std::to_string(i) + std::string(60, '.') + "\r\n";
  }
  WriteFileText(Path(), text);
  std::string out;
  ASSERT_TRUE(log_.SearchLog("hit", out));
  // Each hit is "\n" + line with its CR + "\n".
  size_t hits = 0, at = 0;
  while ((at = out.find("\nhit ", at)) != std::string::npos) ++hits, ++at;
  EXPECT_EQ(hits, 100u);
  EXPECT_EQ(out.rfind("\nhit 298", 0), 0u) << "newest first";
  EXPECT_NE(out.find("\nhit 100" + std::string(60, '.') + "\r\n"), std::string::npos);
  EXPECT_EQ(out.find("\nhit 98."), std::string::npos);
}

TEST_F(ServiceLogTest, SearchMissingOrEmptyLog) {
  std::string out;
  // Searched before the test has written any file; a missing log and an empty one must both give
  // false.
  EXPECT_FALSE(log_.SearchLog("x", out));
  WriteFileText(Path(), "");
  EXPECT_FALSE(log_.SearchLog("x", out));
  uint64_t pos = 0;
  EXPECT_FALSE(log_.ReadLogLines(0, 10, pos, out));
}
