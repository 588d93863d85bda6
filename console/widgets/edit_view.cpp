/*
 * Wraps an edit's text afresh on each call and clamps the stored scroll position to the result;
 * scrolling starts from that clamped view and writes the new first line back to the edit.
 */
#include "console/widgets/edit_view.h"

#include <algorithm>

namespace {

int32_t LineCount(const EditView& view) { return static_cast<int32_t>(std::min<size_t>(view.lines.size(), 1 << 30)); }

}  // namespace

bool IsMultiLineEdit(const DWindow* window) {
  return window != nullptr && window->IsClass("Edit") && (window->Style() & kBsMultiLine) != 0;
}

EditView MultiLineView(const DWindow* edit, int32_t cols, int32_t rows) {
  EditView view;
  view.rows = std::max(rows, 1);
  // 20 columns wrap at 19 x 8 = 152 pixels. The lines are views into the edit's own text, so they
  // must not be used after it changes.
  view.lines = WrapText(edit->Text(), SatMul(std::max(cols - 1, 1), kCellWidth));
  view.first = std::clamp(edit->FirstLine(), 0, std::max(LineCount(view) - view.rows, 0));
  return view;
}

void ScrollMultiLine(DWindow* edit, EditScroll how) {
  const DRect& r = edit->Rect();
  EditView view = MultiLineView(edit, r.Width() / kCellWidth, r.Height() / kLineHeight);
  // A page step keeps one old line in sight: 10 rows move by 9.
  const int32_t page = std::max(view.rows - 1, 1);
  const int32_t last = std::max(LineCount(view) - view.rows, 0);
  int32_t first = view.first;
  switch (how) {
    case EditScroll::kLineUp: first -= 1; break;
    case EditScroll::kLineDown: first += 1; break;
    case EditScroll::kPageUp: first -= page; break;
    case EditScroll::kPageDown: first += page; break;
    case EditScroll::kTop: first = 0; break;
    case EditScroll::kBottom: first = last; break;
  }
  edit->SetFirstLine(std::clamp(first, 0, last));
}
