/*
 * Arranges items by row and column, with the cell list holding positions and the base layout's
 * item list holding the items themselves. SizeHint measures the tracks, meaning rows and columns,
 * and remembers which came out empty. SetGeometry measures again, lets LayoutDistribute size the
 * tracks and then places each visible cell. It takes the empty tracks from the last SizeHint, so
 * SizeHint has to run again after items are shown or hidden and before the next SetGeometry.
 */
#include "console/layout/grid_layout.h"

#include <algorithm>

namespace {

// Spreads a spanning cell's size over its span: (size - (span - 1) x
// spacing) / span each.
int32_t SpanShare(int32_t size, int32_t span, int32_t spacing) {
  // A size of 210 over 2 tracks with spacing 10 gives (210 - 10) / 2 = 100 each. The 64-bit
  // arithmetic keeps the product from overflowing before the clamp.
  if (span <= 1) return size;
  int64_t part = (int64_t{size} - int64_t{span - 1} * spacing) / span;
  return ClampToInt32(part);
}

// The far edge of a cell along one axis: start + span, at least start + 1.
int32_t SpanEnd(int32_t start, int32_t span) { return SatAdd(start, std::max(span, 1)); }

}  // namespace

void DGridLayout::SetSpacing(int32_t spacing) {
  row_spacing_ = spacing;
  column_spacing_ = spacing;
}

// Hidden cells count too, so a row added while others are hidden still lands below them and does
// not collide when they reappear.
int32_t DGridLayout::NextRow() const {
  int32_t next = 0;
  for (const GridCell& c : cells_) next = std::max(next, SatAdd(c.row, 1));
  return next;
}

// Only the starting column counts, not the span: a lone cell at column 0 spanning 3 columns still
// gives 1.
int32_t DGridLayout::ColumnsUsed() const {
  int32_t used = 1;
  for (const GridCell& c : cells_) used = std::max(used, SatAdd(c.column, 1));
  return used;
}

// The cell borrows the item pointer, so the item must also be in items_, which keeps it alive. The
// row span is fixed at 1, and nothing checks whether the place is already taken.
void DGridLayout::AddCell(DLayoutItem* item, int32_t row, int32_t column, int32_t column_span) {
  // Negative places would index nothing: they are kept at 0.
  cells_.push_back(GridCell{item, std::max(row, 0), std::max(column, 0), 1, std::max(column_span, 1)});
}

DWidgetItem* DGridLayout::AddWindowAt(DWindow* window, int32_t row, int32_t column,
                                      int32_t column_span, int32_t stretch) {
  DWidgetItem* item = AddWindow(window, stretch);
  AddCell(item, row, column, column_span);
  return item;
}

void DGridLayout::AddItemAt(std::shared_ptr<DLayoutItem> item, int32_t row, int32_t column,
                            int32_t column_span, int32_t stretch) {
  if (!item) return;
  // The raw pointer is taken before the move, which leaves item null.
  DLayoutItem* raw = item.get();
  AddItem(std::move(item), stretch);
  AddCell(raw, row, column, column_span);
}

void DGridLayout::AddBatchItemAt(const DLayoutBatchItem& batch, int32_t row, int32_t column,
                                 int32_t column_span) {
  switch (batch.kind) {
    case DLayoutBatchItem::kNestedItem:
      AddItemAt(batch.item, row, column, column_span, batch.stretch);
      return;
    case DLayoutBatchItem::kSpacer:
      AddItemAt(std::make_shared<DSpacerItem>(batch.spacer.cx, batch.spacer.cy), row, column,
                column_span, batch.stretch);
      return;
    // A control id, label or window that resolves to nothing adds no cell, and its place in the
    // grid stays blank.
    default:
      if (DWindow* w = ResolveBatchWindow(batch)) {
        AddWindowAt(w, row, column, column_span, batch.stretch);
      }
  }
}

void DGridLayout::AddBatchRow(const std::vector<DLayoutBatchItem>& list) {
  // The row is read once, because NextRow moves on as soon as the first cell is added. The list
  // index is the column, so an entry that cannot be resolved leaves a gap instead of shifting the
  // rest left.
  int32_t row = NextRow();
  for (size_t i = 0; i < list.size(); ++i) {
    AddBatchItemAt(list[i], row, static_cast<int32_t>(i), 1);
  }
}

