// Clocks. Every timeout and interval in the server is measured on the 64-bit
// monotonic millisecond clock, never on the wall clock, so a clock change or a
// long uptime cannot fire or stall a timer. Protocol and database times stay
// 32-bit seconds since 1970 (WallSeconds).
#pragma once

#include <atomic>
#include <cstdint>

// Milliseconds since an arbitrary start; never goes backwards.
uint64_t MonotonicMs();
// Microseconds on the same clock, for fine measurements.
uint64_t MonotonicUs();
// Seconds since 1970 (UTC) from the wall clock.
int64_t WallSeconds();

// A clock that timers read, so tests can move time instead of waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() const = 0;
};

// The real monotonic clock; one process-wide instance.
Clock& SystemClock();

// A clock that moves only when told; for tests. Safe to read from any thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t start_ms = 1000000) : now_ms_(start_ms) {}
  uint64_t NowMs() const override;
  void Advance(uint64_t ms);

 private:
  std::atomic<uint64_t> now_ms_;
};
