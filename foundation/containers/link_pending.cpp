#include "foundation/containers/link_pending.h"

void LinkPendingTable::DropExpired(uint64_t now) {
  while (!entries_.empty() && entries_.front().expires_ms <= now) entries_.pop_front();
}

bool LinkPendingTable::Add(uint64_t now_ms, int32_t socket, int32_t conn_id, const std::string& tag,
                           std::vector<uint8_t> payload) {
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now_ms);
  if (entries_.size() >= kMaxEntries) return false;
  entries_.push_back(Entry{socket, conn_id, tag, std::move(payload), now_ms + kLifeMs});
  return true;
}

bool LinkPendingTable::Take(uint64_t now_ms, int32_t socket, const std::string& tag, Request* out) {
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now_ms);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->socket == socket && it->tag == tag) {
      out->conn_id = it->conn_id;
      out->payload = std::move(it->payload);
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool LinkPendingTable::Take(uint64_t now_ms, int32_t socket, const std::string& tag, int32_t* conn_id) {
  Request request;
  if (!Take(now_ms, socket, tag, &request)) return false;
  *conn_id = request.conn_id;
  return true;
}

size_t LinkPendingTable::Count(uint64_t now_ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  DropExpired(now_ms);
  return entries_.size();
}