void DGridLayout::AddSeparatorRow() {
  // The span is taken from the rows added so far; columns that first appear in later rows do not
  // lengthen this line.
  int32_t span = ColumnsUsed();
  if (DWindow* line = CreateSeparator()) AddWindowAt(line, NextRow(), 0, span, 1);
}

void DGridLayout::AddRow(const DLayoutBatchItem& batch) {
  AddBatchItemAt(batch, NextRow(), 0, ColumnsUsed());
}

void DGridLayout::AddLabelFieldRow(DWindow* label, DWindow* field) {
  // One row number serves both windows; asking again after adding the label would put the field a
  // row lower.
  int32_t row = NextRow();
  if (label != nullptr && label->IsWindow()) AddWindowAt(label, row, 0, 1, 0);
  if (field != nullptr && field->IsWindow()) AddWindowAt(field, row, 1, 1, 1);
  // This has to follow the adding, since the search by id goes through the items already in this
  // layout.
  if (label != nullptr) SetAutoSizeById(label->Id());
}

void DGridLayout::AddCtrlFieldRow(int32_t control_id, std::shared_ptr<DLayoutItem> field) {
  int32_t row = NextRow();
  if (DWindow* control = parent_ != nullptr ? parent_->FindChild(control_id) : nullptr) {
    AddWindowAt(control, row, 0, 1, 0);
  }
  // The field goes to column 1 even when the control was not found, leaving column 0 of that row
  // blank.
  AddItemAt(std::move(field), row, 1, 1, 1);
  SetAutoSizeById(control_id);
}

void DGridLayout::AddCtrlInFieldColumn(int32_t control_id) {
  int32_t row = NextRow();
  if (DWindow* control = parent_ != nullptr ? parent_->FindChild(control_id) : nullptr) {
    AddWindowAt(control, row, 1, 1, 1);
  }
}

DSize DGridLayout::SizeHint() {
  empty_rows_.clear();
  empty_columns_.clear();
  int32_t rows = 0, columns = 0;
  bool any = false;
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    any = true;
    rows = std::max(rows, SpanEnd(c.row, c.row_span));
    columns = std::max(columns, SpanEnd(c.column, c.column_span));
  }
  // With every cell hidden the size is zero, and both empty sets stay cleared.
  if (!any) return DSize{};
  int32_t row_spacing = ScaleByDpi(row_spacing_);
  int32_t column_spacing = ScaleByDpi(column_spacing_);
  std::vector<int32_t> heights(static_cast<size_t>(rows), 0);
  std::vector<int32_t> widths(static_cast<size_t>(columns), 0);
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    DSize s = PreferredSize(c.item);
    // Each track takes the largest share asked of it, so a spanning cell widens a column only
    // where its share exceeds the cells already measured.
    int32_t h = SpanShare(s.cy, c.row_span, row_spacing);
    for (int32_t r = c.row; r < SpanEnd(c.row, c.row_span); ++r) {
      heights[static_cast<size_t>(r)] = std::max(heights[static_cast<size_t>(r)], h);
    }
    int32_t w = SpanShare(s.cx, c.column_span, column_spacing);
    for (int32_t k = c.column; k < SpanEnd(c.column, c.column_span); ++k) {
      widths[static_cast<size_t>(k)] = std::max(widths[static_cast<size_t>(k)], w);
    }
  }
  int64_t width = 0, height = 0;
  for (int32_t r = 0; r < rows; ++r) {
    // A track counts as empty when nothing visible reaches it, or when what does has no size.
    if (heights[static_cast<size_t>(r)] == 0) empty_rows_.insert(r);
    height += heights[static_cast<size_t>(r)];
  }
  for (int32_t k = 0; k < columns; ++k) {
    if (widths[static_cast<size_t>(k)] == 0) empty_columns_.insert(k);
    width += widths[static_cast<size_t>(k)];
  }
  // Spacing is counted between non-empty tracks only: widths 80, 0 and 200 with spacing 5 give 280
  // + 5 x (3 - 1 - 1) = 285. The margin is not included; TotalSizeHint adds it.
  width += int64_t{column_spacing} *
           std::max<int64_t>(columns - static_cast<int64_t>(empty_columns_.size()) - 1, 0);
  height += int64_t{row_spacing} *
            std::max<int64_t>(rows - static_cast<int64_t>(empty_rows_.size()) - 1, 0);
  return DSize{ClampToInt32(width), ClampToInt32(height)};
}

