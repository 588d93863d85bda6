// Grids of cells, forms of label and field rows, and group boxes framing an
// inner layout.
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

// A two-column grid of label and field rows.
class DFormLayout : public DGridLayout {
 public:
  explicit DFormLayout(DWindow* parent) : DGridLayout(parent) {}

  DSize SizeHint() override;
  void SetGeometry(const DRect& rect, DeferredMoves* moves) override;
  // The next row, column 0, spanning both columns.
  void AddRow(const DLayoutBatchItem& batch) override;

  // The widest single-column label (0 when none).
  int32_t WidestLabel();
  void SetLabelWidth(int32_t pixels) { label_width_ = pixels; }
  void SetGrowToWidestLabel(bool grow) { grow_to_widest_ = grow; }

 private:
  int32_t LabelWidth();

  int32_t label_width_ = 80;  // pixels
  bool grow_to_widest_ = true;
};

// A group box around one inner layout.
class DGroupLayout : public DLayout {
 public:
  DGroupLayout(DWindow* parent, DWindow* group_box, std::unique_ptr<DLayout> inner);

  DSize SizeHint() override;
  void SetGeometry(const DRect& rect, DeferredMoves* moves) override;
  bool IsEmpty() override;
  int32_t WindowCount() override;
  void UpdateSizeHint() override;
  void DoLayout(DeferredMoves* moves) override;
  DWidgetItem* FindWidgetItem(const DWindow* window) override;
  void CollectWindows(std::vector<DWindow*>* out) override;

  DLayout* Inner() const { return inner_.get(); }
  void SetInnerMargins(int32_t horizontal, int32_t vertical) {
    inner_margin_h_ = horizontal;
    inner_margin_v_ = vertical;
  }

 private:
  DWindow* Frame() const;

  std::weak_ptr<DWindow> group_box_;
  std::unique_ptr<DLayout> inner_;
  int32_t inner_margin_h_ = 5;  // design units
  int32_t inner_margin_v_ = 5;
};
