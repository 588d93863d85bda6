/*
 * Keeps waiting requests in one queue under a mutex, where equal lifetimes put the earliest expiry
 * in front, so both calls clear old entries from that end before doing their work.
 */
#include "mapservice/links/link_pending.h"

void LinkPendingTable::DropExpired(uint64_t now) {
  while (!entries_.empty() && entries_.front().expires_ms <= now) entries_.pop_front();
}

bool LinkPendingTable::Add(uint64_t now_ms, int32_t socket, int32_t conn_id, const std::string& tag) {
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now_ms);
  // Expired entries have just gone, so only live requests count towards the limit.
  if (entries_.size() >= kMaxEntries) return false;
  entries_.push_back(Entry{socket, conn_id, tag, now_ms + kLifeMs});
  return true;
}

bool LinkPendingTable::Take(uint64_t now_ms, int32_t socket, const std::string& tag, int32_t* conn_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now_ms);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->socket == socket && it->tag == tag) {
      *conn_id = it->conn_id;
      entries_.erase(it);
      return true;
    }
  }
  return false;
}
