#include "console/terminal/terminal_view.h"

#include <algorithm>

#include "console/widgets/screen_metrics.h"

namespace {

// The first cell of a span of `length` cells from `start` within a view of
// `shown` cells beginning at `first`, and the furthest first cell there is.
int32_t FollowSpan(int32_t first, int32_t start, int32_t length, int32_t shown, int32_t last_first) {
  if (start + length > first + shown) first = start + length - shown;
  if (start < first) first = start;
  return std::clamp(first, 0, std::max(last_first, 0));
}

}  // namespace

CellRect ControlCells(const DWindow* control) {
  const DRect& r = control->Rect();
  int32_t col = r.left / kCellWidth;
  int32_t row = r.top / kLineHeight;
  int32_t right = std::max(col + 1, r.right / kCellWidth);
  int32_t bottom = std::max(row + 1, r.bottom / kLineHeight);
  // The client area starts inside the one-cell frame.
  return CellRect{col + 1, row + 1, right - col, bottom - row};
}

FrameCells DialogFrameCells(const DDialog* dialog, int32_t cols, int32_t rows) {
  return FrameCells{std::min(cols, dialog->Rect().Width() / kCellWidth),
                    std::min(rows, dialog->Rect().Height() / kLineHeight)};
}

DialogView LastView(const DDialog* dialog, int32_t cols, int32_t rows) {
  const FrameCells frame = DialogFrameCells(dialog, cols, rows);
  // Cell k of the dialog shows at k - view; the frame's inside starts at 1.
  int32_t right = 0;
  int32_t bottom = 0;
  for (const auto& child : dialog->Children()) {
    if (!child->IsVisible()) continue;
    const CellRect c = ControlCells(child.get());
    right = std::max(right, c.col + c.cols);
    bottom = std::max(bottom, c.row + c.rows);
  }
  return DialogView{std::max(0, right - frame.cols + 1), std::max(0, bottom - frame.rows + 1)};
}

DialogView FollowFocus(const DDialog* dialog, DialogView view, int32_t cols, int32_t rows) {
  const FrameCells frame = DialogFrameCells(dialog, cols, rows);
  const DialogView last = LastView(dialog, cols, rows);
  const DWindow* focus = dialog->Focus();
  if (focus == nullptr || frame.cols <= 2 || frame.rows <= 2) {
    return DialogView{std::clamp(view.col, 0, last.col), std::clamp(view.row, 0, last.row)};
  }
  const CellRect c = ControlCells(focus);
  return DialogView{FollowSpan(view.col, c.col - 1, c.cols, frame.cols - 2, last.col),
                    FollowSpan(view.row, c.row - 1, c.rows, frame.rows - 2, last.row)};
}
