/*
 * Clips output to stdscr before ncurses gets it. Put and Fill ask ActiveClip for the bounds on
 * each call, drop rows outside them and trim columns; Frame draws only through those two, so it is
 * clipped the same way. The rectangle in g_clip is swapped in and put back by ClipTo.
 */
#include "console/terminal/terminal_cells.h"

#include <algorithm>
#include <string>

#include "console/terminal/terminal_text.h"
#include "console/widgets/geometry.h"
#include "console/widgets/screen_metrics.h"

namespace {

std::optional<CellRect> g_clip;  // set while a ClipTo lives; user-interface thread only

// The cells drawing may touch: columns left to right - 1, rows top to
// bottom - 1.
struct Bounds {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

Bounds ActiveClip() {
  int max_rows = 0, max_cols = 0;
  getmaxyx(stdscr, max_rows, max_cols);
  if (!g_clip) return Bounds{0, 0, max_cols, max_rows};
  return Bounds{std::max(g_clip->col, 0), std::max(g_clip->row, 0), std::min(SatAdd(g_clip->col, g_clip->cols), max_cols),
                std::min(SatAdd(g_clip->row, g_clip->rows), max_rows)};
}

}  // namespace

// An inner ClipTo replaces the outer rectangle instead of intersecting with it, and the destructor
// restores the outer one, so lifetimes must nest.
ClipTo::ClipTo(const CellRect& inside) : saved_(g_clip) { g_clip = inside; }

ClipTo::~ClipTo() { g_clip = saved_; }

void Put(int32_t row, int32_t col, std::string_view text, int32_t cols) {
  const Bounds clip = ActiveClip();
  if (row < clip.top || row >= clip.bottom) return;
  size_t pos = 0;
  bool skipped = false;
  // With clip.left 1, "abcdef" at col -2 in 6 columns loses "abc" and goes on at col 1 with 3
  // columns left. A two-cell character across the edge is dropped whole, leaving its visible cell
  // untouched.
  while (col < clip.left && pos < text.size()) {
    const int32_t cells = CharCells(NextChar(text, &pos));
    col += cells;
    cols -= cells;
    skipped = true;
  }
  // Marks that belong to a skipped character go with it.
  while (skipped && pos < text.size()) {
    size_t next = pos;
    if (CharCells(NextChar(text, &next)) != 0) break;
    pos = next;
  }
  cols = std::min(cols, clip.right - col);
  // Still left of the clip means the text ran out first.
  if (col < clip.left || cols <= 0) return;
  int32_t used = 0;
  std::wstring w = FitToColumns(text.substr(pos), cols, &used);
  mvaddnwstr(row, col, w.c_str(), static_cast<int>(w.size()));
}

void Fill(int32_t row, int32_t col, int32_t cols, chtype c) {
  const Bounds clip = ActiveClip();
  if (row < clip.top || row >= clip.bottom) return;
  if (col < clip.left) {
    cols = SatSub(cols, clip.left - col);
    col = clip.left;
  }
  cols = std::min(cols, clip.right - col);
  if (cols <= 0) return;
  mvhline(row, col, c, cols);
}

void Frame(int32_t row, int32_t col, int32_t rows, int32_t cols, std::string_view title, std::string_view footer) {
  if (rows < 2 || cols < 2) return;
  Fill(row, col + 1, cols - 2, ACS_HLINE);
  Fill(row + rows - 1, col + 1, cols - 2, ACS_HLINE);
  for (int32_t r = row + 1; r < row + rows - 1; ++r) {
    Fill(r, col, 1, ACS_VLINE);
    Fill(r, col + cols - 1, 1, ACS_VLINE);
  }
  Fill(row, col, 1, ACS_ULCORNER);
  Fill(row, col + cols - 1, 1, ACS_URCORNER);
  Fill(row + rows - 1, col, 1, ACS_LLCORNER);
  Fill(row + rows - 1, col + cols - 1, 1, ACS_LRCORNER);
  // Written after the edges, since it overwrites them; cols - 4 spares the corner and one line
  // cell at each end.
  if (!title.empty()) Put(row, col + 2, " " + std::string(title) + " ", cols - 4);
  if (!footer.empty()) Put(row + rows - 1, col + 2, " " + std::string(footer) + " ", cols - 4);
}
