/*
 * Keeps a tree of windows in which the parent's list holds shared references and each child points
 * back with a plain pointer. AddChild sets both links and Destroy cuts both, so they must change
 * together. Frame sizes follow from the style: ClientRect takes the frame off and
 * WindowSizeForClient adds the same frame back.
 */
#include "console/widgets/window.h"

#include <algorithm>
#include <strings.h>

#include "console/widgets/screen_metrics.h"

namespace {

// The frame a style adds on each side and on top.
struct Frame {
  int32_t cx;
  int32_t cy;
  int32_t caption;
};

// A child gets no frame whatever its other bits. kWsCaption is two bits and both must be set
// before the caption height counts.
Frame FrameOf(uint32_t style) {
  if ((style & kWsChild) != 0) return Frame{0, 0, 0};
  const FrameMetrics& m = GetFrameMetrics();
  return Frame{m.border_cx, m.border_cy, (style & kWsCaption) == kWsCaption ? m.caption_cy : 0};
}

}  // namespace

DWindow::DWindow(std::string class_name, std::string text, uint32_t style, int32_t id)
    : class_name_(std::move(class_name)), text_(std::move(text)), style_(style), id_(id) {}

DWindow::~DWindow() = default;

std::shared_ptr<DWindow> DWindow::CreateChild(DWindow* parent, std::string class_name,
                                              std::string text, uint32_t style, DRect rect,
                                              int32_t id) {
  auto child = std::make_shared<DWindow>(std::move(class_name), std::move(text), style | kWsChild, id);
  if (parent != nullptr) {
    parent->AddChild(child, rect);
  } else {
    child->rect_ = rect;
  }
  return child;
}

void DWindow::AddChild(const std::shared_ptr<DWindow>& child, DRect rect) {
  child->parent_ = this;
  child->rect_ = rect;
  child->style_ |= kWsChild;
  children_.push_back(child);
}

bool DWindow::IsClass(std::string_view name) const {
  // Comparing lengths first rules out prefixes and keeps the comparison inside the view, which
  // need not end in a null.
  return class_name_.size() == name.size() &&
         strncasecmp(class_name_.data(), name.data(), name.size()) == 0;
}

void DWindow::Show(bool visible) {
  style_ = visible ? (style_ | kWsVisible) : (style_ & ~kWsVisible);
}

void DWindow::Enable(bool enabled) {
  style_ = enabled ? (style_ & ~kWsDisabled) : (style_ | kWsDisabled);
}

// With the default metrics a captioned 100 x 100 top-level window leaves 84 x 68; a window smaller
// than its frame gives 0, not a negative size.
DRect DWindow::ClientRect() const {
  Frame f = FrameOf(style_);
  int32_t w = SatSub(rect_.Width(), SatMul(2, f.cx));
  int32_t h = SatSub(SatSub(rect_.Height(), SatMul(2, f.cy)), f.caption);
  return DRect{0, 0, std::max(w, 0), std::max(h, 0)};
}

DWindow* DWindow::FindChild(int32_t id) const {
  for (const auto& child : children_) {
    if (child->id_ == id && child->IsWindow()) return child.get();
  }
  return nullptr;
}

void DWindow::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // Keep ourselves alive while the parent lets go of its reference.
  std::shared_ptr<DWindow> self = weak_from_this().lock();
  for (const auto& child : children_) {
    // Cutting the link first stops the child from erasing itself from children_ while this loop
    // walks it.
    child->parent_ = nullptr;
    child->Destroy();
  }
  children_.clear();
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const std::shared_ptr<DWindow>& w) { return w.get() == this; }),
                   siblings.end());
    parent_ = nullptr;
  }
}

void DWindow::SetSelection(int32_t index) {
  // An index outside the current items becomes -1. Later changes to the items do not adjust the
  // selection.
  selection_ = (index >= 0 && static_cast<size_t>(index) < items_.size()) ? index : -1;
}

DSize WindowSizeForClient(DSize client, uint32_t style) {
  Frame f = FrameOf(style);
  return DSize{SatAdd(client.cx, SatMul(2, f.cx)),
               SatAdd(SatAdd(client.cy, SatMul(2, f.cy)), f.caption)};
}
