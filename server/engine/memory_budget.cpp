/*
 * Decides whether sessions may hold more memory, for two budgets reckoned from per-thread counters
 * that are summed on demand. Send growth goes through Admit, which passes without the lock when
 * the sums leave room; otherwise, under mutex_, it picks victims and flags them as held back until
 * LetGo. Receive growth goes through AdmitRecv, which under the same mutex either counts the
 * reservation or answers kWait, for a session that can queue through WaitForRecv and ask again.
 * Reset comes first, as it makes the shards and usage entries the other methods read.
 */
#include "server/engine/memory_budget.h"

#include <algorithm>
#include <unordered_map>

#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"

// Count compares this pointer with its own object, so a thread that is a loop of one budget never
// writes that loop's shard on behalf of another budget.
thread_local const MemoryBudget* MemoryBudget::t_loop_budget_ = nullptr;
thread_local BudgetShard* MemoryBudget::t_loop_shard_ = nullptr;

// With 4 loops there are 5 shards, and index 4 is the shared one. The arrays are replaced outside
// mutex_, so no other thread may be using the budget meanwhile.
void MemoryBudget::Reset(size_t loops, size_t slots) {
  shard_count_ = loops;
  shards_ = std::make_unique<BudgetShard[]>(shard_count_ + 1);
  usage_count_ = slots;
  usage_ = std::make_unique<SessionUsage[]>(slots);
  std::lock_guard<std::mutex> guard(mutex_);
  // Both lists refer to the old usage entries, victims by slot number and waiters by raw pointer,
  // so neither may outlive them.
  victims_.clear();
  recv_waiters_.clear();
  recv_waiting_.store(0, std::memory_order_relaxed);
}

void MemoryBudget::SetLimit(BudgetKind kind, int64_t bytes) {
  const int k = static_cast<int>(kind);
  limit_[k] = bytes;
  pool_[k] = bytes;
  admin_room_[k] = 0;
}

// With a limit of 100 and an administrators' room of 10, the other classes stop at 90 and an
// administrator at 100.
int64_t MemoryBudget::ClassLimit(BudgetKind kind, BudgetClass klass) const {
  const int k = static_cast<int>(kind);
  return klass == BudgetClass::kAdmin ? limit_[k] : limit_[k] - admin_room_[k];
}

MemoryBudget::LoopShard::LoopShard(MemoryBudget& budget, size_t loop) {
  // An index past the loops leaves the thread unmarked, and its counts go to the shared shard.
  if (loop >= budget.shard_count_) return;
  t_loop_budget_ = &budget;
  t_loop_shard_ = &budget.shards_[loop];
}

// Clears the marks whatever they were before, so a thread holds one such guard at a time.
MemoryBudget::LoopShard::~LoopShard() {
  t_loop_budget_ = nullptr;
  t_loop_shard_ = nullptr;
}

// A single shard means little by itself: if a loop counted 700 and another thread freed 500 of it,
// the loop's shard reads 700, the shared one -500, and the sum is 200. The loads are relaxed and
// taken one by one, so without mutex_ the result is an estimate while others count.
int64_t MemoryBudget::Total(BudgetKind kind) const {
  int64_t total = 0;
  if (shards_ == nullptr) return 0;
  for (size_t i = 0; i <= shard_count_; ++i) {
    total += shards_[i].held[static_cast<int>(kind)].load(std::memory_order_relaxed);
  }
  return total;
}

int64_t MemoryBudget::PoolTotal(BudgetKind kind) const {
  int64_t total = 0;
  if (shards_ == nullptr) return 0;
  for (size_t i = 0; i <= shard_count_; ++i) {
    total += shards_[i].pool_held[static_cast<int>(kind)].load(std::memory_order_relaxed);
  }
  return total;
}

// Matches both numbers, as a socket number may be reused by a newer session. Reads victims_, so
// the caller holds mutex_.
bool MemoryBudget::IsVictim(int32_t socket, int32_t conn_id) const {
  return std::any_of(victims_.begin(), victims_.end(),
                     [&](const BudgetVictim& v) { return v.socket == socket && v.conn_id == conn_id; });
}

