// An epoll set with a wake-up eventfd, the stand-in for the engine's select
// polling (select cannot hold descriptors above 1023). Level-triggered: a
// socket is reported again while it stays readable or writable.
#pragma once

#include <cstdint>

class EpollSet {
 public:
  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kWrite = 2;
  // The tag Wait reports for a Wake() call.
  static constexpr uint64_t kWakeTag = ~uint64_t{0};

  struct Ready {
    uint32_t events;  // kRead, kWrite or both; errors and hang-ups count as readable
    uint64_t tag;     // what the descriptor was registered with
  };

  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  bool ok() const { return epoll_fd_ >= 0 && wake_fd_ >= 0; }
  // Adds fd, changes its events and tag, or removes it. False on failure.
  bool Add(int fd, uint32_t events, uint64_t tag);
  bool Modify(int fd, uint32_t events, uint64_t tag);
  bool Remove(int fd);
  // Waits up to timeout_ms (-1 for ever) and fills out; the count, 0 on
  // time-out or error. A Wake() shows as one record tagged kWakeTag.
  int Wait(Ready* out, int max, int timeout_ms);
  // Makes the current or next Wait return at once; safe from any thread.
  void Wake();

 private:
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
};
