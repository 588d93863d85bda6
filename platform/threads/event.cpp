#include "platform/threads/event.h"

#include <chrono>

bool DEvent::Wait(int64_t timeout_ms) {
  if (TryTake()) return true;
  if (timeout_ms == 0) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before the last look: a Set that comes after that look sees the
  // count and wakes this waiter, which sleeps by then (Set takes the mutex).
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  bool taken = true;
  if (timeout_ms < 0) {
    cond_.wait(lock, [this] { return TryTake(); });
  } else {
    taken = cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return TryTake(); });
  }
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
  return taken;
}

void DEvent::Set() {
  signalled_.store(true, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  cond_.notify_one();
}

void DEvent::Reset() { signalled_.store(false, std::memory_order_seq_cst); }