MemoryBudget::Coming MemoryBudget::PendingLocked(BudgetKind kind) {
  Coming coming;
  for (auto it = victims_.begin(); it != victims_.end();) {
    const SessionUsage& u = usage_[it->slot];
    // A session leaves its entry and the shards under mutex_: a victim
    // found gone is no longer in the totals either.
    if (u.conn_id.load(std::memory_order_acquire) != it->conn_id) {
      it = victims_.erase(it);
      continue;
    }
    if (it->kind == kind) {
      // The live figure, not the one stored when chosen: as a victim drains, the total falls and
      // so must the room still to come. If it held 30 and has sent 20, only 10 more are expected.
      const int64_t frees = kind == BudgetKind::kRecv ? u.recv_held.load(std::memory_order_relaxed)
                                                      : u.send_held.load(std::memory_order_relaxed);
      coming.all += frees;
      if (IsPoolClass(static_cast<BudgetClass>(u.klass.load(std::memory_order_relaxed)))) coming.pool += frees;
    }
    ++it;
  }
  return coming;
}

std::vector<MemoryBudget::Candidate> MemoryBudget::Candidates(BudgetClass klass, const SessionUsage* asker,
                                                              int64_t asker_after) const {
  // Two passes over the slots: the account sums must be complete before the first candidate is
  // measured against them.
  const int32_t asker_rank = static_cast<int32_t>(klass);
  // What each account holds over all its sessions.
  std::unordered_map<int64_t, int64_t> by_owner;
  for (size_t i = 0; i < usage_count_; ++i) {
    const SessionUsage& u = usage_[i];
    const int64_t owner = u.owner.load(std::memory_order_relaxed);
    if (owner == 0 || u.conn_id.load(std::memory_order_acquire) == 0) continue;
    by_owner[owner] += u.send_held.load(std::memory_order_relaxed);
  }
  const int64_t asker_owner = asker != nullptr ? asker->owner.load(std::memory_order_relaxed) : 0;
  // If the asker grows from 40 to 50 and its account's other sessions hold 30, by_owner is 70 and
  // asker_after becomes 50 + 70 - 40 = 80. Those other sessions measure 70, so in the same class
  // they do not give way to their own account.
  if (asker_owner != 0) {
    // The asker's account after the growth: its other sessions count with it.
    asker_after += by_owner[asker_owner] - asker->send_held.load(std::memory_order_relaxed);
  }
  std::vector<Candidate> found;
  for (size_t i = 0; i < usage_count_; ++i) {
    const SessionUsage& u = usage_[i];
    if (&u == asker) continue;
    const int32_t id = u.conn_id.load(std::memory_order_acquire);
    if (id == 0) continue;
    const int32_t rank = u.klass.load(std::memory_order_relaxed);
    // Never a session of a more trusted class than the asker's.
    if (rank > asker_rank) continue;
    Candidate c{static_cast<uint32_t>(i), rank, u.socket.load(std::memory_order_relaxed), id, 0, 0, 0};
    c.measure = u.send_held.load(std::memory_order_relaxed);
    c.frees = c.measure;
    // Another session took the slot meanwhile: its figures may be mixed.
    if (u.conn_id.load(std::memory_order_acquire) != id) continue;
    // The account's sum decides who goes, but frees stays the session's own: three sessions of 20
    // each measure 60, and holding one back yields 20.
    if (const int64_t owner = u.owner.load(std::memory_order_relaxed); owner != 0) {
      c.own = c.measure;
      c.measure = by_owner[owner];
    }
    // A less trusted session goes for whatever it holds; one of the asker's
    // own class only when it holds more than the asker will.
    const bool eligible = rank < asker_rank ? c.frees > 0 : c.measure > asker_after;
    // A session already chosen is left out, since PendingLocked has counted its bytes as room to
    // come.
    if (eligible && !IsVictim(c.socket, c.conn_id)) found.push_back(c);
  }
  // Class outweighs size: an anonymous session holding 10 goes before a user holding 500. Sessions
  // of one account tie on measure, so own puts the largest of them first.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.measure != b.measure) return a.measure > b.measure;
    return a.own > b.own;
  });
  return found;
}

