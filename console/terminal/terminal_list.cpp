/*
 * Draws a list from the outside in: DrawList puts a frame where there is room, then a title row,
 * then the items that fit. ColumnCells works out the widths once, and PutListRow uses them for
 * titles and items alike, which keeps the two aligned.
 */
#include "console/terminal/terminal_list.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/terminal_cells.h"
#include "console/widgets/screen_metrics.h"

namespace {

// The cells of a list view's columns across cols cells: each as wide as the
// column says, spread over the room when there is more.
std::vector<int32_t> ColumnCells(const std::vector<DListColumn>& columns, int32_t cols) {
  std::vector<int32_t> cells;
  int64_t total = 0;
  for (const DListColumn& column : columns) {
    cells.push_back(std::max(ScaleByDpi(column.width) / kCellWidth, 1));
    total += cells.back();
  }
  if (total > 0 && total < cols) {
    int32_t given = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      // The last column takes what rounding leaves: widths 10 and 20 in 40 cells become 13 and 27.
      cells[i] = i + 1 < cells.size() ? static_cast<int32_t>(int64_t{cells[i]} * cols / total) : cols - given;
      given += cells[i];
    }
  }
  return cells;
}

// One row of a list: its cells at their columns (a blank kept between
// them), or the whole text when the list has no columns.
void PutListRow(int32_t row, int32_t col, int32_t cols, std::string_view text, const std::vector<int32_t>& cells) {
  if (cells.empty()) return Put(row, col, text, cols);
  int32_t at = col;
  for (size_t i = 0; i < cells.size() && at < col + cols; ++i) {
    // A row with fewer fields than columns leaves the rest blank: a missing separator makes the
    // field run to the end of the text.
    const size_t end = std::min(text.find(kListCellSeparator), text.size());
    const int32_t room = std::min(i + 1 < cells.size() ? cells[i] - 1 : cells[i], col + cols - at);
    Put(row, at, text.substr(0, end), room);
    text.remove_prefix(std::min(end + 1, text.size()));
    at += cells[i];
  }
}

}  // namespace

void DrawList(const DWindow* w, const CellRect& c, bool focused) {
  CellRect inner = c;
  if (c.rows >= 3 && c.cols >= 3) {
    Frame(c.row, c.col, c.rows, c.cols, {});
    inner = CellRect{c.col + 1, c.row + 1, c.cols - 2, c.rows - 2};
  }
  const std::vector<int32_t> cells = ColumnCells(w->Columns(), inner.cols);
  const auto count = static_cast<int32_t>(w->Items().size());
  const int32_t sel = w->Selection();
  const bool nothing_selected = sel < 0 || sel >= count;
  // Titles are left out when they would take the only row.
  if (!w->Columns().empty() && inner.rows > 1) {
    std::string titles;
    for (const DListColumn& column : w->Columns()) titles += column.title + kListCellSeparator;
    const attr_t a = focused && nothing_selected ? A_REVERSE : A_BOLD;
    attron(a);
    Fill(inner.row, inner.col, inner.cols, ' ');
    PutListRow(inner.row, inner.col, inner.cols, titles, cells);
    attroff(a);
    ++inner.row;
    --inner.rows;
  } else if (focused && count == 0) {
    attron(A_REVERSE);
    Put(inner.row, inner.col, "-", 1);
    attroff(A_REVERSE);
  }
  // Counted after the title row is taken off. With 5 rows and item 7 selected, first is 3, so the
  // selection sits on the bottom row.
  const int32_t first = sel >= inner.rows ? sel - inner.rows + 1 : 0;
  for (int32_t i = 0; i < inner.rows && first + i < count; ++i) {
    const bool selected = first + i == sel;
    const attr_t a = selected ? (focused ? A_REVERSE : A_BOLD) : A_NORMAL;
    attron(a);
    // Paints the whole row first, so the highlight also covers the gaps between columns.
    Fill(inner.row + i, inner.col, inner.cols, ' ');
    PutListRow(inner.row + i, inner.col, inner.cols, w->Items()[static_cast<size_t>(first + i)], cells);
    attroff(a);
  }
}
