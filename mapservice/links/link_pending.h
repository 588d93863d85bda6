// Requests that went out on a link for a client session, waiting for their
// answer. An answer names only the client's socket number; the table gives
// back the connection id of the session that asked, so an answer never
// reaches a newer session that took over the same socket number.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/threads/clock.h"

class LinkPendingTable {
 public:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr uint64_t kDefaultLifeMs = 120000;

  explicit LinkPendingTable(Clock& clock, uint64_t life_ms = kDefaultLifeMs) : clock_(clock), life_ms_(life_ms) {}

  // Records a request of session (socket, conn_id); tag tells requests of
  // one session apart (an account name, say). False when the table is full.
  bool Add(int32_t socket, int32_t conn_id, const std::string& tag = {});
  // Takes the oldest live request of socket with this tag into conn_id;
  // false when there is none (an answer nobody asked for).
  bool Take(int32_t socket, const std::string& tag, int32_t* conn_id);
  size_t size() const;
  void Clear();

 private:
  struct Entry {
    int32_t socket;
    int32_t conn_id;
    std::string tag;
    uint64_t expires_ms;
  };
  void DropExpired(uint64_t now);

  Clock& clock_;
  const uint64_t life_ms_;
  mutable std::mutex mutex_;  // guards entries_
  std::deque<Entry> entries_;  // oldest first
};
