/*
 * Puts a margin and a frame window around one inner layout and passes most layout questions
 * straight to it. The size grows by the margins on the way out, and SetGeometry takes the same
 * margins off again before handing the rest to the inner layout.
 */
#include "console/layout/group_layout.h"

DGroupLayout::DGroupLayout(DWindow* parent, DWindow* group_box, std::unique_ptr<DLayout> inner)
    : DLayout(parent), inner_(std::move(inner)) {
  // Held weakly, so the layout does not keep the control alive; Frame gives null once it is gone.
  if (group_box != nullptr) group_box_ = group_box->weak_from_this();
  stretch_ = 1;
}

DWindow* DGroupLayout::Frame() const {
  std::shared_ptr<DWindow> w = group_box_.lock();
  return w && w->IsWindow() ? w.get() : nullptr;
}

bool DGroupLayout::IsEmpty() { return !inner_ || inner_->IsEmpty(); }
int32_t DGroupLayout::WindowCount() { return inner_ ? inner_->WindowCount() : 0; }
void DGroupLayout::UpdateSizeHint() {
  if (inner_) inner_->UpdateSizeHint();
}
void DGroupLayout::DoLayout(DeferredMoves* moves) {
  if (inner_) inner_->DoLayout(moves);
}
DWidgetItem* DGroupLayout::FindWidgetItem(const DWindow* window) {
  return inner_ ? inner_->FindWidgetItem(window) : nullptr;
}

void DGroupLayout::CollectWindows(std::vector<DWindow*>* out) {
  if (DWindow* frame = Frame()) out->push_back(frame);
  if (inner_) inner_->CollectWindows(out);
}

DSize DGroupLayout::SizeHint() {
  DSize inner = inner_ ? inner_->SizeHint() : DSize{};
  inner = ClampToMinMax(inner);
  int32_t add_x = ScaleByDpi(SatMul(2, SatAdd(inner_margin_h_, margin_)));
  // With margin_ 0 and inner margins of 5 this is 2 x 5 + 10 = 20 design units. SetGeometry must
  // reserve the same extra 10 at the top.
  int32_t add_y = ScaleByDpi(SatAdd(SatMul(2, SatAdd(inner_margin_v_, margin_)), 10));
  return DSize{SatAdd(inner.cx, add_x), SatAdd(inner.cy, add_y)};
}

void DGroupLayout::SetGeometry(const DRect& rect, DeferredMoves* moves) {
  DWindow* frame = Frame();
  if (!inner_ || frame == nullptr) return;
  // A frame already in place is not queued again, but the inner layout is still arranged.
  if (moves != nullptr && !(frame->Rect() == rect)) moves->Add(frame, rect, false);
  int32_t dx = ScaleByDpi(SatAdd(inner_margin_h_, margin_));
  int32_t dy = ScaleByDpi(SatAdd(inner_margin_v_, margin_));
  DRect inner = rect.Shrunk(dx, dy);
  inner.top = SatAdd(inner.top, ScaleByDpi(10));
  inner_->SetGeometry(inner, moves);
}
