// MemoryBudget: what the sessions of both doors hold together, in two
// budgets: bytes received and not yet dealt, and answers not yet sent.
//
// Each deal loop counts what the sessions it serves take and free in a shard
// of counters on a cache line of its own, which no other thread writes: a
// packet costs no locked instruction and touches no line another loop
// writes. Every other thread counts in one shared shard. The shards are
// summed only when a session that already holds more than a little asks for
// more.
//
// Send budget: when a growth would pass it, less trusted sessions, and those
// of the asker's class holding more than it, give way, the largest first;
// when none may, the asker itself gives way. Giving way holds a session back
// (it reads and deals nothing more until its answers drain and the budget
// has room again). A client that holds little never gives way for the ones
// that hold much.
//
// Receive budget: nobody is ended for a growth. A packet (or a web frame) is
// admitted whole, once, as a reservation counted at once; one the budget
// cannot take waits: its session keeps what it had already read (one read
// step, or one piece the web library hands over, counted without asking),
// reads no more, and is let go on by the manager in the order the sessions
// began waiting, the more trusted class first, once its reservation fits.
// So what all sessions hold stays within the budget plus, for each session
// waiting, what it read when it was held. A waiting session never jumps
// ahead of one of its class or a more trusted one.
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

// Who a session is, least trusted first.
enum class BudgetClass : int32_t { kNotLoggedIn = 0, kAnonymous = 1, kUser = 2, kAdmin = 3 };
// The classes that share the small pool.
inline bool IsPoolClass(BudgetClass c) { return c <= BudgetClass::kAnonymous; }

// What one session holds, published where the choice of whom to end can read
// it without the session's lock. One entry per client slot; written by
// whoever holds that slot's lock, read by anyone. On a cache line of its own:
// neighbouring slots belong to other deal loops.
struct alignas(64) SessionUsage {
  std::atomic<int32_t> socket{0};
  std::atomic<int32_t> conn_id{0};              // 0 while no session publishes here
  std::atomic<int64_t> recv_held{0};            // all its receive memory: what ending it frees
  std::atomic<int64_t> recv_unfinished{0};      // the part held by a packet or message not yet whole
  std::atomic<uint64_t> recv_progress_ms{0};    // when that packet last made progress
  std::atomic<int64_t> send_held{0};            // its unsent answers
  std::atomic<int32_t> klass{0};                // its BudgetClass
  std::atomic<int64_t> owner{0};                // the account it is logged in as; 0 when none
  // Set by another session's growth that the send budget could not hold:
  // this one is held back until its answers drain. Cleared by the session.
  std::atomic<bool> send_hold{false};
  // Since when it waits for room in the receive budget; 0 when it does not.
  std::atomic<uint64_t> recv_wait_since_ms{0};
};

// A session waiting for room in the receive budget.
struct RecvWaiter {
  SessionUsage* usage = nullptr;
  int32_t socket = 0;
  int32_t conn_id = 0;
  int32_t rank = 0;         // its BudgetClass
  uint64_t since_ms = 0;    // when it began waiting
  int64_t forced = 0;       // what it read, counted without asking, when it was held
  int64_t ask = 0;          // the reservation it waits for
};

// What the receive budget says to an ask.
enum class RecvAdmit { kAdmitted, kWait, kNever };

// One deal loop's counters (or the shared ones of the other threads): what
// the sessions took and freed through it. One shard may go below zero (a
// session read by its loop and ended by another thread); their sum does not.
struct alignas(64) BudgetShard {
  std::atomic<int64_t> held[kBudgetKinds] = {};
  std::atomic<int64_t> pool_held[kBudgetKinds] = {};  // the part held by the pool's classes
};

// A session chosen to give way to the send budget, until it is let go on.
struct BudgetVictim {
  uint32_t slot = 0;  // its usage entry
  int32_t socket = 0;
  int32_t conn_id = 0;
  BudgetKind kind = BudgetKind::kRecv;
  int64_t held = 0;  // what ending it frees in that budget, as published when chosen
};

