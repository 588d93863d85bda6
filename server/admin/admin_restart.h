// Restarts that administrator commands ask for after applying a settings
// group. A restart stops threads that may wait for a client slot and may take
// seconds, so the command that asks for it only queues it; a thread of the
// queue's own runs it, away from the dealing loops, and no session waits for
// it. Restarts run only while the engine runs: the stop closes the queue,
// drops what waits and waits for one that is running, so that no service is
// started again behind a stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "server/settings/settings_apply.h"

class DsCommu;

class PendingRestarts {
 public:
  PendingRestarts() = default;
  PendingRestarts(const PendingRestarts&) = delete;
  PendingRestarts& operator=(const PendingRestarts&) = delete;
  // Closes the queue and joins the runner (the engine closes it first).
  ~PendingRestarts();

  // Queues group once (a group asked for twice restarts once) and wakes the
  // runner; dropped while the queue is closed.
  void Queue(AppliedGroup group);
  // Runs and empties the queue unless it is closed or another thread runs
  // it already (that one takes what is queued meanwhile). The caller holds
  // no client-slot lock.
  void RunAll(DsCommu& engine);
  // At a start: restarts may be queued and run again.
  void Open();
  // At an engine start: opens the queue and starts the runner thread, which
  // runs what is queued for engine until the queue closes. A runner left
  // from the last stop is joined first.
  void Start(DsCommu& engine);
  // At a stop: drops what waits and refuses what comes, then waits at most
  // budget_ms for a restart that is running. False when one still runs; it
  // then stops the service it started itself when it ends, and the runner is
  // joined by the next Close, Start or the destructor. True: the runner is
  // joined.
  bool Close(int64_t budget_ms);

 private:
  void Runner(DsCommu& engine);
  void JoinRunner();

  std::mutex mutex_;  // guards groups_, closed_ and running_
  // Signalled when a group is queued, the queue closes or running_ drops.
  std::condition_variable changed_;
  std::vector<AppliedGroup> groups_;
  bool closed_ = true;   // no engine runs yet
  bool running_ = false;
  std::mutex runner_mutex_;  // guards runner_ (started, joined)
  // The thread that runs the queue; owned by this queue, joined by Close once
  // no restart runs, by Start or by the destructor.
  std::thread runner_;
};
