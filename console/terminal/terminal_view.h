// Where a dialog's controls lie in the terminal's character cells, and which
// part of a dialog larger than the terminal is shown: the terminal keeps the
// dialog's frame on its edges and shows the cells around the focused control,
// moving the view as little as it can when the focus moves.
#pragma once

#include <cstdint>

#include "console/dialogs/dialog.h"
#include "console/terminal/terminal_cells.h"

// A control's rectangle in character cells of the dialog (its client area
// starts one cell in from the dialog's corner, inside the frame).
CellRect ControlCells(const DWindow* control);

// The dialog's cell shown first inside the terminal's frame, beyond the
// dialog's own frame cell: (0, 0) shows the dialog from its top left corner.
struct DialogView {
  int32_t col = 0;
  int32_t row = 0;
  bool operator==(const DialogView&) const = default;
};

// The size of the frame the terminal draws for dialog: the dialog's size,
// cut to the terminal's.
struct FrameCells {
  int32_t cols;
  int32_t rows;
};
FrameCells DialogFrameCells(const DDialog* dialog, int32_t cols, int32_t rows);

// The furthest view with something still to show: the last cells of the
// visible controls end at the frame's inner edge.
DialogView LastView(const DDialog* dialog, int32_t cols, int32_t rows);

// view moved as little as needed for the focused control to lie inside the
// frame (its top left corner when it is larger than the frame), and kept
// where the dialog has cells to show.
DialogView FollowFocus(const DDialog* dialog, DialogView view, int32_t cols, int32_t rows);
