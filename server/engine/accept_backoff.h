// How a listening port gets through a shortage of descriptors or memory:
// the sessions it has stay, and it rests before its next accept (10 ms, then
// twice as long for each shortage in a row, up to a second) rather than
// failing its accepts in a loop. A spare descriptor is held while the port
// listens, and let go for the line that tells of the shortage, so that the
// line can be written when none are left. Used by both doors: the TCP
// door's accept thread and the web door's service thread, each with its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class AcceptBackOff {
 public:
  AcceptBackOff() = default;
  ~AcceptBackOff() { Release(); }
  AcceptBackOff(const AcceptBackOff&) = delete;
  AcceptBackOff& operator=(const AcceptBackOff&) = delete;

  // The port listens: the spare descriptor is taken.
  void Hold();
  // The port no longer listens: the spare descriptor is given back and the
  // next shortage starts afresh.
  void Release();

  // True when accept's errno tells of nothing to take now: no client
  // waiting, a client that left before it was taken, a signal.
  static bool IsNothingWaiting(int err);
  // True when accept's errno tells that descriptors or memory ran out.
  static bool IsShortage(int err);

  // After a failed accept (a shortage, for the TCP door): the rest in ms
  // before the next accept. The first of a streak runs log_line with the
  // spare descriptor let go.
  uint32_t RestAfter(const std::function<void()>& log_line);
  // A client was taken: the next shortage starts a new streak.
  void Accepted() { rest_ms_ = 0; }

  // Rests taken since this was made; from any thread.
  uint64_t Rests() const { return rests_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint32_t kFirstRestMs = 10;
  static constexpr uint32_t kLongestRestMs = 1000;

  int spare_fd_ = -1;
  uint32_t rest_ms_ = 0;  // the last rest of this streak; 0: no shortage since the last accept
  std::atomic<uint64_t> rests_{0};
};
