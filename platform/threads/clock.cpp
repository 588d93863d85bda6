/*
 * Both monotonic readings share one nanosecond computation, and timers reach it through the Clock
 * interface, where ManualClock substitutes a counter.
 */
#include "platform/threads/clock.h"

#include <ctime>

namespace {

uint64_t ReadMonotonic(uint64_t divisor_ns) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Division truncates: 12 s and 345678901 ns with divisor 1000000 give 12345 ms.
  return (static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec)) /
         divisor_ns;
}

class RealClock : public Clock {
 public:
  uint64_t NowMs() const override { return MonotonicMs(); }
};

}  // namespace

uint64_t MonotonicMs() { return ReadMonotonic(1000000); }
uint64_t MonotonicUs() { return ReadMonotonic(1000); }

int64_t WallSeconds() { return static_cast<int64_t>(time(nullptr)); }

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

uint64_t ManualClock::NowMs() const { return now_ms_.load(); }

void ManualClock::Advance(uint64_t ms) { now_ms_.fetch_add(ms); }
