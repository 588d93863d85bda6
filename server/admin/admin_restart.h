// Restarts that administrator commands ask for after applying a settings
// group. A restart stops threads that may wait for a client slot, so the
// command that asks for it only queues it; the command thread runs the queue
// once it holds no slot.
#pragma once

#include <mutex>
#include <vector>

#include "server/settings/settings_apply.h"

class DsCommu;

class PendingRestarts {
 public:
  // Queues group once (a group asked for twice restarts once).
  void Queue(AppliedGroup group);
  // Runs and empties the queue. The caller holds no client-slot lock.
  void RunAll(DsCommu& engine);
  bool Empty() const;

 private:
  mutable std::mutex mutex_;  // guards groups_
  std::vector<AppliedGroup> groups_;
};
