// POSIX socket helpers: every socket is close-on-exec, writes never raise
// SIGPIPE, and EINTR is retried here so callers see only real results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// A new IPv4 stream socket (blocking, close-on-exec); -1 on failure.
int SocketCreateTcp();
// Turns on O_NONBLOCK; false on failure.
bool SocketSetNonBlocking(int fd);
// Closes fd, ignoring EINTR (the descriptor is gone either way on Linux).
void SocketClose(int fd);
// Turns on address reuse (SO_REUSEADDR); false on failure.
bool SocketSetReuseAddr(int fd);
// Binds fd to INADDR_ANY:port; false when the bind fails.
bool SocketBindAny(int fd, uint16_t port);
// The local port fd is bound to; 0 when unknown.
uint16_t SocketLocalPort(int fd);
// Why a listener on INADDR_ANY:port (address reuse on, as every listener
// here has) cannot be made now: the system's error text of a test bind, or
// empty when the bind works.
std::string SocketBindProbe(uint16_t port);

// recv/send with EINTR retried and MSG_NOSIGNAL; the result and errno are
// those of the call.
ssize_t SocketRecv(int fd, void* data, size_t size);
ssize_t SocketSend(int fd, const void* data, size_t size);
// Gathers count buffers into one send (sendmsg, MSG_NOSIGNAL, EINTR retried).
ssize_t SocketSendv(int fd, const struct iovec* iov, int count);
// True when errno says the call would block.
bool SocketWouldBlock(int err);

// Accepts one client as a non-blocking, close-on-exec socket that sends
// without Nagle's delay (TCP_NODELAY). peer_addr gets the IPv4 address in
// network byte order. -1 on failure (errno kept).
int SocketAccept(int listen_fd, uint32_t* peer_addr);
// Dotted text of an IPv4 address kept in network byte order.
void FormatIpv4Net(uint32_t addr_net, char out[16]);
