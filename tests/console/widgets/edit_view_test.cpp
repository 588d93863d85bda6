// A text of several lines in an edit: broken into the lines its width holds,
// scrolled by the keys within the lines there are, and shown again from its
// first line when the text is replaced.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/widgets/edit_view.h"
#include "console/widgets/window.h"

namespace {

// 30 lines in an edit 20 cells wide and 10 rows high.
std::shared_ptr<DWindow> Edit() {
  auto edit = std::make_shared<DWindow>("Edit", "", kWsVisible | kBsMultiLine, 1025);
  std::string text;
  for (int i = 1; i <= 30; ++i) text += (i > 1 ? "\r\n" : "") + ("line " + std::to_string(i));
  edit->SetText(text);
  edit->SetRect(DRect{0, 0, 20 * kCellWidth, 10 * kLineHeight});
  return edit;
}

TEST(EditViewTest, ScrollsWithinTheLines) {
  struct Step {
    EditScroll how;
    int32_t first;
  } steps[] = {
      {EditScroll::kLineUp, 0},   {EditScroll::kLineDown, 1}, {EditScroll::kPageDown, 10},
      {EditScroll::kPageDown, 19}, {EditScroll::kPageDown, 20}, {EditScroll::kLineDown, 20},
      {EditScroll::kPageUp, 11},  {EditScroll::kTop, 0},      {EditScroll::kBottom, 20},
  };
  auto edit = Edit();
  for (const Step& s : steps) {
    ScrollMultiLine(edit.get(), s.how);
    EXPECT_EQ(edit->FirstLine(), s.first) << static_cast<int>(s.how);
  }
  EditView view = MultiLineView(edit.get(), 20, 10);
  ASSERT_EQ(view.lines.size(), 30u);
  EXPECT_EQ(view.lines[static_cast<size_t>(view.first)].text, "line 21");
  // A new text shows from its start.
  edit->SetText("one\ntwo");
  EXPECT_EQ(MultiLineView(edit.get(), 20, 10).first, 0);
}

TEST(EditViewTest, LongLinesBreakAtTheWidthLeftBesideTheScrollBar) {
  auto edit = Edit();
  edit->SetText("aaaa bbbb cccc dddd eeee");
  // 10 cells, one for the scroll bar: two words a line.
  EditView view = MultiLineView(edit.get(), 10, 2);
  ASSERT_EQ(view.lines.size(), 3u);
  EXPECT_EQ(view.lines[0].text, "aaaa bbbb");
  EXPECT_EQ(view.lines[2].text, "eeee");
  EXPECT_FALSE(IsMultiLineEdit(std::make_shared<DWindow>("Edit", "", kWsVisible, 1).get()));
  EXPECT_TRUE(IsMultiLineEdit(edit.get()));
}

}  // namespace
