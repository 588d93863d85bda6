#include "server/admin/admin_restart.h"

#include <algorithm>
#include <chrono>

void PendingRestarts::Queue(AppliedGroup group) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return;
  if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) groups_.push_back(group);
}

void PendingRestarts::RunAll(DsCommu& engine) {
  std::vector<AppliedGroup> groups;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_ || groups_.empty()) return;
    groups.swap(groups_);
    running_ = true;
  }
  for (AppliedGroup group : groups) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (closed_) break;
    }
    RestartAfterApply(engine, group);
    bool stopped_meanwhile;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopped_meanwhile = closed_;
    }
    // A stop that gave up waiting for us has already stopped the services:
    // what this restart started must not outlive it.
    if (stopped_meanwhile) {
      StopAppliedGroup(engine, group);
      break;
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  running_ = false;
  idle_.notify_all();
}

void PendingRestarts::Open() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ = false;
}

bool PendingRestarts::Close(int64_t budget_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  groups_.clear();
  return idle_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(budget_ms, 0)),
                        [this] { return !running_; });
}
