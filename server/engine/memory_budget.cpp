#include "server/engine/memory_budget.h"

#include <algorithm>
#include <bit>

#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"

void MemoryBudget::Reset(size_t shards, size_t slots) {
  shard_count_ = std::max<size_t>(shards, 1);
  shards_ = std::make_unique<BudgetShard[]>(shard_count_);
  usage_count_ = slots;
  usage_ = std::make_unique<SessionUsage[]>(slots);
  std::lock_guard<std::mutex> guard(mutex_);
  victims_.clear();
  std::fill(std::begin(pending_), std::end(pending_), 0);
}

int64_t MemoryBudget::Total(BudgetKind kind) const {
  int64_t total = 0;
  for (size_t i = 0; i < shard_count_; ++i) {
    total += shards_[i].held[static_cast<int>(kind)].load(std::memory_order_relaxed);
  }
  return total;
}

bool MemoryBudget::IsVictim(int32_t socket, int32_t conn_id) const {
  return std::any_of(victims_.begin(), victims_.end(),
                     [&](const BudgetVictim& v) { return v.socket == socket && v.conn_id == conn_id; });
}

std::vector<MemoryBudget::Candidate> MemoryBudget::Candidates(BudgetKind kind, const SessionUsage* asker,
                                                              int64_t asker_after) const {
  std::vector<Candidate> found;
  for (size_t i = 0; i < usage_count_; ++i) {
    const SessionUsage& u = usage_[i];
    if (&u == asker) continue;
    const int32_t id = u.conn_id.load(std::memory_order_acquire);
    if (id == 0) continue;
    Candidate c{u.socket.load(std::memory_order_relaxed), id, 0, 0, 0};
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
    if (c.measure > asker_after && !IsVictim(c.socket, c.conn_id)) found.push_back(c);
  }
  if (kind == BudgetKind::kSend) {
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.measure > b.measure; });
  } else {
    // Among unfinished packets of about one size (the same power of two),
    // the one that went longest without progress goes first: a client still
    // sending its upload is spared over one that trickles.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      const int class_a = std::bit_width(static_cast<uint64_t>(a.measure));
      const int class_b = std::bit_width(static_cast<uint64_t>(b.measure));
      if (class_a != class_b) return class_a > class_b;
      return a.progress_ms < b.progress_ms;
    });
  }
  return found;
}

bool MemoryBudget::Admit(BudgetKind kind, const SessionUsage* asker, int64_t asker_after, int64_t delta,
                         int64_t* total) {
  const int k = static_cast<int>(kind);
  *total = Total(kind);
  if (*total + delta <= limit_[k]) return true;
  bool chose = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Read again under the lock: a session ended for the budget meanwhile has
    // left both the total and the pending bytes, and an older total still
    // holding its bytes would make the asker give way for them.
    *total = Total(kind);
    int64_t over = *total + delta - limit_[k] - pending_[k];
    if (over <= 0) return true;
    std::vector<Candidate> found = Candidates(kind, asker, asker_after);
    size_t take = 0;
    int64_t freed = 0;
    while (take < found.size() && freed < over) freed += std::max<int64_t>(found[take++].frees, 1);
    if (freed < over) return false;
    for (size_t i = 0; i < take; ++i) {
      victims_.push_back({found[i].socket, found[i].conn_id, kind, found[i].frees});
      pending_[k] += found[i].frees;
    }
    chose = take > 0;
  }
  if (chose && wake_) wake_();
  return true;
}

std::vector<BudgetVictim> MemoryBudget::Victims() {
  std::lock_guard<std::mutex> guard(mutex_);
  return victims_;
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
  if (it == victims_.end()) return;
  pending_[static_cast<int>(it->kind)] -= it->held;
  victims_.erase(it);
}
