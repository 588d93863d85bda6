// The memory the relay's fetches in flight hold for the bodies they read,
// counted per session and for the whole pool. A fetch that would pass its
// session's share fails. One that would pass the pool's budget makes room
// when another session holds more: that session's largest fetch gives its
// body up (and fails) and the asking fetch waits for the memory; when the
// asking session holds the most, its own fetch fails.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/sys/rate_limit.h"
#include "mapservice/http/http_body_budget.h"

class RelayBodyBudget {
 public:
  static constexpr uint64_t kMiB = 1024 * 1024;
  static constexpr uint64_t kSessionBytes = 64 * kMiB;
  static constexpr uint64_t kPoolBytes = 256 * kMiB;
  // How long a fetch waits for the memory another gives up.
  static constexpr int kRoomWaitMs = 5000;

  struct Limits {
    uint64_t session_bytes = kSessionBytes;
    uint64_t pool_bytes = kPoolBytes;
  };

  // One fetch's hold on the budget, from its start until its answer has
  // been handed on; closing it gives back all it took.
  class Ticket : public HttpBodyBudget {
   public:
    Ticket(RelayBodyBudget& budget, int32_t conn_id) : budget_(budget), conn_id_(conn_id) {}
    ~Ticket() override { budget_.Close(*this); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    bool Take(uint64_t bytes) override { return budget_.Take(*this, bytes); }
    void Give(uint64_t bytes) override { budget_.Give(*this, bytes); }
    bool Withdrawn() const override { return withdrawn_.load(); }

   private:
    friend class RelayBodyBudget;
    RelayBodyBudget& budget_;
    const int32_t conn_id_;
    uint64_t held_ = 0;                  // guarded by the budget's lock
    std::atomic<bool> withdrawn_{false};  // set under the budget's lock
  };

  RelayBodyBudget() = default;
  RelayBodyBudget(const RelayBodyBudget&) = delete;
  RelayBodyBudget& operator=(const RelayBodyBudget&) = delete;

  void SetLimits(const Limits& limits);
  // A hold for a fetch of session conn_id; it must go before the budget.
  std::unique_ptr<Ticket> Open(int32_t conn_id);

  // Withdraws every open ticket (the pool stops): no fetch waits for memory.
  void WithdrawAll();
  // Bytes held, by every fetch and by one session's.
  uint64_t Held() const;
  uint64_t SessionHeld(int32_t conn_id) const;

 private:
  bool Take(Ticket& ticket, uint64_t bytes);
  void Give(Ticket& ticket, uint64_t bytes);
  void Close(Ticket& ticket);
  // Both under lock_:
  uint64_t SessionHeldLocked(int32_t conn_id, bool withdrawn_too) const;
  // Withdraws the largest fetch of the session that holds the most (not
  // counting fetches already withdrawn), when that session holds more than
  // the asking one would after taking bytes. False when the asking session
  // is the one to give way.
  bool WithdrawFromLargest(const Ticket& asking, uint64_t bytes);
  void Release(Ticket& ticket, uint64_t bytes);

  mutable std::mutex lock_;  // guards limits_, tickets_, held_, withdrawn_held_ and each ticket's held_
  std::condition_variable freed_;  // memory was given back or a ticket withdrawn
  Limits limits_;
  std::vector<Ticket*> tickets_;
  uint64_t held_ = 0;            // all tickets
  uint64_t withdrawn_held_ = 0;  // withdrawn tickets: memory about to be given back
  RateLimit log_gate_{1, 10000};
};
