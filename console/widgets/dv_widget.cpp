#include "console/widgets/dv_widget.h"

#include <algorithm>

#include "console/widgets/text_measure.h"

namespace DravikUI {

void DvWidget::SetMinimumSize(int32_t cx, int32_t cy) {
  minimum_ = DSize{cx, cy};
  stale_ = true;
}

void DvWidget::SetMaximumSize(int32_t cx, int32_t cy) {
  maximum_ = DSize{cx, cy};
  stale_ = true;
}

DSize DvWidget::ComputeSizeHint() {
  // A new text is measured again too: a label re-texted after a language
  // switch must not keep the size of its old text.
  if (!stale_ && owner_->Text() == measured_text_) return cached_hint_;
  measured_text_ = owner_->Text();
  DSize box{std::min(maximum_.cx, std::max(minimum_.cx, 0)),
            std::min(maximum_.cy, std::max(minimum_.cy, 0))};
  MeasureWindowTextOf(owner_, &box, measure_kind_);
  int32_t w = std::max(SatAdd(box.cx, ScaleByDpi(padding_cx_)), minimum_.cx);
  w = std::min(w, maximum_.cx);
  int32_t h = std::max(SatAdd(box.cy, ScaleByDpi(padding_cy_)), ScaleByDpi(minimum_height_));
  h = std::max(h, minimum_.cy);
  h = std::min(h, maximum_.cy);
  cached_hint_ = DSize{w, h};
  stale_ = false;
  return cached_hint_;
}

}  // namespace DravikUI

CLabelEx::CLabelEx(std::string text)
    : DWindow("Static", std::move(text), kWsChild | kWsVisible, 0xffff), DvWidget(this) {
  padding_cx_ = 6;
  padding_cy_ = 6;
  minimum_height_ = 16;
  measure_kind_ = 1;
}
