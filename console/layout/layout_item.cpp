/*
 * Turns one window into something a layout can size and place. DetectKind fixes how the window may
 * grow, UpdateSizeHint works out the preferred pixel size, and SetGeometry fits that size into the
 * given rectangle and queues the move. The window is held weakly and looked up on each use, so an
 * item may outlive it.
 */
#include "console/layout/layout_item.h"

#include <algorithm>

#include "console/widgets/dv_widget.h"
#include "console/widgets/text_measure.h"

void DLayoutItem::SetMinimumSize(int32_t cx, int32_t cy) { minimum_ = DSize{cx, cy}; }

void DLayoutItem::SetMaximumSize(int32_t cx, int32_t cy) {
  maximum_ = DSize{cx > 0 ? cx : kUnboundedSize, cy > 0 ? cy : kUnboundedSize};
}

DSize DLayoutItem::ClampToMinMax(DSize size) const {
  size.cx = std::max(size.cx, ScaleByDpi(minimum_.cx));
  size.cy = std::max(size.cy, ScaleByDpi(minimum_.cy));
  size.cx = std::min(size.cx, ScaleByDpi(maximum_.cx));
  size.cy = std::min(size.cy, ScaleByDpi(maximum_.cy));
  return size;
}

DWidgetItem::DWidgetItem(DWindow* window, int32_t stretch) {
  // A window that no shared_ptr owns yields an empty weak pointer, and the item then counts as
  // empty.
  if (window != nullptr) window_ = window->weak_from_this();
  stretch_ = stretch;
  DetectKind();
}

DWindow* DWidgetItem::Window() const {
  std::shared_ptr<DWindow> w = window_.lock();
  // The lock ends on return, so the raw pointer keeps nothing alive; fetch it again rather than
  // store it.
  return w && w->IsWindow() ? w.get() : nullptr;
}

DravikUI::DvWidget* DWidgetItem::Widget() const {
  return dynamic_cast<DravikUI::DvWidget*>(Window());
}

void DWidgetItem::DetectKind() {
  // Detection drops auto-size and padding, so set those afterwards. The hint starts as the
  // window's current size.
  auto_size_ = false;
  padding_ = DSize{0, 0};
  kind_ = kKindOther;
  expand_h_ = expand_v_ = true;
  DWindow* w = Window();
  hint_ = w != nullptr ? w->Rect().Size() : DSize{};
  UpdateSizeHint();
  if (w == nullptr || Widget() != nullptr) return;
  uint32_t style = w->Style();
  if (w->IsClass("Button")) {
    kind_ = kKindButton;
    // Push, default push and user buttons never grow in height.
    if ((style & 0x6) == 0 && (style & 0xF) != 9) expand_v_ = false;
  } else if (w->IsClass("Static")) {
    kind_ = kKindStatic;
    uint32_t type = style & kSsTypeMask;
    if (type == kSsEtchedHorz) {
      expand_v_ = false;
    } else if (type == kSsEtchedVert) {
      expand_h_ = false;
    } else if ((style & 0xC) != 0) {
      expand_v_ = false;
    }
  } else if (w->IsClass("ComboBox")) {
    kind_ = kKindComboBox;
    expand_v_ = false;
  }
  if (w->IsClass("SysListView32")) {
    kind_ = kKindListView;
    expand_v_ = true;
  }
}

bool DWidgetItem::IsEmpty() {
  DWindow* w = Window();
  return w == nullptr || !w->IsVisible();
}

void DWidgetItem::UpdateSizeHint() {
  if (DravikUI::DvWidget* widget = Widget()) {
    hint_ = widget->SizeHint();
    expand_h_ = widget->ExpandHorizontally();
    expand_v_ = widget->ExpandVertically();
    return;
  }
  DWindow* w = Window();
  if (w == nullptr) return;
  // Without auto-size the earlier hint is carried on; the window's size is not read again here.
  if (auto_size_) {
    // The measuring box uses the minimum where one is set, else the maximum, and never exceeds the
    // maximum: at 96 dpi, 200 with a maximum of 150 gives 150.
    auto box_side = [](int32_t minimum, int32_t maximum) {
      int32_t side = minimum > 0 ? ScaleByDpi(minimum) : 0;
      int32_t cap = ScaleByDpi(maximum);
      return (side == 0 || side > cap) ? cap : side;
    };
    DSize box{box_side(minimum_.cx, maximum_.cx), box_side(minimum_.cy, maximum_.cy)};
    MeasureWindowTextOf(w, &box, kind_);
    // Check boxes and radio buttons (button styles 2 to 6 and 9) draw a mark before their text.
    const uint32_t button_type = w->Style() & 0xF;
    const bool marked = w->IsClass("Button") && ((button_type >= 2 && button_type <= 6) || button_type == 9);
    const int32_t beyond = SatAdd(GetFrameMetrics().vscroll_cx, marked ? GetFrameMetrics().check_cx + 6 : 6);
    DSize measured{SatAdd(SatAdd(box.cx, ScaleByDpi(padding_.cx)), beyond), SatAdd(box.cy, ScaleByDpi(padding_.cy))};
    hint_ = ClampToMinMax(measured);
  }
  if (minimum_.cx != 0) hint_.cx = std::max(hint_.cx, minimum_.cx);
  if (minimum_.cy != 0) hint_.cy = std::max(hint_.cy, minimum_.cy);
  hint_ = ClampToMinMax(hint_);
}

void DWidgetItem::SetMinimumSize(int32_t cx, int32_t cy) {
  DLayoutItem::SetMinimumSize(cx, cy);
  // Raises the hint at once, without waiting for UpdateSizeHint; a smaller minimum does not lower
  // it again.
  if (cx != 0) hint_.cx = std::max(hint_.cx, ScaleByDpi(cx));
  if (cy != 0) hint_.cy = std::max(hint_.cy, ScaleByDpi(cy));
}

void DWidgetItem::SetGeometry(const DRect& rect, DeferredMoves* moves) {
  DWindow* w = Window();
  if (w == nullptr || IsEmpty()) return;
  // The hint wins over a smaller rectangle, so the window may overflow it; the maximum is applied
  // after that and wins over both.
  int32_t cx = std::max(rect.Width(), hint_.cx);
  int32_t cy = std::max(rect.Height(), hint_.cy);
  DravikUI::DvWidget* widget = Widget();
  DSize maximum = widget != nullptr ? widget->MaximumSize() : maximum_;
  cx = std::min(cx, ScaleByDpi(maximum.cx));
  cy = std::min(cy, ScaleByDpi(maximum.cy));
  int32_t x_offset = 0;
  if (!expand_h_) {
    cx = std::min(cx, hint_.cx);
    x_offset = SatSub(rect.Width(), cx) / 2;
  }
  // A hint of 23 in a height of 40 stays 23 and sits (40 - 23) / 2 = 8 below the top.
  if (!expand_v_) cy = std::min(cy, hint_.cy);
  bool repaint = false;
  if (kind_ == kKindStatic && auto_size_) {
    repaint = true;
    // Only a maximum can have made the width smaller than the hint; the label then keeps the
    // taller height.
    if (cx >= hint_.cx) cy = std::min(cy, hint_.cy);
  }
  DRect target = DRect::FromSize(SatAdd(rect.left, x_offset),
                                 SatAdd(rect.top, SatSub(rect.Height(), cy) / 2), cx, cy);
  // A window already in place queues nothing, not even the repaint.
  if (w->Rect() == target) return;
  if (moves != nullptr) moves->Add(w, target, repaint);
}
