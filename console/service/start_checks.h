// What the service makes sure of before it starts the server, so that a start
// that cannot work fails at once with its reason: a private, writable state
// folder, a private settings file, one instance per state folder, and the
// reason a listening port could not be taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Creates the state folder when missing (private, 0700), tightens it to 0700
// when it is looser, and proves it writable with a probe file. Empty when all
// is well, else the reason with the system's error text. Lines about what was
// tightened go to notes.
std::string PrepareStateFolder(const std::string& folder, std::vector<std::string>* notes);
// Tightens the settings file (it holds the administrator's digest and the
// enciphered passwords) to 0600 when it is looser. Empty when all is well or
// there is no file, else the reason.
std::string TightenSettingsFile(const std::string& path, std::vector<std::string>* notes);

// Whether the service log can be appended to: empty, or the reason (the log
// may sit outside the state folder, by "LogPath").
std::string CheckLogWritable(const std::string& path);

// An exclusive lock on "DravikService.lock" in the state folder, held for the
// life of the object, with the holder's process id written in the file. A
// second instance on the same folder does not get it and must not start (nor
// touch the first one's "RunError").
class StateFolderLock {
 public:
  explicit StateFolderLock(const std::string& folder);
  ~StateFolderLock();
  StateFolderLock(const StateFolderLock&) = delete;
  StateFolderLock& operator=(const StateFolderLock&) = delete;

  bool locked() const { return fd_ >= 0; }
  // Why the lock was not taken (names the running instance's pid when known).
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// The process id of whoever holds the state folder's lock now: 0 when no
// one does, -1 when the system cannot tell. Only looks: it neither creates
// the lock file nor takes the lock, so a service starting at that moment is
// never turned away by the look.
int StateFolderLockHolder(const std::string& folder);

// Why port cannot be listened on now ("Address already in use", say): the
// system's error text of a test bind, or a note that the port is free again.
std::string DescribeListenFailure(uint16_t port);
