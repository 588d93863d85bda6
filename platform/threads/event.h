// DEvent: an auto-reset event, the system's lock and wake-up primitive.
//
// Created signalled, Wait() takes it (returns true) and resets it; Set()
// signals it again and wakes one waiter. Used as a mutex by taking it with
// Wait() and releasing it with Set(), it may be set from any thread, which is
// what the engine's hand-offs between threads rely on.
#pragma once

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
  std::mutex mutex_;               // guards signalled_
  std::condition_variable cond_;
  bool signalled_;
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
