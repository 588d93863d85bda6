/*
 * Keeps account of the memory that relay bodies hold. Open lists a ticket, Take books bytes on it
 * or waits on freed_, and Give and Close book them out and wake the waiters. A withdrawn ticket's
 * bytes stay in held_ until its owner returns them; withdrawn_held_ counts that share, so that
 * Take does not withdraw more fetches than it needs. All counters change under lock_, which the
 * private helpers expect to be held.
 */
#include "mapservice/relay/relay_body_budget.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"

void RelayBodyBudget::SetLimits(const Limits& limits) {
  std::lock_guard<std::mutex> guard(lock_);
  // Lower limits withdraw nothing by themselves; they count from the next check in Take.
  limits_ = limits;
}

std::unique_ptr<RelayBodyBudget::Ticket> RelayBodyBudget::Open(int32_t conn_id) {
  auto ticket = std::make_unique<Ticket>(*this, conn_id);
  std::lock_guard<std::mutex> guard(lock_);
  // The list holds a bare pointer: the caller owns the ticket, and its destructor takes it off the
  // list through Close.
  tickets_.push_back(ticket.get());
  return ticket;
}

void RelayBodyBudget::WithdrawAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Ticket* t : tickets_) {
    // exchange returns the old flag, so a ticket already withdrawn is not added a second time.
    if (!t->withdrawn_.exchange(true)) withdrawn_held_ += t->held_;
  }
  freed_.notify_all();
}

uint64_t RelayBodyBudget::Held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_;
}

uint64_t RelayBodyBudget::SessionHeld(int32_t conn_id) const {
  std::lock_guard<std::mutex> guard(lock_);
  return SessionHeldLocked(conn_id, true);
}

uint64_t RelayBodyBudget::SessionHeldLocked(int32_t conn_id, bool withdrawn_too) const {
  uint64_t sum = 0;
  for (const Ticket* t : tickets_) {
    if (t->conn_id_ == conn_id && (withdrawn_too || !t->withdrawn_.load())) sum += t->held_;
  }
  return sum;
}

// If session A holds 100 and B holds 60, B asking for 30 would reach 90, so A gives way; asking
// for 50 would reach 110, so B is refused. A tie also goes against the asking session.
bool RelayBodyBudget::WithdrawFromLargest(const Ticket& asking, uint64_t bytes) {
  std::map<int32_t, uint64_t> by_session;
  for (const Ticket* t : tickets_) {
    if (!t->withdrawn_.load()) by_session[t->conn_id_] += t->held_;
  }
  auto top = std::max_element(by_session.begin(), by_session.end(),
                              [](const auto& a, const auto& b) { return a.second < b.second; });
  // This may insert the asking session with 0; std::map keeps top valid across the insert.
  const uint64_t asking_after = by_session[asking.conn_id_] + bytes;
  if (top == by_session.end() || top->first == asking.conn_id_ || top->second <= asking_after) return false;
  Ticket* largest = nullptr;
  for (Ticket* t : tickets_) {
    if (t->conn_id_ == top->first && !t->withdrawn_.load() && (largest == nullptr || t->held_ > largest->held_)) {
      largest = t;
    }
  }
  // largest is set here: top's total is above zero, so that session has a live ticket that holds
  // bytes. Each withdrawal thus raises withdrawn_held_, and the loop in Take moves forward.
  largest->withdrawn_.store(true);
  withdrawn_held_ += largest->held_;
  uint32_t held_back = 0;
  if (log_gate_.Allow(MonotonicMs(), &held_back)) {
    PrintLog(1, "HttpMapGet,relay bodies fill their budget (%llu bytes),a fetch of session %d gives its %llu up",
             static_cast<unsigned long long>(limits_.pool_bytes), top->first,
             static_cast<unsigned long long>(largest->held_));
  }
  freed_.notify_all();  // a withdrawn fetch waiting for room stops waiting
  return true;
}

bool RelayBodyBudget::Take(Ticket& ticket, uint64_t bytes) {
  std::unique_lock<std::mutex> guard(lock_);
  // One deadline covers the whole call, so repeated wake-ups do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoomWaitMs);
  for (;;) {
    if (ticket.withdrawn_.load()) return false;
    uint32_t held_back = 0;
    // Withdrawn fetches count here too, as their memory is still in use.
    if (SessionHeldLocked(ticket.conn_id_, true) + bytes > limits_.session_bytes) {
      if (log_gate_.Allow(MonotonicMs(), &held_back)) {
        PrintLog(1, "HttpMapGet,a relay body of session %d would pass its share (%llu bytes),refused",
                 ticket.conn_id_, static_cast<unsigned long long>(limits_.session_bytes));
      }
      return false;
    }
    if (held_ + bytes <= limits_.pool_bytes) {
      held_ += bytes;
      ticket.held_ += bytes;
      return true;
    }
    // Room is made only when what is already being given back is not enough.
    if (held_ - withdrawn_held_ + bytes > limits_.pool_bytes && !WithdrawFromLargest(ticket, bytes)) {
      if (log_gate_.Allow(MonotonicMs(), &held_back)) {
        PrintLog(1, "HttpMapGet,relay bodies fill their budget (%llu bytes),session %d holds the most,refused",
                 static_cast<unsigned long long>(limits_.pool_bytes), ticket.conn_id_);
      }
      return false;
    }
    // With a pool of 256, 250 held, 5 of it withdrawn and 20 asked for, 250 - 5 + 20 = 265 is
    // still too much, so another fetch must go before waiting helps.
    if (held_ - withdrawn_held_ + bytes > limits_.pool_bytes) continue;  // withdraw more
    if (freed_.wait_until(guard, deadline) == std::cv_status::timeout) {
      // Room that came just at the deadline is still taken: the lock stays held into the next
      // round.
      if (held_ + bytes <= limits_.pool_bytes && !ticket.withdrawn_.load()) continue;
      return false;
    }
  }
}

void RelayBodyBudget::Release(Ticket& ticket, uint64_t bytes) {
  // Capped at what the ticket holds, so the unsigned counters cannot wrap below zero.
  bytes = std::min(bytes, ticket.held_);
  ticket.held_ -= bytes;
  held_ -= bytes;
  // Must mirror what was added at withdrawal; Take refuses a withdrawn ticket, so its held_ only
  // shrinks from then on.
  if (ticket.withdrawn_.load()) withdrawn_held_ -= bytes;
  if (bytes > 0) freed_.notify_all();
}

void RelayBodyBudget::Give(Ticket& ticket, uint64_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  Release(ticket, bytes);
}

void RelayBodyBudget::Close(Ticket& ticket) {
  std::lock_guard<std::mutex> guard(lock_);
  Release(ticket, ticket.held_);
  tickets_.erase(std::remove(tickets_.begin(), tickets_.end(), &ticket), tickets_.end());
}
