// Forms: a two-column grid of label and field rows; the label column is as
// wide as the widest label (at least its set width), the field column takes
// the spare width.
#pragma once

#include <cstdint>

#include "console/layout/grid_layout.h"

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
