/*
 * Queues moves through weak references and applies them in the order added, so a window queued
 * twice ends at its last rectangle.
 */
#include "console/widgets/deferred_moves.h"

void DeferredMoves::Add(DWindow* window, const DRect& rect, bool repaint) {
  if (window == nullptr) return;
  moves_.push_back(Move{window->weak_from_this(), rect, repaint});
}

int32_t DeferredMoves::End() {
  int32_t moved = 0;
  for (const Move& m : moves_) {
    std::shared_ptr<DWindow> w = m.window.lock();
    // A destroyed window still locks while another holder keeps it, hence both tests.
    if (!w || !w->IsWindow()) continue;
    w->SetRect(m.rect);
    if (m.repaint) w->Invalidate();
    ++moved;
  }
  moves_.clear();
  return moved;
}
