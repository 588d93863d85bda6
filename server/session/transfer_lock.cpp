#include "server/session/transfer_lock.h"

namespace {

TransferLockTable& Table() {
  // Lives until exit: a worker may still finish a transfer while statics go.
  static auto* table = new TransferLockTable;
  return *table;
}

}  // namespace

void TransferLockTable::Lock(int64_t user_id) {
  std::unique_lock<std::mutex> lock(mutex_);
  released_.wait(lock, [&] { return !held_.contains(user_id); });
  held_.insert(user_id);
}

void TransferLockTable::Unlock(int64_t user_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(user_id);
  }
  // Waiters of other users wake too and wait again; there are few of them.
  released_.notify_all();
}

TransferLock::TransferLock(int64_t user_id) : user_id_(user_id) { Table().Lock(user_id_); }

TransferLock::~TransferLock() { Table().Unlock(user_id_); }
