// DEvent: an auto-reset event, the system's lock and wake-up primitive.
//
// Created signalled, Wait() takes it (returns true) and resets it; Set()
// signals it again and wakes one waiter. Used as a mutex by taking it with
// Wait() and releasing it with Set(), it may be set from any thread, which is
// what the engine's hand-offs between threads rely on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class DEvent {
 public:
  static constexpr int64_t kInfinite = -1;

  explicit DEvent(bool initially_set = true) : signalled_(initially_set) {}
  DEvent(const DEvent&) = delete;
  DEvent& operator=(const DEvent&) = delete;

  // Waits until the event is signalled or timeout_ms passes (kInfinite waits
  // for ever). True when the event was taken; it is then reset.
  bool Wait(int64_t timeout_ms = kInfinite);
  // Signals the event; one waiter (or the next caller of Wait) takes it.
  void Set();
  // Clears the signal without waiting.
  void Reset();

 private:
  // Takes the signal if it is there.
  bool TryTake() {
    bool expected = true;
    return signalled_.compare_exchange_strong(expected, false, std::memory_order_seq_cst);
  }

  // An event taken and set by one thread at a time (a client slot's lock)
  // costs one atomic operation each way: the mutex and the condition are
  // only for waiters that found it taken and sleep.
  std::atomic<bool> signalled_;
  std::atomic<int32_t> sleepers_{0};  // waiters between their count and their wake-up
  std::mutex mutex_;                  // orders a sleeper's last look against Set's wake-up
  std::condition_variable cond_;
};

// Takes a DEvent used as a lock for the lifetime of the guard.
class DEventLock {
 public:
  explicit DEventLock(DEvent& event) : event_(&event) { event_->Wait(); }
  ~DEventLock() { Unlock(); }
  DEventLock(const DEventLock&) = delete;
  DEventLock& operator=(const DEventLock&) = delete;

  // Releases early; the destructor then does nothing.
  void Unlock() {
    if (event_ != nullptr) {
      event_->Set();
      event_ = nullptr;
    }
  }

 private:
  DEvent* event_;
};
