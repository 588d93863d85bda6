/*
 * Holds outstanding requests in arrival order and hands each out at most once, under one mutex.
 * Add, Take and Count first sweep out what has expired by the caller's clock, so no timer is
 * needed; Withdraw does not. Take picks an asker in two locked steps with the liveness calls
 * between them, and starts over if its choice vanished meanwhile.
 */
#include "foundation/containers/link_pending.h"

#include <algorithm>

void LinkPendingTable::DropExpired(uint64_t now) {
  // The order is by arrival and lifetimes may differ, so the whole queue is scanned. An entry
  // added at 1000 with a life of 500 is gone at 1500.
  std::erase_if(entries_, [now](const Entry& e) { return e.expires_ms <= now; });
}

bool LinkPendingTable::Add(uint64_t now_ms, int32_t socket, int32_t conn_id, const std::string& tag,
                           std::vector<uint8_t> payload, uint64_t life_ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now_ms);
  if (entries_.size() >= kMaxEntries) return false;
  entries_.push_back(Entry{socket, conn_id, tag, std::move(payload), now_ms + life_ms});
  return true;
}

bool LinkPendingTable::Take(uint64_t now_ms, int32_t socket, const std::string& tag, const Alive& alive,
                            Request* out) {
  const auto matches = [&](const Entry& e) { return e.socket == socket && e.tag == tag; };
  // Another answer may take a request between the look and the taking: look again.
  for (int round = 0; round < kTakeTries; ++round) {
    std::vector<int32_t> askers;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      DropExpired(now_ms);
      for (const Entry& e : entries_) {
        if (matches(e)) askers.push_back(e.conn_id);
      }
    }
    if (askers.empty()) return false;
    // Asked outside the table's lock: a client slot's lock may be held
    // while this table's lock is taken, never the other way round.
    int32_t chosen = askers.front();
    for (int32_t conn_id : askers) {
      // Without a callback every session counts as alive, so the oldest asker wins.
      if (!alive || alive(conn_id)) {
        chosen = conn_id;
        break;
      }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return matches(e) && e.conn_id == chosen; });
    if (it == entries_.end()) continue;
    out->conn_id = it->conn_id;
    out->payload = std::move(it->payload);
    entries_.erase(it);
    return true;
  }
  return false;
}

void LinkPendingTable::Withdraw(int32_t socket, int32_t conn_id, const std::string& tag) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->socket == socket && it->conn_id == conn_id && it->tag == tag) {
      // A reverse iterator's base() is one element further on, so step once more to erase the
      // match itself.
      entries_.erase(std::next(it).base());
      return;
    }
  }
}

size_t LinkPendingTable::Count(uint64_t now_ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now_ms);
  return entries_.size();
}
