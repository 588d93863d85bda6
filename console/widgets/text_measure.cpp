/*
 * Picks wrapping or a single line from the control's kind and style, then overwrites the caller's
 * fitting size with the measured extent.
 */
#include "console/widgets/text_measure.h"

#include "console/widgets/screen_metrics.h"

void MeasureWindowText(const DWindow* window, std::string_view text, DSize* box, int32_t kind) {
  uint32_t style = window != nullptr ? window->Style() : 0;
  // A null window counts as style 0, so kind 1 wraps and kinds 2, 5 and 6 do not.
  bool word_break = ((kind == 2 || kind == 5 || kind == 6) && (style & kBsMultiLine) != 0) ||
                    (kind == 1 && (style & 0xC) == 0);
  DSize fit{box->cx > 0 ? box->cx : kUnboundedSize, box->cy > 0 ? box->cy : kUnboundedSize};
  *box = MeasureText(text, fit, word_break);
  if (kind == kKindComboBox && window != nullptr && window->IsClass("ComboBox")) {
    box->cy = kComboItemHeight;
  }
}

void MeasureWindowTextOf(const DWindow* window, DSize* box, int32_t kind) {
  MeasureWindowText(window, window != nullptr ? std::string_view(window->Text()) : "", box, kind);
}
