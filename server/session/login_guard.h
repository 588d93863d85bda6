// The brake on password guessing. Failed logins are counted per peer address
// across connections (administrators, area administrators, users and the
// anonymous map password alike); after a few an address must wait, and each
// further failure doubles the wait up to a cap. While it waits, every login
// from it is refused unchecked, the right password included. Its failures
// and refusals are summarised in the service log instead of a line each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/threads/clock.h"

class ServiceLog;

struct LoginGuardConfig {
  int32_t free_failures = 5;           // failures from one address before the first wait
  uint64_t first_lock_ms = 2000;       // the first wait; doubled by each further failure
  uint64_t max_lock_ms = 900000;       // the longest wait
  uint64_t forget_ms = 900000;         // an address without failures this long starts afresh
  size_t max_addresses = 4096;         // addresses remembered at once
  uint64_t summary_interval_ms = 60000;  // at most one "refused" summary per address this often
};

class LoginGuard {
 public:
  LoginGuard() = default;
  LoginGuard(const LoginGuard&) = delete;
  LoginGuard& operator=(const LoginGuard&) = delete;

  // Limits and clock (null: the system clock); what was counted stays.
  void Configure(const LoginGuardConfig& config, Clock* clock);
  // Where the summaries go (null: nowhere).
  void SetServiceLog(ServiceLog* log) { log_.store(log); }

  // Whether a login from peer (IPv4, host order) may be checked now. False
  // while the address waits; the refusal is counted for its summary.
  bool Admit(uint32_t peer);
  // A login from peer failed its password (or named no account). True when
  // the caller should write its own failure line; false once the address's
  // failures are being summarised.
  bool RecordFailure(uint32_t peer);

  // Addresses remembered (tests and statistics).
  size_t Size() const;
  // Milliseconds peer must still wait; 0 when it may log in.
  uint64_t WaitLeftMs(uint32_t peer) const;

 private:
  struct Entry {
    int32_t failures = 0;
    uint64_t last_failure_ms = 0;
    uint64_t locked_until_ms = 0;
    int32_t refused = 0;              // refused while waiting, not yet in a summary
    uint64_t last_summary_ms = 0;
  };

  uint64_t Now() const { return clock_->NowMs(); }
  // The entry of peer, made when missing; room is made by forgetting quiet
  // addresses first, then the one whose last failure is oldest.
  Entry& EntryLocked(uint32_t peer, uint64_t now);
  void Write(const std::string& line) const;

  mutable std::mutex mutex_;  // guards config_, clock_ and entries_
  LoginGuardConfig config_;
  Clock* clock_ = &SystemClock();
  std::unordered_map<uint32_t, Entry> entries_;
  std::atomic<ServiceLog*> log_{nullptr};
};
