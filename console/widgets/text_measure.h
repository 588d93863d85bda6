// Measuring a window's text the way the platform's text drawing does in
// calculate mode, with the console's fixed metrics.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/widgets/geometry.h"
#include "console/widgets/window.h"

// Kind codes of a measured control (the widget item's detection sets them).
enum MeasureKind : int32_t {
  kKindOther = 0,
  kKindStatic = 1,
  kKindButton = 2,
  kKindComboBox = 4,
  kKindListView = 7,
};

// Height of a combo box's selection field.
constexpr int32_t kComboItemHeight = 16;

// Measures text for window: *box is the size to fit into on entry (0 in a
// component: unbounded) and the text's extent on return. Word-breaking for a
// multi-line button kind (2, 5, 6) and for a static (1) without bit 0x4 or
// 0x8 in its style; one line otherwise. A combo box (kind 4) measures the
// height of its selection field.
void MeasureWindowText(const DWindow* window, std::string_view text, DSize* box, int32_t kind);
// MeasureWindowText with the window's current text.
void MeasureWindowTextOf(const DWindow* window, DSize* box, int32_t kind);
