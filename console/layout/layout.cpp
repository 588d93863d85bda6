/*
 * Holds a list of layout items, turns batch descriptions into windows and items, and gives the box
 * layout its measuring and placing. Requests pass down the tree: widget items answer for their
 * window, and nested layouts are searched or measured in turn. Items reporting themselves empty
 * take neither room nor spacing. The layout destroys the labels and separators it made itself,
 * while windows handed to it are only referred to.
 */
#include "console/layout/layout.h"

#include <algorithm>

#include "console/widgets/text_measure.h"

DLayoutBatchItem DLayoutBatchItem::Control(int32_t id, int32_t stretch) {
  DLayoutBatchItem b;
  b.kind = kControlId;
  b.id = id;
  b.stretch = stretch;
  return b;
}

// Only the text is stored here; the label window is made when the entry is resolved.
DLayoutBatchItem DLayoutBatchItem::Label(const DString& text, int32_t stretch) {
  DLayoutBatchItem b;
  b.kind = kLabelText;
  b.label = text;
  b.stretch = stretch;
  return b;
}

DLayoutBatchItem DLayoutBatchItem::Window(DWindow* window, int32_t stretch) {
  DLayoutBatchItem b;
  b.kind = kWindow;
  b.window = window;
  b.stretch = stretch;
  return b;
}

DLayoutBatchItem DLayoutBatchItem::Item(std::shared_ptr<DLayoutItem> item, int32_t stretch) {
  DLayoutBatchItem b;
  b.kind = kNestedItem;
  b.item = std::move(item);
  b.stretch = stretch;
  return b;
}

DLayoutBatchItem DLayoutBatchItem::Space(int32_t width, int32_t height, int32_t stretch) {
  DLayoutBatchItem b;
  b.kind = kSpacer;
  b.spacer = DSize{width, height};
  b.stretch = stretch;
  return b;
}

// A nested layout must answer with its margins and size limits applied, which its plain SizeHint
// may leave out. The item must not be null.
DSize PreferredSize(DLayoutItem* item) {
  if (auto* layout = dynamic_cast<DLayout*>(item)) return layout->TotalSizeHint();
  return item->SizeHint();
}

DLayout::~DLayout() {
  items_.clear();  // items first, then the windows this layout made
  for (const auto& w : created_) w->Destroy();
}

bool DLayout::IsEmpty() {
  // A layout without items counts as empty, just like one whose items are all empty.
  return std::all_of(items_.begin(), items_.end(), [](const auto& i) { return i->IsEmpty(); });
}

int32_t DLayout::WindowCount() {
  int64_t n = 0;
  for (const auto& i : items_) n += i->WindowCount();
  // Never below 1, even for a layout with no items.
  return std::max(ClampToInt32(n), 1);
}

void DLayout::UpdateSizeHint() {
  for (const auto& i : items_) i->UpdateSizeHint();
}

void DLayout::DoLayout(DeferredMoves* moves) {
  if (IsEmpty() || parent_ == nullptr) return;
  SetGeometry(parent_->ClientRect(), moves);
}

DSize DLayout::TotalSizeHint() {
  if (IsEmpty()) return DSize{};
  DSize hint = SizeHint();
  // A margin of 5 at a scale of 1 turns a hint of 100 by 40 into 110 by 50, before the minimum and
  // maximum are applied.
  int32_t margins = ScaleByDpi(SatMul(2, margin_));
  return ClampToMinMax(DSize{SatAdd(hint.cx, margins), SatAdd(hint.cy, margins)});
}

DWidgetItem* DLayout::FindWidgetItem(const DWindow* window) {
  for (const auto& i : items_) {
    if (auto* w = dynamic_cast<DWidgetItem*>(i.get())) {
      if (w->Window() == window && window != nullptr) return w;
    } else if (auto* nested = dynamic_cast<DLayout*>(i.get())) {
      // A group layout without an inner layout reports 0 and is passed over.
      if (nested->WindowCount() > 0) {
        if (DWidgetItem* found = nested->FindWidgetItem(window)) return found;
      }
    }
  }
  return nullptr;
}

void DLayout::CollectWindows(std::vector<DWindow*>* out) {
  for (const auto& i : items_) {
    if (auto* w = dynamic_cast<DWidgetItem*>(i.get())) {
      // A widget item can have no window, so null is filtered out and the list holds real pointers
      // only.
      if (DWindow* window = w->Window()) out->push_back(window);
    } else if (auto* nested = dynamic_cast<DLayout*>(i.get())) {
      nested->CollectWindows(out);
    }
  }
}

// The returned pointer belongs to items_ and is valid only while the item stays there.
DWidgetItem* DLayout::AddWindow(DWindow* window, int32_t stretch) {
  auto item = std::make_shared<DWidgetItem>(window, stretch);
  DWidgetItem* raw = item.get();
  items_.push_back(std::move(item));
  return raw;
}

void DLayout::AddItem(std::shared_ptr<DLayoutItem> item, int32_t stretch) {
  if (!item) return;
  item->SetStretch(stretch);
  items_.push_back(std::move(item));
}

