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
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // More than any list has takers would only make waits return for nothing
    // (the GPS link may add while no worker runs).
    nudges_ = std::min(nudges_ + std::max(count, 0), kMaxNudges);
  }
  cond_.notify_all();
}

void EventList::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  items_.clear();
}

size_t EventList::size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return items_.size();
}
