// Grids: items in cells of rows and columns, with spans; rows and columns
// whose cells are all hidden take no room.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "console/layout/layout.h"

struct GridCell {
  DLayoutItem* item;  // owned by the layout's item list
  int32_t row;
  int32_t column;
  int32_t row_span;
  int32_t column_span;
};

class DGridLayout : public DLayout {
 public:
  explicit DGridLayout(DWindow* parent) : DLayout(parent) {}

  DSize SizeHint() override;
  void SetGeometry(const DRect& rect, DeferredMoves* moves) override;
  // Sets both the row and the column spacing.
  void SetSpacing(int32_t spacing) override;
  // The item in the next row, column 0, across every column used so far.
  virtual void AddRow(const DLayoutBatchItem& batch);

  DWidgetItem* AddWindowAt(DWindow* window, int32_t row, int32_t column, int32_t column_span,
                           int32_t stretch);
  void AddItemAt(std::shared_ptr<DLayoutItem> item, int32_t row, int32_t column,
                 int32_t column_span, int32_t stretch);
  void AddBatchItemAt(const DLayoutBatchItem& batch, int32_t row, int32_t column,
                      int32_t column_span);
  // The next row: the list in columns 0, 1, 2 ...
  void AddBatchRow(const std::vector<DLayoutBatchItem>& list);
  // An etched line in the next row across every column used so far.
  void AddSeparatorRow();
  // The next row: label in column 0, field (stretch 1) in column 1; the
  // label's control id is made auto-size.
  void AddLabelFieldRow(DWindow* label, DWindow* field);
  void AddCtrlFieldRow(int32_t control_id, std::shared_ptr<DLayoutItem> field);
  // The next row: the control alone in column 1.
  void AddCtrlInFieldColumn(int32_t control_id);

  int32_t NextRow() const;
  const std::vector<GridCell>& Cells() const { return cells_; }
  const std::set<int32_t>& EmptyRows() const { return empty_rows_; }
  const std::set<int32_t>& EmptyColumns() const { return empty_columns_; }

 protected:
  // Highest column number used plus 1, at least 1.
  int32_t ColumnsUsed() const;
  void AddCell(DLayoutItem* item, int32_t row, int32_t column, int32_t column_span);

  std::vector<GridCell> cells_;
  std::set<int32_t> empty_rows_;     // of the last SizeHint
  std::set<int32_t> empty_columns_;  // of the last SizeHint
  int32_t row_spacing_ = 5;          // design units
  int32_t column_spacing_ = 5;
};
