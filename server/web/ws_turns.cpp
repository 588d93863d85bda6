/*
 * Deals jobs round-robin: a sender stands in turns_ once, exactly while its queue in jobs_ holds
 * something.
 */
#include "server/web/ws_turns.h"

void WsTurns::Push(int64_t who, WsJob job) {
  std::deque<WsJob>& mine = jobs_[who];
  if (mine.empty()) turns_.push_back(who);
  mine.push_back(job);
}

WsJob WsTurns::Take() {
  const int64_t who = turns_.front();
  turns_.pop_front();
  auto it = jobs_.find(who);
  const WsJob job = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) {
    jobs_.erase(it);
  } else {
    // Pushed as A1, A2, B1, the jobs leave as A1, B1, A2.
    turns_.push_back(who);
  }
  return job;
}

void WsTurns::Clear() {
  jobs_.clear();
  turns_.clear();
}
