/*
 * Measures and places rows of labels and fields on top of the grid's cell list. The label width is
 * worked out once per pass and fixes where the field column starts, while the field column carries
 * the only stretch. Cells that report themselves empty are left out of both measuring and placing.
 */
#include "console/layout/form_layout.h"

#include <algorithm>
#include <vector>

int32_t DFormLayout::WidestLabel() {
  int32_t widest = 0;
  for (const GridCell& c : cells_) {
    if (c.column != 0 || c.column_span != 1 || c.item->IsEmpty()) continue;
    widest = std::max(widest, PreferredSize(c.item).cx);
  }
  return widest;
}

// With a set width of 80 and a widest label of 120 the result is 120, or 80 when growing is off.
int32_t DFormLayout::LabelWidth() {
  int32_t width = label_width_;
  if (grow_to_widest_) width = std::max(width, WidestLabel());
  return width;
}

DSize DFormLayout::SizeHint() {
  int32_t label = LabelWidth();
  DSize grid = DGridLayout::SizeHint();
  // Corrects the grid's width for the label width in use: a grid of 300 with a widest label of 60
  // and a label width of 80 gives 320.
  grid.cx = SatAdd(grid.cx, SatSub(label, WidestLabel()));
  return grid;
}

void DFormLayout::AddRow(const DLayoutBatchItem& batch) { AddBatchItemAt(batch, NextRow(), 0, 2); }

void DFormLayout::SetGeometry(const DRect& rect, DeferredMoves* moves) {
  int32_t margin = ScaleByDpi(margin_);
  DRect r = rect.Shrunk(margin, margin);
  int32_t rows = 0;
  bool any = false;
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    any = true;
    rows = std::max(rows, SatAdd(c.row, 1));
  }
  if (!any) return;
  int32_t label = LabelWidth();
  std::vector<LayoutSizeSlot> row_slots(static_cast<size_t>(rows));
  int32_t field = 50;  // pixels: a field column is never narrower
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    DSize s = PreferredSize(c.item);
    LayoutSizeSlot& slot = row_slots[static_cast<size_t>(c.row)];
    slot.hint = slot.minimum = std::max(slot.hint, s.cy);
    // Only cells starting in column 1 widen the field; a row spanning both columns has no say in
    // either width.
    if (c.column == 1) field = std::max(field, s.cx);
  }
  LayoutSizeSlot columns[2];
  columns[0].minimum = columns[0].hint = label;
  columns[1].minimum = 50;
  columns[1].hint = field;
  columns[1].stretch = 1;
  int32_t row_spacing = ScaleByDpi(row_spacing_);
  int32_t column_spacing = ScaleByDpi(column_spacing_);
  LayoutDistribute(row_slots, r.Height(), row_spacing);
  LayoutDistribute(columns, r.Width(), column_spacing);
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    int32_t x = r.left;
    if (c.column != 0) x = SatAdd(x, SatAdd(columns[0].result, column_spacing));
    int32_t y = r.top;
    for (int32_t k = 0; k < c.row; ++k) {
      int32_t h = row_slots[static_cast<size_t>(k)].result;
      // A row of no height adds no spacing either: heights 20, 0, 20 with spacing 5 put the third
      // row 25 below the first.
      if (h > 0) y = SatAdd(y, SatAdd(h, row_spacing));
    }
    int32_t w = c.column == 0 ? columns[0].result : columns[1].result;
    if (c.column == 0 && c.column_span == 2) {
      // A spanning cell also covers the gap: 80 + 5 + 200 gives 285.
      w = SatAdd(SatAdd(columns[0].result, column_spacing), columns[1].result);
    }
    c.item->SetGeometry(DRect::FromSize(x, y, w, row_slots[static_cast<size_t>(c.row)].result), moves);
  }
}
