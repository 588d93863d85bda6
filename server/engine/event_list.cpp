#include "server/engine/event_list.h"

#include <algorithm>
#include <chrono>

bool EventList::Add(EventEntry entry, size_t limit) {
  bool wake;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (items_.size() > limit) return false;
    items_.push_back(entry);
    wake = waiters_ > 0;
  }
  // Only a sleeping taker needs the system call.
  if (wake) cond_.notify_one();
  return true;
}

EventEntry EventList::Take() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (items_.empty()) return {};
  EventEntry e = items_.front();
  items_.pop_front();
  return e;
}

EventEntry EventList::WaitTake(int64_t timeout_ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (items_.empty() && timeout_ms != 0) {
    uint64_t seen = interrupted_;
    ++waiters_;
    cond_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                   [&] { return !items_.empty() || interrupted_ != seen || nudges_ > 0; });
    --waiters_;
  }
  if (items_.empty()) {
    if (nudges_ > 0) --nudges_;
    return {};
  }
  EventEntry e = items_.front();
  items_.pop_front();
  return e;
}

void EventList::Interrupt() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++interrupted_;
  }
  cond_.notify_all();
}

void EventList::Nudge(int count) {
  if (count <= 0) return;
  bool wake;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Bounded, as the GPS link may add while no taker runs. A taker woken for
    // a packet takes every packet waiting before it sleeps again, so a burst
    // past the bound is not left to the takers' time-outs.
    nudges_ = std::min(nudges_ + count, kMaxNudges);
    wake = waiters_ > 0;
  }
  // Only a sleeping taker needs the system call; a later one spends the
  // nudge kept. One nudge needs one taker; whichever spends it does the work.
  if (!wake) return;
  if (count == 1) {
    cond_.notify_one();
  } else {
    cond_.notify_all();
  }
}

void EventList::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  items_.clear();
}

size_t EventList::size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return items_.size();
}
