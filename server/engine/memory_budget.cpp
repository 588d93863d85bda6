#include "server/engine/memory_budget.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"

void MemoryBudget::Reset(size_t shards, size_t slots) {
  shard_count_ = std::max<size_t>(shards, 1);
  shards_ = std::make_unique<BudgetShard[]>(shard_count_);
  usage_count_ = slots;
  usage_ = std::make_unique<SessionUsage[]>(slots);
  std::lock_guard<std::mutex> guard(mutex_);
  victims_.clear();
}

void MemoryBudget::SetLimit(BudgetKind kind, int64_t bytes) {
  const int k = static_cast<int>(kind);
  limit_[k] = bytes;
  pool_[k] = bytes;
  admin_room_[k] = 0;
}

int64_t MemoryBudget::ClassLimit(BudgetKind kind, BudgetClass klass) const {
  const int k = static_cast<int>(kind);
  return klass == BudgetClass::kAdmin ? limit_[k] : limit_[k] - admin_room_[k];
}

int64_t MemoryBudget::Total(BudgetKind kind) const {
  int64_t total = 0;
  for (size_t i = 0; i < shard_count_; ++i) {
    total += shards_[i].held[static_cast<int>(kind)].load(std::memory_order_relaxed);
  }
  return total;
}

int64_t MemoryBudget::PoolTotal(BudgetKind kind) const {
  int64_t total = 0;
  for (size_t i = 0; i < shard_count_; ++i) {
    total += shards_[i].pool_held[static_cast<int>(kind)].load(std::memory_order_relaxed);
  }
  return total;
}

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
      const int64_t frees = kind == BudgetKind::kRecv ? u.recv_held.load(std::memory_order_relaxed)
                                                      : u.send_held.load(std::memory_order_relaxed);
      coming.all += frees;
      if (IsPoolClass(static_cast<BudgetClass>(u.klass.load(std::memory_order_relaxed)))) coming.pool += frees;
    }
    ++it;
  }
  return coming;
}

std::vector<MemoryBudget::Candidate> MemoryBudget::Candidates(BudgetKind kind, BudgetClass klass,
                                                              const SessionUsage* asker,
                                                              int64_t asker_after) const {
  const int32_t asker_rank = static_cast<int32_t>(klass);
  // What each account holds over all its sessions.
  std::unordered_map<int64_t, int64_t> by_owner;
  for (size_t i = 0; i < usage_count_; ++i) {
    const SessionUsage& u = usage_[i];
    const int64_t owner = u.owner.load(std::memory_order_relaxed);
    if (owner == 0 || u.conn_id.load(std::memory_order_acquire) == 0) continue;
    by_owner[owner] += kind == BudgetKind::kRecv ? u.recv_unfinished.load(std::memory_order_relaxed)
                                                 : u.send_held.load(std::memory_order_relaxed);
  }
  const int64_t asker_owner = asker != nullptr ? asker->owner.load(std::memory_order_relaxed) : 0;
  if (asker_owner != 0) {
    // The asker's account after the growth: its other sessions count with it.
    const int64_t asker_now = kind == BudgetKind::kRecv ? asker->recv_unfinished.load(std::memory_order_relaxed)
                                                        : asker->send_held.load(std::memory_order_relaxed);
    asker_after += by_owner[asker_owner] - asker_now;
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
    Candidate c{static_cast<uint32_t>(i), rank, u.socket.load(std::memory_order_relaxed), id, 0, 0, 0, 0};
    if (kind == BudgetKind::kRecv) {
      c.measure = u.recv_unfinished.load(std::memory_order_relaxed);
      c.frees = u.recv_held.load(std::memory_order_relaxed);
      c.progress_ms = u.recv_progress_ms.load(std::memory_order_relaxed);
    } else {
      c.measure = u.send_held.load(std::memory_order_relaxed);
      c.frees = c.measure;
    }
    // Another session took the slot meanwhile: its figures may be mixed.
    if (u.conn_id.load(std::memory_order_acquire) != id) continue;
    if (const int64_t owner = u.owner.load(std::memory_order_relaxed); owner != 0) {
      c.own = c.measure;
      c.measure = by_owner[owner];
    }
    // A less trusted session goes for whatever it holds; one of the asker's
    // own class only when it holds more than the asker will.
    const bool eligible = rank < asker_rank ? c.frees > 0 : c.measure > asker_after;
    if (eligible && !IsVictim(c.socket, c.conn_id)) found.push_back(c);
  }
  if (kind == BudgetKind::kSend) {
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.measure != b.measure) return a.measure > b.measure;
      return a.own > b.own;
    });
  } else {
    // Among unfinished packets of about one size (the same power of two),
    // the one that went longest without progress goes first: a client still
    // sending its upload is spared over one that trickles.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      const int class_a = std::bit_width(static_cast<uint64_t>(a.measure));
      const int class_b = std::bit_width(static_cast<uint64_t>(b.measure));
      if (class_a != class_b) return class_a > class_b;
      if (a.progress_ms != b.progress_ms) return a.progress_ms < b.progress_ms;
      return a.frees > b.frees;
    });
  }
  return found;
}

