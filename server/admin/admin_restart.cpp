#include "server/admin/admin_restart.h"

#include <algorithm>
#include <chrono>

void PendingRestarts::Queue(AppliedGroup group) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return;
  if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) groups_.push_back(group);
  waiting_.store(true, std::memory_order_release);
}

void PendingRestarts::RunAll(DsCommu& engine) {
  // Every dealt session passes here: the usual empty queue costs no lock.
  if (!waiting_.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // One runner at a time (every dealing loop calls this): a second one would
  // stop and start the same services beside the first, and the first one's
  // end would tell a waiting stop that nothing runs. The runner takes what
  // is queued while it works.
  if (closed_ || running_ || groups_.empty()) return;
  running_ = true;
  while (!closed_ && !groups_.empty()) {
    const AppliedGroup group = groups_.front();
    groups_.erase(groups_.begin());
    waiting_.store(!groups_.empty(), std::memory_order_release);
    lock.unlock();
    RestartAfterApply(engine, group);
    lock.lock();
    // A stop that gave up waiting for us has already stopped the services:
    // what this restart started must not outlive it.
    if (closed_) {
      lock.unlock();
      StopAppliedGroup(engine, group);
      lock.lock();
    }
  }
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
  waiting_.store(false, std::memory_order_release);
  return idle_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(budget_ms, 0)),
                        [this] { return !running_; });
}
