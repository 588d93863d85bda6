// Requests that went out on a link for a client session, waiting for their
// answer. An answer names only the client's socket number (and, for some
// links, what was asked); the table gives back the connection id of the
// session that asked (and what the request said, when it was kept), so an
// answer never reaches a newer session that took over the same socket
// number and never acts on more than was asked.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class LinkPendingTable {
 public:
  static constexpr size_t kMaxEntries = 4096;
  // How long a request waits for its answer unless Add is told otherwise.
  static constexpr uint64_t kLifeMs = 120000;
  // Looks Take makes when other answers keep taking the requests it chose.
  static constexpr int kTakeTries = 8;

  // What an answer finds of its request.
  struct Request {
    int32_t conn_id = 0;
    std::vector<uint8_t> payload;  // as given to Add
  };
  // True while the session (the socket asked about, conn_id) is still there.
  // Called without the table's lock: it may take a client slot's lock.
  using Alive = std::function<bool(int32_t conn_id)>;

  // now_ms is the link's clock. Records a request of session (socket,
  // conn_id); tag is what the answer will carry back of the request (a
  // login's name and proof, a device, a relay request's header), so that
  // answers are matched to what asked them;
  // payload is kept for the answer; life_ms is as long as the request may
  // take to be answered. False when the table is full.
  bool Add(uint64_t now_ms, int32_t socket, int32_t conn_id, const std::string& tag = {},
           std::vector<uint8_t> payload = {}, uint64_t life_ms = kLifeMs);
  // Takes the oldest live request of socket with this tag whose session is
  // still alive, so a later session on the same socket is never passed over
  // for an earlier one that has gone; only when no such session asked, the
  // oldest request of one that has gone (its answer then reaches nobody, as
  // its conn_id is no longer there). False when none is left (an answer
  // nobody asked for, or too late).
  bool Take(uint64_t now_ms, int32_t socket, const std::string& tag, const Alive& alive, Request* out);
  // Withdraws the newest request of session (socket, conn_id) with this tag
  // (its send failed after Add).
  void Withdraw(int32_t socket, int32_t conn_id, const std::string& tag);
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
  std::deque<Entry> entries_;  // oldest first (not always the first to expire)
};
