// Requests that went out on a link for a client session, waiting for their
// answer. An answer names only the client's socket number; the table gives
// back the connection id of the session that asked (and what the request
// said, when it was kept), so an answer never reaches a newer session that
// took over the same socket number and never acts on more than was asked.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class LinkPendingTable {
 public:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr uint64_t kLifeMs = 120000;

  // What an answer finds of its request.
  struct Request {
    int32_t conn_id = 0;
    std::vector<uint8_t> payload;  // as given to Add
  };

  // now_ms is the link's clock. Records a request of session (socket,
  // conn_id); tag tells requests of one session apart (an account name,
  // say); payload is kept for the answer. False when the table is full.
  bool Add(uint64_t now_ms, int32_t socket, int32_t conn_id, const std::string& tag = {},
           std::vector<uint8_t> payload = {});
  // Takes the oldest live request of socket with this tag into conn_id;
  // false when there is none (an answer nobody asked for, or too late).
  bool Take(uint64_t now_ms, int32_t socket, const std::string& tag, int32_t* conn_id);
  bool Take(uint64_t now_ms, int32_t socket, const std::string& tag, Request* out);
  size_t Count(uint64_t now_ms);

 private:
  struct Entry {
    int32_t socket;
    int32_t conn_id;
    std::string tag;
    std::vector<uint8_t> payload;
    uint64_t expires_ms;
  };
  void DropExpired(uint64_t now);

  std::mutex mutex_;  // guards entries_
  std::deque<Entry> entries_;  // oldest first
};
