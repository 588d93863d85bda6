// The web worker's queue: waiting messages by sender, each sender dealt one
// message in turn, so a sender with many connections waits for the others
// as one with a single connection does.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

struct WsJob {
  int32_t socket = 0;
  int32_t conn_id = 0;
};

class WsTurns {
 public:
  void Push(int64_t who, WsJob job);
  bool Empty() const { return turns_.empty(); }
  // The oldest job of the sender whose turn it is. REQUIRES: !Empty().
  WsJob Take();
  void Clear();

 private:
  std::map<int64_t, std::deque<WsJob>> jobs_;  // by sender, each in arrival order
  std::deque<int64_t> turns_;                 // the senders with jobs, the next first
};
