// The per-user lock of the transfer files: sessions of one user (and the
// database workers that write a download for it) take turns on that user's
// files, while other users go on at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_set>

// Users whose transfer files somebody is working on. An entry lives only
// while it is held, so the table never holds more users than there are
// threads at work on transfer files.
class TransferLockTable {
 public:
  void Lock(int64_t user_id);
  void Unlock(int64_t user_id);

 private:
  std::mutex mutex_;                 // guards held_
  std::condition_variable released_;
  std::unordered_set<int64_t> held_;
};

// Holds one user's transfer lock for its lifetime.
class TransferLock {
 public:
  explicit TransferLock(int64_t user_id);
  ~TransferLock();
  TransferLock(const TransferLock&) = delete;
  TransferLock& operator=(const TransferLock&) = delete;

 private:
  int64_t user_id_;
};
