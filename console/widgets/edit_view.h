// What a multi-line edit shows: its text broken into lines at its width (one
// column kept for the scroll bar) and the lines from its scroll position
// that fit its height; and scrolling it by the keyboard.
#pragma once

#include <cstdint>
#include <vector>

#include "console/widgets/screen_metrics.h"
#include "console/widgets/window.h"

struct EditView {
  std::vector<TextLine> lines;  // the whole text, wrapped
  int32_t first = 0;            // the first line shown, within range
  int32_t rows = 1;             // lines that fit
};

// True for an edit that holds several lines.
bool IsMultiLineEdit(const DWindow* window);
// The view of edit in a box of cols x rows character cells.
EditView MultiLineView(const DWindow* edit, int32_t cols, int32_t rows);
enum class EditScroll { kLineUp, kLineDown, kPageUp, kPageDown, kTop, kBottom };
// Scrolls edit within the box its rectangle gives.
void ScrollMultiLine(DWindow* edit, EditScroll how);
