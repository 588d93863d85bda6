/*
 * Binds a Unix datagram socket to a path or an abstract name and returns one datagram per call,
 * with a receive time-out so that a silent sender cannot hang the test.
 */
#include "tests/support/peers/notify_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

NotifySocket::NotifySocket(const std::string& name, int timeout_s) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd_ < 0 || name.empty() || name.size() >= sizeof(addr.sun_path)) return;
  memcpy(addr.sun_path, name.data(), name.size());
  if (name[0] == '@') addr.sun_path[0] = 0;
  // Only the bytes of the name count: in an abstract address trailing zeros would be part of it.
  // "@ab" gives the offset plus 3.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0;
  timeval timeout{timeout_s, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) close(fd_);
}

std::string NotifySocket::Receive() {
  char buffer[512];
  ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