class MemoryBudget {
 public:
  // Made while the engine is stopped and no session exists: one shard per
  // deal loop (and the shared one), one usage entry per client slot.
  void Reset(size_t loops, size_t slots);
  // The budget of all sessions; the pool is all of it and the
  // administrators' room nothing until set after it.
  void SetLimit(BudgetKind kind, int64_t bytes);
  void SetPool(BudgetKind kind, int64_t bytes) { pool_[static_cast<int>(kind)] = bytes; }
  void SetAdminRoom(BudgetKind kind, int64_t bytes) { admin_room_[static_cast<int>(kind)] = bytes; }
  int64_t Limit(BudgetKind kind) const { return limit_[static_cast<int>(kind)]; }
  int64_t Pool(BudgetKind kind) const { return pool_[static_cast<int>(kind)]; }
  int64_t AdminRoom(BudgetKind kind) const { return admin_room_[static_cast<int>(kind)]; }
  // What a session of klass may make all sessions hold together.
  int64_t ClassLimit(BudgetKind kind, BudgetClass klass) const;
  // Called (from any thread, with a slot locked) when room may have come
  // for the sessions waiting for the receive budget.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }
  void Wake() {
    if (wake_) wake_();
  }

  // Marks the calling thread as deal loop `loop`, the only writer of that
  // loop's shard, for the guard's lifetime.
  class [[nodiscard]] LoopShard {
   public:
    LoopShard(MemoryBudget& budget, size_t loop);
    ~LoopShard();
    LoopShard(const LoopShard&) = delete;
    LoopShard& operator=(const LoopShard&) = delete;
  };
  // Counts a change of what sessions hold in kind: held in all of it, pool
  // in the pool's part. In the calling loop's own shard, else in the shared one.
  void Count(BudgetKind kind, int64_t held, int64_t pool) {
    const int k = static_cast<int>(kind);
    if (t_loop_budget_ == this) {
      // This thread is the shard's only writer.
      BudgetShard* own = t_loop_shard_;
      if (held != 0) own->held[k].store(own->held[k].load(std::memory_order_relaxed) + held, std::memory_order_relaxed);
      if (pool != 0) {
        own->pool_held[k].store(own->pool_held[k].load(std::memory_order_relaxed) + pool, std::memory_order_relaxed);
      }
      return;
    }
    if (shards_ == nullptr) return;
    BudgetShard& shared = shards_[shard_count_];
    if (held != 0) shared.held[k].fetch_add(held, std::memory_order_relaxed);
    if (pool != 0) shared.pool_held[k].fetch_add(pool, std::memory_order_relaxed);
  }
  SessionUsage* UsageAt(uint32_t slot) { return slot < usage_count_ ? &usage_[slot] : nullptr; }
  // The sum of the shards: of all sessions, and of the pool's classes.
  int64_t Total(BudgetKind kind) const;
  int64_t PoolTotal(BudgetKind kind) const;

  // Why Admit refused: what was held where the asker could not grow, and
  // that place's limit.
  struct Refusal {
    int64_t held = 0;
    int64_t limit = 0;
    bool pool = false;  // the pool, not the budget of all sessions
  };
  // Whether a session of klass may grow its unsent answers by delta, to
  // asker_after. The measure of a session logged in is what all sessions of
  // its account hold, so one account on many connections weighs as one.
  // True when there is room, or when sessions were chosen to give way for
  // it; false when too few may be held back for it and it must give way
  // itself (*why says where).
  bool Admit(BudgetKind kind, BudgetClass klass, const SessionUsage* asker, int64_t asker_after, int64_t delta,
             Refusal* why);

  // Whether a session of klass may take delta more of the receive budget
  // (asker: its usage entry; waiting: it is one of the waiting sessions,
  // asking for its reservation). kWait when the room is not there now, or
  // when a session of its class or a more trusted one waits before it;
  // kNever when its hold would pass what its class may hold even alone.
  // Admitted, a waiting session waits no longer, and delta is counted at
  // once. What the waiting sessions were counted without asking is not held
  // against the others.
  RecvAdmit AdmitRecv(BudgetClass klass, SessionUsage* asker, int64_t delta, bool waiting, Refusal* why);
  // The session at usage waits for the receive budget from now_ms.
  void WaitForRecv(const RecvWaiter& waiter);
  // A waiting session asks more: its reading and an opened packet's room
  // wait as one.
  void RaiseRecvWait(const SessionUsage* usage, int32_t conn_id, int64_t more);
  // It waits no longer (it ended, or its packet completed meanwhile).
  void StopWaitingForRecv(const SessionUsage* usage, int32_t conn_id);
  // The waiting sessions, in the order they go on: the more trusted class
  // first, then the one waiting longest.
  std::vector<RecvWaiter> RecvWaiters();
  // Whether any session waits for the receive budget; cheap.
  bool RecvWaiting() const { return recv_waiting_.load(std::memory_order_relaxed) > 0; }
  // Whether the first waiting session's reservation fits now.
  bool FirstRecvWaiterFits();