bool MemoryBudget::Admit(BudgetKind kind, BudgetClass klass, const SessionUsage* asker, int64_t asker_after,
                         int64_t delta, Refusal* why) {
  const int k = static_cast<int>(kind);
  const bool in_pool = IsPoolClass(klass);
  const int64_t limit = ClassLimit(kind, klass);
  if (Total(kind) + delta <= limit && (!in_pool || PoolTotal(kind) + delta <= pool_[k])) return true;
  bool chose = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Read again under the lock, with what the chosen sessions still alive
    // will free: one ended meanwhile has left the totals and the victims
    // both, and counts for the asker once.
    const int64_t total = Total(kind);
    const int64_t pool_total = in_pool ? PoolTotal(kind) : 0;
    const Coming coming = PendingLocked(kind);
    const int64_t over = total + delta - limit - coming.all;
    const int64_t pool_over = in_pool ? pool_total + delta - pool_[k] - coming.pool : 0;
    if (over <= 0 && pool_over <= 0) return true;
    std::vector<Candidate> found = Candidates(kind, klass, asker, asker_after);
    size_t take = 0;
    int64_t freed = 0, pool_freed = 0;
    while (take < found.size() && (freed < over || pool_freed < pool_over)) {
      const Candidate& c = found[take++];
      const int64_t frees = std::max<int64_t>(c.frees, 1);
      freed += frees;
      if (IsPoolClass(static_cast<BudgetClass>(c.rank))) pool_freed += frees;
    }
    if (freed < over || pool_freed < pool_over) {
      if (why != nullptr) {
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
      if (kind == BudgetKind::kSend) {
        usage_[found[i].slot].send_hold.store(true, std::memory_order_relaxed);
        if (LogAllowed(kind)) {
          PrintLog(1, "DsCommu::MemoryBudget,the send budget of all sessions is full, over %lld bytes: held back the session holding the most of the least trusted class,fd=%d,held %lld bytes,class=%d",
                   static_cast<long long>(limit), found[i].socket, static_cast<long long>(found[i].frees),
                   static_cast<int>(found[i].rank));
        }
      }
    }
    chose = take > 0 && kind == BudgetKind::kRecv;
  }
  if (chose && wake_) wake_();
  return true;
}

std::vector<BudgetVictim> MemoryBudget::Victims() {
  std::lock_guard<std::mutex> guard(mutex_);
  return victims_;
}

bool MemoryBudget::HasRoom(BudgetKind kind, BudgetClass klass) const {
  if (Total(kind) > ClassLimit(kind, klass)) return false;
  return !IsPoolClass(klass) || PoolTotal(kind) <= pool_[static_cast<int>(kind)];
}

void MemoryBudget::LetGo(int32_t socket, int32_t conn_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(victims_, [&](const BudgetVictim& v) {
    if (v.socket != socket || v.conn_id != conn_id || v.kind != BudgetKind::kSend) return false;
    usage_[v.slot].send_hold.store(false, std::memory_order_relaxed);
    return true;
  });
}

bool MemoryBudget::LogAllowed(BudgetKind kind) {
  uint32_t held_back = 0;
  const bool allowed = log_gate_[static_cast<int>(kind)].Allow(MonotonicMs(), &held_back);
  if (held_back > 0) PrintLog(1, "MemoryBudget,%u more lines of the %s budget held back", held_back, Name(kind));
  return allowed;
}

void MemoryBudget::VictimEnded(const BudgetVictim& victim) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = std::find_if(victims_.begin(), victims_.end(), [&](const BudgetVictim& v) {
    return v.socket == victim.socket && v.conn_id == victim.conn_id && v.kind == victim.kind;
  });
  if (it != victims_.end()) victims_.erase(it);
}
