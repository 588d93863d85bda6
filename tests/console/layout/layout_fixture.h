// Controls for layout tests: a parent window and children made by class,
// size and style, and the rectangles a layout pass gives them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "console/layout/layouts.h"
#include "console/widgets/screen_metrics.h"
#include "console/widgets/window.h"

class LayoutFixture {
 public:
  LayoutFixture() : parent_(std::make_shared<DWindow>("#32770", "", kWsCaption, 0)) {
    SetScreenDpi(96);
  }
  ~LayoutFixture() { SetScreenDpi(96); }

  DWindow* parent() { return parent_.get(); }

  DWindow* Make(const char* cls, const char* text, int32_t id, int32_t cx, int32_t cy,
                uint32_t style = 0) {
    return DWindow::CreateChild(parent_.get(), cls, text, style | kWsVisible, DRect{0, 0, cx, cy}, id)
        .get();
  }

  // Places layout into rect and returns every control's rectangle by id.
  std::map<int32_t, DRect> Place(DLayout* layout, DRect rect) {
    layout->UpdateSizeHint();
    (void)layout->TotalSizeHint();  // the grid's empty rows come from the last hint
    DeferredMoves moves(layout->WindowCount());
    layout->SetGeometry(rect, &moves);
    moves.End();
    std::map<int32_t, DRect> out;
    for (const auto& child : parent_->Children()) out[child->Id()] = child->Rect();
    return out;
  }

 private:
  std::shared_ptr<DWindow> parent_;
};