  // Held while a session that holds memory leaves the usage entries and the
  // shards, so a choice of whom to end sees it either whole or gone: never
  // gone from the sessions that will free room while still in the totals.
  [[nodiscard]] std::unique_lock<std::mutex> LockChoice() { return std::unique_lock<std::mutex>(mutex_); }

  // The sessions chosen for the send budget and not yet let go on.
  std::vector<BudgetVictim> Victims();
  // Whether a session of klass may go on growing in kind: all sessions, and
  // the pool for its classes, hold no more than their limits.
  bool HasRoom(BudgetKind kind, BudgetClass klass) const;
  // A session held back for the send budget goes on: it is no longer
  // counted as room to come.
  void LetGo(int32_t socket, int32_t conn_id);
  // True when a line about kind biting may be written now: a few every ten
  // seconds, a count of the lines held back written first.
  bool LogAllowed(BudgetKind kind);
  static const char* Name(BudgetKind kind) { return kind == BudgetKind::kRecv ? "receive" : "send"; }

 private:
  struct Candidate {
    uint32_t slot;
    int32_t rank;          // its class
    int32_t socket;
    int32_t conn_id;
    int64_t measure;       // what it (or its account) holds in the budget's measure
    int64_t own;           // what it holds itself, when measure is its account's
    int64_t frees;         // what holding it back frees
  };
  // The sessions other than asker that may be held back for it and are not
  // chosen yet, the first to go first. mutex_ held.
  std::vector<Candidate> Candidates(BudgetClass klass, const SessionUsage* asker, int64_t asker_after) const;
  // Whether delta more fits the receive budget for a session of klass, the
  // waiting sessions' forced bytes but waiter's own set aside. mutex_ held.
  RecvAdmit RecvFitsLocked(BudgetClass klass, const SessionUsage* asker, int64_t delta, const RecvWaiter* waiter,
                           Refusal* why) const;
  bool IsVictim(int32_t socket, int32_t conn_id) const;
  // What the chosen sessions still alive will free in kind: in all, and in
  // the pool. Those that ended meanwhile (their memory already left the
  // totals) are forgotten, so they are never counted twice. mutex_ held.
  struct Coming {
    int64_t all = 0;
    int64_t pool = 0;
  };
  Coming PendingLocked(BudgetKind kind);

  std::unique_ptr<BudgetShard[]> shards_;  // the loops' shards, then the shared one
  size_t shard_count_ = 0;                 // the loops' shards
  // The budget and shard the calling thread writes alone (a deal loop's), or null.
  static thread_local const MemoryBudget* t_loop_budget_;
  static thread_local BudgetShard* t_loop_shard_;
  std::unique_ptr<SessionUsage[]> usage_;
  size_t usage_count_ = 0;
  int64_t limit_[kBudgetKinds] = {INT64_MAX, INT64_MAX};
  int64_t pool_[kBudgetKinds] = {INT64_MAX, INT64_MAX};
  int64_t admin_room_[kBudgetKinds] = {};
  std::function<void()> wake_;

  // Guards victims_ and recv_waiters_ and keeps a session's leaving whole to
  // the choice of whom to hold back; taken when a budget is full and when a
  // session holding memory ends, by a thread that may hold one slot lock,
  // and never while taking another.
  std::mutex mutex_;
  std::vector<BudgetVictim> victims_;
  std::vector<RecvWaiter> recv_waiters_;  // in the order they go on
  std::atomic<int32_t> recv_waiting_{0};  // recv_waiters_.size(), read without mutex_
  RateLimit log_gate_[kBudgetKinds] = {RateLimit(3, 10000), RateLimit(3, 10000)};
};
