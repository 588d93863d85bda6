// Outgoing TCP connections: non-blocking connect to an IPv4 or IPv6 address
// and readiness polls, with EINTR retried like the rest of platform/net/socket.h.
#pragma once

#include <cstdint>

// A new non-blocking, close-on-exec stream socket of family AF_INET or
// AF_INET6; -1 on failure.
int SocketCreateTcpNonBlocking(int family);
// Starts a connect to an IPv4 address (host byte order) or a 16-byte IPv6
// address. 0 when connected at once, 1 when in progress, -1 on failure.
int SocketConnectStartIpv4(int fd, uint32_t addr_host, uint16_t port);
int SocketConnectStartIpv6(int fd, const uint8_t addr[16], uint16_t port);
// Polls fd for reading (want_write false) or writing for at most timeout_ms
// (0 does not wait). 1 ready (readable also means the peer ended or an error
// is pending), 0 not ready, -1 the poll failed.
int SocketPollReady(int fd, bool want_write, int timeout_ms);
// The socket's pending error (SO_ERROR); -1 when it cannot be read.
int SocketPendingError(int fd);
