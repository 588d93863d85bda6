/*
 * Counts passed and refused lines under one mutex; no timer runs, so the first call after a
 * window's end closes it.
 */
#include "foundation/sys/rate_limit.h"

bool RateLimit::Allow(uint64_t now_ms, uint32_t* held_back) {
  std::lock_guard<std::mutex> guard(mutex_);
  *held_back = 0;
  if (passed_ == 0 && refused_ == 0) window_start_ = now_ms;
  // Testing first for a clock that stepped back keeps the unsigned difference from wrapping.
  if (now_ms < window_start_ || now_ms - window_start_ >= window_ms_) {
    *held_back = refused_;
    window_start_ = now_ms;
    passed_ = 0;
    refused_ = 0;
  }
  if (passed_ < per_window_) {
    ++passed_;
    return true;
  }
  ++refused_;
  return false;
}
