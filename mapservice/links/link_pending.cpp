#include "mapservice/links/link_pending.h"

void LinkPendingTable::DropExpired(uint64_t now) {
  while (!entries_.empty() && entries_.front().expires_ms <= now) entries_.pop_front();
}

bool LinkPendingTable::Add(int32_t socket, int32_t conn_id, const std::string& tag) {
  const uint64_t now = clock_.NowMs();
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now);
  if (entries_.size() >= kMaxEntries) return false;
  entries_.push_back(Entry{socket, conn_id, tag, now + life_ms_});
  return true;
}

bool LinkPendingTable::Take(int32_t socket, const std::string& tag, int32_t* conn_id) {
  const uint64_t now = clock_.NowMs();
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->socket == socket && it->tag == tag) {
      *conn_id = it->conn_id;
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

size_t LinkPendingTable::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

void LinkPendingTable::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.clear();
}
