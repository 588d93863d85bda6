// A gate for log lines that outside events can trigger at any rate (one per
// connection, say): at most a fixed number pass in each window, and the
// number held back is reported when the next window opens.
#pragma once

#include <cstdint>
#include <mutex>

class RateLimit {
 public:
  RateLimit(uint32_t per_window, uint64_t window_ms) : per_window_(per_window), window_ms_(window_ms) {}

  // True when a line may be written at now_ms. *held_back receives the number
  // of lines refused in the window that just closed (0 when none or when the
  // window is still open), so the caller can write one summary line.
  bool Allow(uint64_t now_ms, uint32_t* held_back);

 private:
  std::mutex mutex_;  // guards the window fields below
  const uint32_t per_window_;
  const uint64_t window_ms_;
  uint64_t window_start_ = 0;
  uint32_t passed_ = 0;
  uint32_t refused_ = 0;
};
