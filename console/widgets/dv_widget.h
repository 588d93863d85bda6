// DravikUI::DvWidget: what the console's own controls carry beside their
// window class, so a layout can ask them for their size; and CLabelEx, the
// label that layouts create, as large as its text.
#pragma once

#include <cstdint>
#include <string>

#include "console/widgets/geometry.h"
#include "console/widgets/screen_metrics.h"
#include "console/widgets/window.h"

namespace DravikUI {

class DvWidget {
 public:
  explicit DvWidget(DWindow* owner) : owner_(owner) {}
  virtual ~DvWidget() = default;

  virtual DSize SizeHint() { return DSize{}; }
  virtual DSize MinimumSize() const { return minimum_; }
  virtual DSize MaximumSize() const { return maximum_; }
  virtual void SetMinimumSize(int32_t cx, int32_t cy);
  virtual void SetMaximumSize(int32_t cx, int32_t cy);
  // The text's extent plus padding within the limits, cached until a limit
  // or the text changes.
  virtual DSize ComputeSizeHint();

  bool ExpandHorizontally() const { return expand_h_; }
  bool ExpandVertically() const { return expand_v_; }

 protected:
  DWindow* owner_;
  DSize minimum_{0, 0};                          // pixels, not scaled
  DSize maximum_{kUnboundedSize, kUnboundedSize};  // pixels, not scaled
  DSize cached_hint_;
  std::string measured_text_;  // the text cached_hint_ was measured from
  bool stale_ = true;
  int32_t padding_cx_ = 0;  // design units
  int32_t padding_cy_ = 0;
  int32_t minimum_height_ = 0;  // design units
  bool expand_h_ = true;
  bool expand_v_ = true;
  int32_t measure_kind_ = 0;
};

}  // namespace DravikUI

class CLabelEx : public DWindow, public DravikUI::DvWidget {
 public:
  explicit CLabelEx(std::string text);
  DSize SizeHint() override { return ComputeSizeHint(); }
};
