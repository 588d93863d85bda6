/*
 * Turns kRead and kWrite into epoll flags, waits, and turns the reported flags back, handing over
 * each descriptor's tag. An eventfd sits in the same set under kWakeTag, so Wake ends a Wait
 * through the ordinary readiness path.
 */
#include "platform/net/epoll_set.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
uint32_t ToEpoll(uint32_t events) {
  uint32_t e = 0;
  if (events & EpollSet::kRead) e |= EPOLLIN | EPOLLRDHUP;
  if (events & EpollSet::kWrite) e |= EPOLLOUT;
  return e;
}
}  // namespace

EpollSet::EpollSet() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ >= 0 && wake_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  }
}

EpollSet::~EpollSet() {
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool EpollSet::Add(int fd, uint32_t events, uint64_t tag) {
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = tag;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EpollSet::Modify(int fd, uint32_t events, uint64_t tag) {
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = tag;
  return epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

bool EpollSet::Remove(int fd) { return epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr) == 0; }

int EpollSet::Wait(Ready* out, int max, int timeout_ms) {
  constexpr int kBatch = 256;
  epoll_event evs[kBatch];
  // Ready descriptors beyond 256 are left for the next call, which reports them again while they
  // stay ready.
  if (max > kBatch) max = kBatch;
  int n = epoll_wait(epoll_fd_, evs, max, timeout_ms);
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    uint32_t e = 0;
    // Hang-ups and errors arrive even when not asked for; shown as readable, they lead the caller
    // to a read that meets the cause.
    if (evs[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) e |= kRead;
    if (evs[i].events & EPOLLOUT) e |= kWrite;
    out[i].events = e;
    out[i].tag = evs[i].data.u64;
    if (out[i].tag == kWakeTag) {
      uint64_t count;
      // One read resets the counter, so several Wake calls merge into one record; left unread, it
      // would end each later Wait at once.
      while (read(wake_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
      }
    }
  }
  return n;
}

void EpollSet::Wake() {
  uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}
