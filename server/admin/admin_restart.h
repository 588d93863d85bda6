// Restarts that administrator commands ask for after applying a settings
// group. A restart stops threads that may wait for a client slot, so the
// command that asks for it only queues it; the command thread runs the queue
// once it holds no slot. Restarts run only while the engine runs: the stop
// closes the queue, drops what waits and waits for one that is running, so
// that no service is started again behind a stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "server/settings/settings_apply.h"

class DsCommu;

class PendingRestarts {
 public:
  // Queues group once (a group asked for twice restarts once); dropped while
  // the queue is closed.
  void Queue(AppliedGroup group);
  // Runs and empties the queue unless it is closed or another thread runs
  // it already (that one takes what is queued meanwhile). The caller holds
  // no client-slot lock.
  void RunAll(DsCommu& engine);
  // At a start: restarts may be queued and run again.
  void Open();
  // At a stop: drops what waits and refuses what comes, then waits at most
  // budget_ms for a restart that is running. False when one still runs; it
  // then stops the service it started itself when it ends.
  bool Close(int64_t budget_ms);

 private:
  std::mutex mutex_;  // guards groups_, closed_ and running_
  std::condition_variable idle_;  // signalled when running_ drops
  std::vector<AppliedGroup> groups_;
  bool closed_ = true;   // no engine runs yet
  bool running_ = false;
  // Whether groups_ holds any: written under mutex_, looked at without it.
  std::atomic<bool> waiting_{false};
};
