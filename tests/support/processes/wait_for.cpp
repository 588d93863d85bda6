/*
 * Polls until a deadline, testing the condition before the clock, so even a zero timeout tests it
 * once.
 */
#include "tests/support/processes/wait_for.h"

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  while (!condition()) {
    if (MonotonicMs() >= deadline) return false;
    SleepMs(2);
  }
  return true;
}
