/*
 * Wraps the system calls for creating, binding, accepting, reading and writing TCP sockets.
 * Results and errno stay those of the system, except that the transfer and accept loops retry
 * EINTR. SocketBindProbe goes through the create, reuse and bind steps on a throwaway socket to
 * learn why a listener would fail.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

int SocketCreateTcp() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool SocketSetNonBlocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void SocketClose(int fd) {
  if (fd >= 0) close(fd);
}

bool SocketSetReuseAddr(int fd) {
  int one = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0;
}

bool SocketBindAny(int fd, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

std::string SocketBindProbe(uint16_t port) {
  int fd = SocketCreateTcp();
  if (fd < 0) return strerror(errno);
  std::string reason;
  // The text is taken before SocketClose, because close may change errno.
  if (!SocketSetReuseAddr(fd) || !SocketBindAny(fd, port)) reason = strerror(errno);
  SocketClose(fd);
  return reason;
}

// An unbound IPv4 socket also gives 0, since the system reports port 0 for it.
uint16_t SocketLocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

ssize_t SocketRecv(int fd, void* data, size_t size) {
  ssize_t n;
  do {
    n = recv(fd, data, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SocketSend(int fd, const void* data, size_t size) {
  ssize_t n;
  do {
    n = send(fd, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SocketSendv(int fd, const struct iovec* iov, int count) {
  msghdr msg{};
  // sendmsg only reads the buffers, but msghdr has no const form of this pointer.
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(count);
  ssize_t n;
  do {
    n = sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool SocketWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

int SocketAccept(int listen_fd, uint32_t* peer_addr) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  int fd;
  do {
    fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    // Answers are already gathered into one write; the short tail of a long
    // answer must not wait for the peer's delayed acknowledgement.
    int one = 1;
    // The result is ignored because a client without the option still works, only with Nagle's
    // delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  if (fd >= 0 && peer_addr != nullptr) *peer_addr = addr.sin_addr.s_addr;
  return fd;
}

void FormatIpv4Net(uint32_t addr_net, char out[16]) {
  const auto* b = reinterpret_cast<const uint8_t*>(&addr_net);
  snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}
