// Wrapping text: the lines the terminal draws are the lines the layout
// measured, so a text measured to fit its box is drawn whole.
#include "console/widgets/screen_metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> Lines(std::string_view text, int32_t cols) {
  std::vector<std::string> out;
  for (const TextLine& line : WrapText(text, cols * kCellWidth)) out.emplace_back(line.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(WrapTextTest, BreaksAtBlanksAndDropsThem) {
  // A blank right at the break would push a character-by-character wrap onto
  // a third line, past the two lines measured.
  EXPECT_EQ(Lines("aaaaaaaaaa bbbbbbbbbb", 10), (Texts{"aaaaaaaaaa", "bbbbbbbbbb"}));
  EXPECT_EQ(Lines("Start the service now", 10), (Texts{"Start the", "service", "now"}));
  EXPECT_EQ(Lines("one two", 20), (Texts{"one two"}));
}

TEST(WrapTextTest, BreaksInsideAWordOnlyWhenItIsWiderThanTheBox) {
  EXPECT_EQ(Lines("ab cdefghijkl", 4), (Texts{"ab", "cdef", "ghij", "kl"}));
  // Wide characters take two columns each.
  EXPECT_EQ(Lines("数据库设置", 4), (Texts{"数据", "库设", "置"}));
}

TEST(WrapTextTest, LineFeedsEndLinesAndCarriageReturnsBeforeThemGo) {
  EXPECT_EQ(Lines("first\r\nsecond\n", 20), (Texts{"first", "second", ""}));
  EXPECT_EQ(Lines("", 20), (Texts{""}));
}

TEST(WrapTextTest, UnboundedKeepsEachParagraphWhole) {
  std::vector<TextLine> lines = WrapText("a long line\nx", 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "a long line");
  EXPECT_EQ(lines[0].width, 11 * kCellWidth);
  EXPECT_EQ(lines[1].text, "x");
}

TEST(WrapTextTest, MeasureTextIsTheExtentOfTheWrappedLines) {
  const std::string_view texts[] = {"aaaaaaaaaa bbbbbbbbbb", "Start the service now", "ab cdefghijkl",
                                    "数据库设置", "first\r\nsecond\n", "  leading blanks", "trailing   "};
  for (int32_t cols : {3, 4, 10, 12, 40}) {
    for (std::string_view text : texts) {
      std::vector<TextLine> lines = WrapText(text, cols * kCellWidth);
      int32_t widest = 0;
      for (const TextLine& line : lines) {
        EXPECT_EQ(line.width, TextCells(line.text) * kCellWidth) << text << " in " << cols;
        widest = std::max(widest, line.width);
      }
      DSize measured = MeasureText(text, DSize{cols * kCellWidth, 0}, true);
      EXPECT_EQ(measured.cx, widest) << text << " in " << cols;
      EXPECT_EQ(measured.cy, static_cast<int32_t>(lines.size()) * kLineHeight) << text << " in " << cols;
    }
  }
}

}  // namespace
