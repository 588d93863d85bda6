// Group boxes: a frame control of the dialog around one inner layout.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/layout/layout.h"

// A group box around one inner layout.
class DGroupLayout : public DLayout {
 public:
  DGroupLayout(DWindow* parent, DWindow* group_box, std::unique_ptr<DLayout> inner);

  DSize SizeHint() override;
  void SetGeometry(const DRect& rect, DeferredMoves* moves) override;
  bool IsEmpty() override;
  int32_t WindowCount() override;
  void UpdateSizeHint() override;
  void DoLayout(DeferredMoves* moves) override;
  DWidgetItem* FindWidgetItem(const DWindow* window) override;
  void CollectWindows(std::vector<DWindow*>* out) override;

  DLayout* Inner() const { return inner_.get(); }
  void SetInnerMargins(int32_t horizontal, int32_t vertical) {
    inner_margin_h_ = horizontal;
    inner_margin_v_ = vertical;
  }

 private:
  DWindow* Frame() const;

  std::weak_ptr<DWindow> group_box_;
  std::unique_ptr<DLayout> inner_;
  int32_t inner_margin_h_ = 5;  // design units
  int32_t inner_margin_v_ = 5;
};
