#include "server/admin/admin_restart.h"

#include <algorithm>
#include <chrono>

#include "platform/threads/thread.h"

PendingRestarts::~PendingRestarts() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    groups_.clear();
  }
  changed_.notify_all();
  JoinRunner();
}

void PendingRestarts::Queue(AppliedGroup group) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) groups_.push_back(group);
  }
  changed_.notify_all();
}

void PendingRestarts::RunAll(DsCommu& engine) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One runner at a time: a second one would stop and start the same
  // services beside the first, and the first one's end would tell a waiting
  // stop that nothing runs. The runner takes what is queued while it works.
  if (closed_ || running_ || groups_.empty()) return;
  running_ = true;
  while (!closed_ && !groups_.empty()) {
    const AppliedGroup group = groups_.front();
    groups_.erase(groups_.begin());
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
  lock.unlock();
  changed_.notify_all();
}

void PendingRestarts::Open() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ = false;
}

void PendingRestarts::Start(DsCommu& engine) {
  std::lock_guard<std::mutex> guard(runner_mutex_);
  // Joined while the queue is still closed: a runner from the last run must
  // not see the queue open again and run on beside the new one.
  if (runner_.joinable()) runner_.join();
  Open();
  runner_ = StartThread("DsRestarts", [this, &engine] { Runner(engine); });
}

void PendingRestarts::Runner(DsCommu& engine) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closed_ || (!groups_.empty() && !running_); });
    if (closed_) return;
    lock.unlock();
    RunAll(engine);
    lock.lock();
  }
}

bool PendingRestarts::Close(int64_t budget_ms) {
  bool idle = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    groups_.clear();
    changed_.notify_all();
    idle = changed_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(budget_ms, 0)),
                             [this] { return !running_; });
  }
  // With no restart running the runner returns at once.
  if (idle) JoinRunner();
  return idle;
}

void PendingRestarts::JoinRunner() {
  std::lock_guard<std::mutex> guard(runner_mutex_);
  if (runner_.joinable()) runner_.join();
}
