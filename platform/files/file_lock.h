// A lock shared with other processes: an exclusive flock on a lock file, so
// two processes that rewrite the same settings file never interleave their
// read-modify-write.
#pragma once

#include <string>

class FileLock {
 public:
  // Opens (creating it 0600, never through a symbolic link) and locks
  // lock_path, waiting for another holder. locked() is false when the file
  // cannot be opened or locked.
  explicit FileLock(const std::string& lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
