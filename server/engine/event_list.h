// The engine's event lists: first-in first-out queues of sessions that have
// work for one thread (complete packets, output, database requests). Each
// entry carries the session's connection id with its socket number, so a
// socket number reused by a newer session never acts on it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// The selectors of DsCommu::AddEvent and DsCommu::GetEvent.
enum EventType : int {
  kEventCmd = 1,   // complete received packets, taken by the session's deal loop
  kEventSend = 2,  // output to write, taken by the send thread
  kEventDb = 3,    // a request for the database command workers
  kEventGps = 6,   // the GPS device link holds a packet for the database
};

struct EventEntry {
  int32_t socket = 0;  // 0: nothing taken
  int32_t conn_id = 0;
};

class EventList {
 public:
  // Appends at the tail; false when the list already holds more than limit.
  bool Add(EventEntry entry, size_t limit);
  // Takes the oldest entry; socket 0 when the list is empty.
  EventEntry Take();
  // Like Take, but waits up to timeout_ms for an entry; returns early with
  // nothing after Interrupt().
  EventEntry WaitTake(int64_t timeout_ms);
  // Wakes every waiter (the engine is stopping).
  void Interrupt();
  // Lets count waits return with nothing: those of waiting takers first, the
  // rest at once when they begin. A taker woken so looks at what else it
  // serves (another list, its stop flag) without waiting out its time-out.
  void Nudge(int count = 1);
  void Clear();
  size_t size();

 private:
  std::mutex mutex_;  // guards items_, waiters_, interrupted_ and nudges_
  std::condition_variable cond_;
  std::deque<EventEntry> items_;
  int waiters_ = 0;
  uint64_t interrupted_ = 0;
  static constexpr int kMaxNudges = 64;
  int nudges_ = 0;  // waits still to return with nothing, at most kMaxNudges
};