void DGridLayout::SetGeometry(const DRect& rect, DeferredMoves* moves) {
  int32_t margin = ScaleByDpi(margin_);
  DRect r = rect.Shrunk(margin, margin);
  int32_t rows = 0, columns = 0;
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    rows = std::max(rows, SpanEnd(c.row, c.row_span));
    columns = std::max(columns, SpanEnd(c.column, c.column_span));
  }
  // No visible cell means no tracks to distribute and nothing to move.
  if (rows == 0) return;
  int32_t row_spacing = ScaleByDpi(row_spacing_);
  int32_t column_spacing = ScaleByDpi(column_spacing_);
  std::vector<LayoutSizeSlot> row_slots(static_cast<size_t>(rows));
  std::vector<LayoutSizeSlot> column_slots(static_cast<size_t>(columns));
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    DSize s = PreferredSize(c.item);
    int32_t h = SpanShare(s.cy, c.row_span, row_spacing);
    for (int32_t k = c.row; k < SpanEnd(c.row, c.row_span); ++k) {
      LayoutSizeSlot& slot = row_slots[static_cast<size_t>(k)];
      slot.hint = slot.minimum = std::max(slot.hint, h);
    }
    int32_t w = SpanShare(s.cx, c.column_span, column_spacing);
    // The stretch is shared over the span by integer division, so a separator line of stretch 1
    // across 2 columns contributes 0 and does not make them stretch.
    int32_t stretch = c.column_span > 1 ? c.item->Stretch() / c.column_span : c.item->Stretch();
    for (int32_t k = c.column; k < SpanEnd(c.column, c.column_span); ++k) {
      LayoutSizeSlot& slot = column_slots[static_cast<size_t>(k)];
      slot.hint = slot.minimum = std::max(slot.hint, w);
      slot.stretch = std::max(slot.stretch, stretch);
    }
  }
  LayoutDistribute(row_slots, r.Height(), row_spacing);
  LayoutDistribute(column_slots, r.Width(), column_spacing);
  // Start of each row and column: a track in the empty set of the last
  // SizeHint adds no spacing behind it.
  auto starts = [](const std::vector<LayoutSizeSlot>& slots, const std::set<int32_t>& empty,
                   int32_t origin, int32_t spacing) {
    // For widths 80, 0 and 200 from origin 10 with spacing 5, where the middle column is empty,
    // the starts are 10, 95 and 95.
    std::vector<int32_t> at(slots.size());
    int32_t pos = origin;
    for (size_t k = 0; k < slots.size(); ++k) {
      at[k] = pos;
      pos = SatAdd(pos, slots[k].result);
      if (!empty.count(static_cast<int32_t>(k))) pos = SatAdd(pos, spacing);
    }
    return at;
  };
  std::vector<int32_t> row_at = starts(row_slots, empty_rows_, r.top, row_spacing);
  std::vector<int32_t> column_at = starts(column_slots, empty_columns_, r.left, column_spacing);
  auto extent = [](const std::vector<LayoutSizeSlot>& slots, int32_t first, int32_t span,
                   int32_t spacing) {
    // Sums the spanned tracks and the gaps inside the span: 80 and 200 with spacing 5 give 285. A
    // span of 1 adds no gap.
    int64_t len = 0;
    for (int32_t k = first; k < SpanEnd(first, span); ++k) len += slots[static_cast<size_t>(k)].result;
    len += int64_t{spacing} * (std::max(span, 1) - 1);
    return ClampToInt32(len);
  };
  for (const GridCell& c : cells_) {
    if (c.item->IsEmpty()) continue;
    int32_t left = column_at[static_cast<size_t>(c.column)];
    int32_t top = row_at[static_cast<size_t>(c.row)];
    c.item->SetGeometry(
        DRect::FromSize(left, top, extent(column_slots, c.column, c.column_span, column_spacing),
                        extent(row_slots, c.row, c.row_span, row_spacing)),
        moves);
  }
}
