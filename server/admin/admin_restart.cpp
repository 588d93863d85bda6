#include "server/admin/admin_restart.h"

#include <algorithm>

void PendingRestarts::Queue(AppliedGroup group) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) groups_.push_back(group);
}

void PendingRestarts::RunAll(DsCommu& engine) {
  std::vector<AppliedGroup> groups;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (groups_.empty()) return;
    groups.swap(groups_);
  }
  for (AppliedGroup group : groups) RestartAfterApply(engine, group);
}

bool PendingRestarts::Empty() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return groups_.empty();
}
