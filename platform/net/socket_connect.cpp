/*
 * Starts TCP connects without blocking and leaves their completion to later calls: after a result
 * of 1, SocketPollReady waits for writing and SocketPendingError then tells whether the connect
 * succeeded. Both address forms meet in ConnectStart, which reduces the outcome to done, in
 * progress or failed.
 */
#include "platform/net/socket_connect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

int SocketCreateTcpNonBlocking(int family) {
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

namespace {

int ConnectStart(int fd, const sockaddr* addr, socklen_t len) {
  // A connect interrupted by a signal goes on in the background, like one
  // that is in progress.
  if (connect(fd, addr, len) == 0) return 0;
  return (errno == EINPROGRESS || errno == EINTR) ? 1 : -1;
}

}  // namespace

int SocketConnectStartIpv4(int fd, uint32_t addr_host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(addr_host);
  addr.sin_port = htons(port);
  return ConnectStart(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
}

int SocketConnectStartIpv6(int fd, const uint8_t addr6[16], uint16_t port) {
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  memcpy(&addr.sin6_addr, addr6, 16);
  addr.sin6_port = htons(port);
  return ConnectStart(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
}

int SocketPollReady(int fd, bool want_write, int timeout_ms) {
  pollfd p{};
  p.fd = fd;
  p.events = want_write ? POLLOUT : POLLIN;
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (n == 0) return 0;
  // POLLNVAL means fd is not an open descriptor. POLLERR and POLLHUP still count as ready, so a
  // failed connect returns 1 and its cause comes from SO_ERROR.
  if ((p.revents & POLLNVAL) != 0) return -1;
  return 1;
}

int SocketPendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  // Reading SO_ERROR also clears it, so a second call gives 0 unless a new error has arrived.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  return err;
}
