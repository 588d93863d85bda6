/*
 * Turns three signals into return values of an ordinary call. The constructor blocks them and
 * opens a signalfd and an eventfd; Wait() polls both, and Wake() makes the eventfd readable. The
 * descriptors last as long as the object, so a thread in Wait() must have returned before it is
 * destroyed.
 */
#include "platform/process/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// old_mask_ is a plain 128-byte array, so a larger sigset_t would make the memcpy calls overrun
// it.
static_assert(sizeof(sigset_t) <= 128);

StopSignals::StopSignals() {
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGTERM);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGHUP);
  sigset_t old_set;
  // A signalfd receives only signals that stay blocked; unblocked, SIGTERM would take its default
  // action and end the process.
  if (pthread_sigmask(SIG_BLOCK, &stop_set, &old_set) == 0) {
    memcpy(old_mask_, &old_set, sizeof(old_set));
    restore_mask_ = true;
  }
  signal_fd_ = signalfd(-1, &stop_set, SFD_CLOEXEC | SFD_NONBLOCK);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (signal_fd_ >= 0) close(signal_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (restore_mask_) {
    sigset_t old_set;
    memcpy(&old_set, old_mask_, sizeof(old_set));
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  }
}

int StopSignals::Wait() {
  if (!ok()) return -1;
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Signals are looked at first: if a wake is ready too, its count stays in the eventfd and the
    // next Wait() returns 0.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        return static_cast<int>(info.ssi_signo);
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // The read resets the counter, so three Wake() calls before one Wait() give a single 0.
      if (read(wake_fd_, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count))) return 0;
    }
  }
}

void StopSignals::Wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof(one)) < 0) {
    // Only a full counter fails, and then the waiter is woken anyway.
  }
}