// A true answer counts nothing by itself; the growth enters the totals through Count.
bool MemoryBudget::Admit(BudgetKind kind, BudgetClass klass, const SessionUsage* asker, int64_t asker_after,
                         int64_t delta, Refusal* why) {
  const int k = static_cast<int>(kind);
  const bool in_pool = IsPoolClass(klass);
  const int64_t limit = ClassLimit(kind, klass);
  if (Total(kind) + delta <= limit && (!in_pool || PoolTotal(kind) + delta <= pool_[k])) return true;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Read again under the lock, with what the chosen sessions still alive
    // will free: one ended meanwhile has left the totals and the victims
    // both, and counts for the asker once.
    const int64_t total = Total(kind);
    const int64_t pool_total = in_pool ? PoolTotal(kind) : 0;
    const Coming coming = PendingLocked(kind);
    // With a limit of 1000, a total of 990 and a delta of 20, 10 bytes are missing; if earlier
    // victims will still free 15, the result is -5 and nobody new is chosen.
    const int64_t over = total + delta - limit - coming.all;
    const int64_t pool_over = in_pool ? pool_total + delta - pool_[k] - coming.pool : 0;
    if (over <= 0 && pool_over <= 0) return true;
    std::vector<Candidate> found = Candidates(klass, asker, asker_after);
    size_t take = 0;
    int64_t freed = 0, pool_freed = 0;
    while (take < found.size() && (freed < over || pool_freed < pool_over)) {
      const Candidate& c = found[take++];
      const int64_t frees = std::max<int64_t>(c.frees, 1);
      freed += frees;
      // Candidates never rank above the asker, so for an asker of the pool each one taken covers
      // both shortages. For the other classes pool_over is 0 and this sum does not matter.
      if (IsPoolClass(static_cast<BudgetClass>(c.rank))) pool_freed += frees;
    }
    // Checked before anyone is marked: if all candidates together cannot cover the shortage, the
    // asker is refused and no session is held back in vain.
    if (freed < over || pool_freed < pool_over) {
      if (why != nullptr) {
        // When both are short, the pool is the one reported.
        why->pool = pool_freed < pool_over;
        why->held = why->pool ? pool_total : total;
        why->limit = why->pool ? pool_[k] : limit;
      }
      return false;
    }
    for (size_t i = 0; i < take; ++i) {
      victims_.push_back({found[i].slot, found[i].socket, found[i].conn_id, kind, found[i].frees});
      // Unsent answers drain as their client reads: the session is held
      // back, not ended, and its room comes as it drains.
      usage_[found[i].slot].send_hold.store(true, std::memory_order_relaxed);
      if (LogAllowed(kind)) {
        PrintLog(1, "DsCommu::MemoryBudget,the send budget of all sessions is full, over %lld bytes: held back the session holding the most of the least trusted class,fd=%d,held %lld bytes,class=%d",
                 static_cast<long long>(limit), found[i].socket, static_cast<long long>(found[i].frees),
                 static_cast<int>(found[i].rank));
      }
    }
  }
  return true;
}

