// MemoryBudget: what the sessions of both doors hold together, in two
// budgets: bytes received and not yet dealt, and answers not yet sent.
//
// Each deal loop counts its own sessions (a shard of counters on a cache line
// of its own), so a packet touches no counter that another loop writes; the
// shards are summed only when a session that already holds more than a
// little asks for more. When that growth would pass the budget, sessions
// holding more than the asker are ended, the largest first, by the engine's
// manager thread; when none does, the asker itself gives way. A client that
// holds little is never ended for the ones that hold much.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/sys/rate_limit.h"

enum class BudgetKind : int { kRecv = 0, kSend = 1 };
inline constexpr int kBudgetKinds = 2;

// What one session holds, published where the choice of whom to end can read
// it without the session's lock. One entry per client slot; written by
// whoever holds that slot's lock, read by anyone.
struct SessionUsage {
  std::atomic<int32_t> socket{0};
  std::atomic<int32_t> conn_id{0};              // 0 while no session publishes here
  std::atomic<int64_t> recv_held{0};            // all its receive memory: what ending it frees
  std::atomic<int64_t> recv_unfinished{0};      // the part held by a packet or message not yet whole
  std::atomic<uint64_t> recv_progress_ms{0};    // when that packet last made progress
  std::atomic<int64_t> send_held{0};            // its unsent answers
};

// One deal loop's counters: the memory its sessions hold.
struct alignas(64) BudgetShard {
  std::atomic<int64_t> held[kBudgetKinds] = {};
};

// A session chosen to give way, until the manager has ended it.
struct BudgetVictim {
  int32_t socket = 0;
  int32_t conn_id = 0;
  BudgetKind kind = BudgetKind::kRecv;
  int64_t held = 0;  // what ending it frees in that budget, as published when chosen
};

class MemoryBudget {
 public:
  // Made while the engine is stopped and no session exists: one shard per
  // deal loop, one usage entry per client slot.
  void Reset(size_t shards, size_t slots);
  void SetLimit(BudgetKind kind, int64_t bytes) { limit_[static_cast<int>(kind)] = bytes; }
  int64_t Limit(BudgetKind kind) const { return limit_[static_cast<int>(kind)]; }
  // Called (from any thread, with a slot locked) when victims wait to be ended.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

  BudgetShard* ShardOf(int32_t socket) {
    return shard_count_ == 0 ? nullptr : &shards_[static_cast<uint32_t>(socket) % shard_count_];
  }
  SessionUsage* UsageAt(uint32_t slot) { return slot < usage_count_ ? &usage_[slot] : nullptr; }
  // The sum of the shards.
  int64_t Total(BudgetKind kind) const;

  // Whether a session may grow by delta, to asker_after in the measure of
  // kind (unfinished receive memory, or unsent answers). True when the budget
  // has room, or when sessions holding more than asker_after have been chosen
  // to give way for it; false when the asker holds the most and must give way
  // itself. *total receives what all sessions held.
  bool Admit(BudgetKind kind, const SessionUsage* asker, int64_t asker_after, int64_t delta, int64_t* total);

  // The sessions chosen and not yet ended.
  std::vector<BudgetVictim> Victims();
  // The victim was ended (or had gone): the room it freed is no longer
  // counted as coming.
  void VictimEnded(const BudgetVictim& victim);
  // True when a line about kind biting may be written now: a few every ten
  // seconds, a count of the lines held back written first.
  bool LogAllowed(BudgetKind kind);
  static const char* Name(BudgetKind kind) { return kind == BudgetKind::kRecv ? "receive" : "send"; }

 private:
  struct Candidate {
    int32_t socket;
    int32_t conn_id;
    int64_t measure;       // what it holds in the budget's measure
    int64_t frees;         // what ending it frees
    uint64_t progress_ms;  // receive budget: its last progress
  };
  // The sessions other than asker that hold more than asker_after and are
  // not chosen yet, the first to end first. mutex_ held.
  std::vector<Candidate> Candidates(BudgetKind kind, const SessionUsage* asker, int64_t asker_after) const;
  bool IsVictim(int32_t socket, int32_t conn_id) const;

  std::unique_ptr<BudgetShard[]> shards_;
  size_t shard_count_ = 0;
  std::unique_ptr<SessionUsage[]> usage_;
  size_t usage_count_ = 0;
  int64_t limit_[kBudgetKinds] = {INT64_MAX, INT64_MAX};
  std::function<void()> wake_;

  // Guards victims_ and pending_; taken only when a budget is full, by a
  // thread that may hold one slot lock, and never while taking another.
  std::mutex mutex_;
  std::vector<BudgetVictim> victims_;
  int64_t pending_[kBudgetKinds] = {};  // what the victims will free, by budget
  RateLimit log_gate_[kBudgetKinds] = {RateLimit(3, 10000), RateLimit(3, 10000)};
};