DWindow* DLayout::ResolveBatchWindow(const DLayoutBatchItem& batch) {
  switch (batch.kind) {
    case DLayoutBatchItem::kControlId:
      return parent_ != nullptr ? parent_->FindChild(batch.id) : nullptr;
    case DLayoutBatchItem::kLabelText:
      // Each call makes a new label, so an entry should be resolved once for each place it is
      // added.
      return CreateLabel(batch.label);
    case DLayoutBatchItem::kWindow:
      return batch.window != nullptr && batch.window->IsWindow() ? batch.window : nullptr;
    default:
      return nullptr;
  }
}

void DLayout::AddBatchItem(const DLayoutBatchItem& batch) {
  switch (batch.kind) {
    case DLayoutBatchItem::kNestedItem:
      AddItem(batch.item, batch.stretch);
      return;
    case DLayoutBatchItem::kSpacer: {
      auto spacer = std::make_shared<DSpacerItem>(batch.spacer.cx, batch.spacer.cy);
      AddItem(std::move(spacer), batch.stretch);
      return;
    }
    default:
      if (DWindow* w = ResolveBatchWindow(batch)) AddWindow(w, batch.stretch);
  }
}

void DLayout::AddBatchItems(const std::vector<DLayoutBatchItem>& list) {
  for (const DLayoutBatchItem& b : list) AddBatchItem(b);
}

CLabelEx* DLayout::CreateLabel(const DString& text) {
  if (parent_ == nullptr) return nullptr;
  auto label = std::make_shared<CLabelEx>(text.Text());
  // The label starts with an empty rectangle and gets its place when the layout is arranged.
  parent_->AddChild(label, DRect{});
  // Recorded so that the destructor can destroy the window along with the layout.
  created_.push_back(label);
  return label.get();
}

DWindow* DLayout::CreateSeparator() {
  if (parent_ == nullptr) return nullptr;
  auto line = DWindow::CreateChild(parent_, "STATIC", "", kWsChild | kWsVisible | kSsEtchedHorz,
                                   DRect{}, -1);
  created_.push_back(line);
  return line.get();
}

// Looks only at this layout's direct items, not into nested layouts, and changes every match. The
// window must have been added before the call.
void DLayout::SetAutoSizeById(int32_t id) {
  for (const auto& i : items_) {
    auto* w = dynamic_cast<DWidgetItem*>(i.get());
    DWindow* window = w != nullptr ? w->Window() : nullptr;
    if (window == nullptr || window->Id() != id) continue;
    w->SetAutoSize(true);
    if (w->Kind() == kKindButton) w->SetPadding(10, 10);
  }
}

DSize DBoxLayout::SizeHint() {
  int32_t spacing = ScaleByDpi(spacing_);
  int64_t along = 0, across = 0, n = 0;
  for (const auto& i : items_) {
    if (i->IsEmpty()) continue;
    DSize s = PreferredSize(i.get());
    along += vertical_ ? s.cy : s.cx;
    across = std::max<int64_t>(across, vertical_ ? s.cx : s.cy);
    ++n;
  }
  // Spacing falls between visible items only: three items of 30 with one hidden and spacing 5 give
  // 30 + 30 + 5 = 65. The max keeps an all-hidden box from subtracting a gap.
  along += int64_t{spacing} * std::max<int64_t>(n - 1, 0);
  DSize hint = vertical_ ? DSize{ClampToInt32(across), ClampToInt32(along)}
                         : DSize{ClampToInt32(along), ClampToInt32(across)};
  return ClampToMinMax(hint);
}

void DBoxLayout::SetGeometry(const DRect& rect, DeferredMoves* moves) {
  int32_t margin = ScaleByDpi(margin_);
  DRect r = rect.Shrunk(margin, margin);
  int32_t spacing = ScaleByDpi(spacing_);
  std::vector<LayoutSizeSlot> slots;
  // Runs parallel to slots: hidden items enter neither list, so index k names the same item in
  // both.
  std::vector<DLayoutItem*> placed;
  for (const auto& i : items_) {
    if (i->IsEmpty()) continue;
    DSize s = PreferredSize(i.get());
    LayoutSizeSlot slot;
    slot.minimum = slot.hint = vertical_ ? s.cy : s.cx;
    // The maximum is scaled by DPI here, while the preferred size above is used as it comes.
    slot.maximum = ScaleByDpi(vertical_ ? i->MaximumSize().cy : i->MaximumSize().cx);
    slot.stretch = i->Stretch();
    slots.push_back(slot);
    placed.push_back(i.get());
  }
  LayoutDistribute(slots, vertical_ ? r.Height() : r.Width(), spacing);
  int32_t at = vertical_ ? r.top : r.left;
  for (size_t k = 0; k < placed.size(); ++k) {
    int32_t len = slots[k].result;
    // Across the box's direction the item gets the full inner extent, whatever its preferred size.
    DRect cell = vertical_ ? DRect{r.left, at, r.right, SatAdd(at, len)}
                           : DRect{at, r.top, SatAdd(at, len), r.bottom};
    placed[k]->SetGeometry(cell, moves);
    // From 10, a length of 30 and spacing 5 put the next item at 45.
    at = SatAdd(SatAdd(at, len), spacing);
  }
}
