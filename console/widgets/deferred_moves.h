// A batch of window moves that take effect together at the end of a layout
// pass, as the platform's deferred window positioning does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/widgets/geometry.h"
#include "console/widgets/window.h"

class DeferredMoves {
 public:
  explicit DeferredMoves(int32_t expected) { moves_.reserve(expected > 0 ? expected : 0); }
  // Queues a move of window to rect; repaint asks for a whole repaint after it.
  void Add(DWindow* window, const DRect& rect, bool repaint);
  // Moves every queued window that still exists; the number moved.
  int32_t End();
  size_t Count() const { return moves_.size(); }

 private:
  struct Move {
    std::weak_ptr<DWindow> window;
    DRect rect;
    bool repaint;
  };
  std::vector<Move> moves_;
};