RecvAdmit MemoryBudget::RecvFitsLocked(BudgetClass klass, const SessionUsage* asker, int64_t delta,
                                                     const RecvWaiter* waiter, Refusal* why) const {
  constexpr int k = static_cast<int>(BudgetKind::kRecv);
  const bool in_pool = IsPoolClass(klass);
  const int64_t limit = ClassLimit(BudgetKind::kRecv, klass);
  // A packet larger than its class may hold would wait for ever.
  const int64_t own_after = (asker != nullptr ? asker->recv_held.load(std::memory_order_relaxed) : 0) + delta;
  // With a class limit of 1000, a session holding 300 that asks for 800 would reach 1100 even with
  // everyone else gone, so it gets kNever instead of a place in the queue.
  if (own_after > limit || (in_pool && own_after > pool_[k])) {
    if (why != nullptr) *why = {own_after, in_pool && own_after > pool_[k] ? pool_[k] : limit, in_pool && own_after > pool_[k]};
    return RecvAdmit::kNever;
  }
  // What the waiting sessions read when they were held is outside the
  // budget's reckoning (the bound names it apart); the asker's own joins its
  // hold once admitted.
  int64_t forced = 0, pool_forced = 0;
  // If the total is 120 and the other waiters were forced to 25, the asker is judged against 95:
  // under a limit of 100 an ask of 5 fits and one of 6 waits. The waiter is recognised by address,
  // so it must point into recv_waiters_ itself, not at a copy.
  for (const RecvWaiter& w : recv_waiters_) {
    if (&w == waiter) continue;
    forced += w.forced;
    if (IsPoolClass(static_cast<BudgetClass>(w.rank))) pool_forced += w.forced;
  }
  const int64_t total = Total(BudgetKind::kRecv) - forced;
  if (total + delta > limit) {
    if (why != nullptr) *why = {total, limit, false};
    return RecvAdmit::kWait;
  }
  if (in_pool) {
    const int64_t pool_total = PoolTotal(BudgetKind::kRecv) - pool_forced;
    if (pool_total + delta > pool_[k]) {
      if (why != nullptr) *why = {pool_total, pool_[k], true};
      return RecvAdmit::kWait;
    }
  }
  return RecvAdmit::kAdmitted;
}

RecvAdmit MemoryBudget::AdmitRecv(BudgetClass klass, SessionUsage* asker, int64_t delta, bool waiting,
                                  Refusal* why) {
  // Decided and counted under the lock: two sessions asking at once for
  // whole packets never both take the same room.
  std::lock_guard<std::mutex> guard(mutex_);
  const int32_t rank = static_cast<int32_t>(klass);
  const RecvWaiter* self = nullptr;
  // The list runs from the highest rank down, so a newcomer is stopped by a waiter of its own or a
  // higher class and passes those below: an administrator goes ahead of a waiting user, a second
  // user does not.
  for (const RecvWaiter& w : recv_waiters_) {
    if (waiting && w.usage == asker) {
      self = &w;
      break;
    }
    // Those before it in the order go on first.
    if (w.rank >= rank) {
      if (why != nullptr) *why = {Total(BudgetKind::kRecv), ClassLimit(BudgetKind::kRecv, klass), false};
      return RecvAdmit::kWait;
    }
  }
  const RecvAdmit verdict = RecvFitsLocked(klass, asker, delta, self, why);
  // Counted before the lock is released, so the next asker sees the room as taken; the caller must
  // not count delta again.
  if (verdict == RecvAdmit::kAdmitted) Count(BudgetKind::kRecv, delta, IsPoolClass(klass) ? delta : 0);
  if (verdict == RecvAdmit::kAdmitted && self != nullptr) {
    // self points into the vector and is invalid after the erase, so the verdict is reached first.
    // On kWait or kNever the entry stays in the queue.
    recv_waiters_.erase(recv_waiters_.begin() + (self - recv_waiters_.data()));
    recv_waiting_.store(static_cast<int32_t>(recv_waiters_.size()), std::memory_order_relaxed);
    asker->recv_wait_since_ms.store(0, std::memory_order_relaxed);
  }
  return verdict;
}

