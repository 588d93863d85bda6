/*
 * Sorts accept errors and paces the retries, keeping a spare descriptor to give up when a shortage
 * has to be logged.
 */
#include "server/engine/accept_backoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

int OpenSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

void AcceptBackOff::Hold() {
  if (spare_fd_ < 0) spare_fd_ = OpenSpare();
}

void AcceptBackOff::Release() {
  if (spare_fd_ >= 0) close(spare_fd_);
  spare_fd_ = -1;
  rest_ms_ = 0;
}

bool AcceptBackOff::IsNothingWaiting(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EINTR || err == EPROTO;
}

bool AcceptBackOff::IsShortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

uint32_t AcceptBackOff::RestAfter(const std::function<void()>& log_line) {
  if (rest_ms_ == 0) {
    // Closed before log_line so that the log has a descriptor to open; if reopening fails, the
    // next streak simply has none to close.
    if (spare_fd_ >= 0) close(spare_fd_);
    log_line();
    spare_fd_ = OpenSpare();
    rest_ms_ = kFirstRestMs;
  } else {
    // Rests run 10, 20, 40 up to 640, then 1000.
    rest_ms_ = std::min(rest_ms_ * 2, kLongestRestMs);
  }
  rests_.fetch_add(1, std::memory_order_relaxed);
  return rest_ms_;
}
