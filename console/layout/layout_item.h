// Layout items: what a layout holds and places. Every item knows a
// preferred size (its hint), a minimum, a maximum and a stretch factor.
// Window sizes and hints are pixels; minimums, maximums, spacer sizes and
// paddings are design units at 96 dpi, scaled by ScaleByDpi where they meet
// pixels. 0xffffff is an unbounded maximum.
#pragma once

#include <cstdint>
#include <memory>

#include "console/widgets/deferred_moves.h"
#include "console/widgets/geometry.h"
#include "console/widgets/screen_metrics.h"
#include "console/widgets/window.h"

namespace DravikUI {
class DvWidget;
}

class DLayoutItem {
 public:
  DLayoutItem() = default;
  virtual ~DLayoutItem() = default;
  DLayoutItem(const DLayoutItem&) = delete;
  DLayoutItem& operator=(const DLayoutItem&) = delete;

  virtual DSize SizeHint() = 0;
  // Places the item's windows into rect through the batch.
  virtual void SetGeometry(const DRect& rect, DeferredMoves* moves) = 0;
  virtual bool IsEmpty() = 0;
  virtual int32_t Stretch() const { return stretch_; }
  virtual void SetStretch(int32_t stretch) { stretch_ = stretch; }
  // Windows the item moves in one pass (sizes the batch).
  virtual int32_t WindowCount() { return 1; }
  virtual void UpdateSizeHint() = 0;
  virtual void SetMinimumSize(int32_t cx, int32_t cy);
  // 0 or less in a component stands for unbounded.
  virtual void SetMaximumSize(int32_t cx, int32_t cy);

  // size raised to the scaled minimum, then cut to the scaled maximum (the
  // maximum wins when they cross).
  DSize ClampToMinMax(DSize size) const;

  DSize MinimumSize() const { return minimum_; }
  DSize MaximumSize() const { return maximum_; }

 protected:
  int32_t stretch_ = 0;
  DSize minimum_{0, 0};
  DSize maximum_{kUnboundedSize, kUnboundedSize};
};

// Fixed empty room.
class DSpacerItem : public DLayoutItem {
 public:
  DSpacerItem(int32_t width, int32_t height) : width_(width), height_(height) {}
  DSize SizeHint() override { return DSize{ScaleByDpi(width_), ScaleByDpi(height_)}; }
  void SetGeometry(const DRect&, DeferredMoves*) override {}
  bool IsEmpty() override { return false; }
  void UpdateSizeHint() override {}

 private:
  int32_t width_;  // design units
  int32_t height_;
};

// The item of one child window.
class DWidgetItem : public DLayoutItem {
 public:
  DWidgetItem(DWindow* window, int32_t stretch);

  DSize SizeHint() override { return hint_; }
  void SetGeometry(const DRect& rect, DeferredMoves* moves) override;
  // A destroyed or hidden window takes no room.
  bool IsEmpty() override;
  void UpdateSizeHint() override;
  void SetMinimumSize(int32_t cx, int32_t cy) override;

  // Reads the window's class and style once: kind code and how it grows.
  void DetectKind();

  DWindow* Window() const;
  int32_t Kind() const { return kind_; }
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool on) { auto_size_ = on; }
  void SetPadding(int32_t cx, int32_t cy) { padding_ = DSize{cx, cy}; }
  bool ExpandHorizontally() const { return expand_h_; }
  bool ExpandVertically() const { return expand_v_; }

 private:
  DravikUI::DvWidget* Widget() const;

  std::weak_ptr<DWindow> window_;
  DSize hint_;
  bool auto_size_ = false;
  int32_t kind_ = 0;
  DSize padding_{0, 0};  // design units
  bool expand_h_ = true;
  bool expand_v_ = true;
};