// With (rank 2, since 100), (2, 300) and (1, 50) queued, a newcomer (2, 200) lands before (2,
// 300); equal times keep their order of arrival. It does not look for an earlier entry of the same
// session, so queue a session once and enlarge its ask with RaiseRecvWait.
void MemoryBudget::WaitForRecv(const RecvWaiter& waiter) {
  std::lock_guard<std::mutex> guard(mutex_);
  // After those of its class (or a more trusted one) that began before it.
  auto at = std::find_if(recv_waiters_.begin(), recv_waiters_.end(), [&](const RecvWaiter& w) {
    return w.rank < waiter.rank || (w.rank == waiter.rank && w.since_ms > waiter.since_ms);
  });
  recv_waiters_.insert(at, waiter);
  recv_waiting_.store(static_cast<int32_t>(recv_waiters_.size()), std::memory_order_relaxed);
  // At least 1, because 0 in this field means the session is not waiting.
  waiter.usage->recv_wait_since_ms.store(std::max<uint64_t>(waiter.since_ms, 1), std::memory_order_relaxed);
}

// The place in the queue is kept, as since_ms does not change. Without a matching entry nothing
// happens.
void MemoryBudget::RaiseRecvWait(const SessionUsage* usage, int32_t conn_id, int64_t more) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (RecvWaiter& w : recv_waiters_) {
    if (w.usage == usage && w.conn_id == conn_id) w.ask += more;
  }
}

// The usage entry belongs to the slot, not the session, so conn_id must match too; otherwise a
// late call for an ended session could remove its successor's wait.
void MemoryBudget::StopWaitingForRecv(const SessionUsage* usage, int32_t conn_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(recv_waiters_, [&](const RecvWaiter& w) {
    if (w.usage != usage || w.conn_id != conn_id) return false;
    w.usage->recv_wait_since_ms.store(0, std::memory_order_relaxed);
    return true;
  });
  recv_waiting_.store(static_cast<int32_t>(recv_waiters_.size()), std::memory_order_relaxed);
}

// Returns a copy, so the caller can lock slots while going through it without holding mutex_. The
// usage pointers in it are valid until the next Reset.
std::vector<RecvWaiter> MemoryBudget::RecvWaiters() {
  std::lock_guard<std::mutex> guard(mutex_);
  return recv_waiters_;
}

bool MemoryBudget::FirstRecvWaiterFits() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (recv_waiters_.empty()) return true;
  const RecvWaiter& first = recv_waiters_.front();
  // kNever counts as fitting, so that the first waiter is asked again and gets its refusal from
  // AdmitRecv rather than blocking those behind it.
  return RecvFitsLocked(static_cast<BudgetClass>(first.rank), first.usage, first.ask, &first, nullptr) !=
         RecvAdmit::kWait;
}

// The copy may still name sessions that have ended, as those are dropped when PendingLocked next
// runs.
std::vector<BudgetVictim> MemoryBudget::Victims() {
  std::lock_guard<std::mutex> guard(mutex_);
  return victims_;
}

// Exactly full still has room: at a limit of 100, a total of 100 passes and 101 does not. Room
// that victims have yet to free is not credited here, unlike in Admit.
bool MemoryBudget::HasRoom(BudgetKind kind, BudgetClass klass) const {
  if (Total(kind) > ClassLimit(kind, klass)) return false;
  return !IsPoolClass(klass) || PoolTotal(kind) <= pool_[static_cast<int>(kind)];
}

// The flag is cleared together with the entry under mutex_, so Admit may choose the session again
// afterwards. A pair that is not listed changes nothing.
void MemoryBudget::LetGo(int32_t socket, int32_t conn_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(victims_, [&](const BudgetVictim& v) {
    if (v.socket != socket || v.conn_id != conn_id || v.kind != BudgetKind::kSend) return false;
    usage_[v.slot].send_hold.store(false, std::memory_order_relaxed);
    return true;
  });
}

// Each kind has its own gate, so a flood of lines about one budget does not silence the other.
bool MemoryBudget::LogAllowed(BudgetKind kind) {
  uint32_t held_back = 0;
  const bool allowed = log_gate_[static_cast<int>(kind)].Allow(MonotonicMs(), &held_back);
  if (held_back > 0) PrintLog(1, "MemoryBudget,%u more lines of the %s budget held back", held_back, Name(kind));
  return allowed;
}
