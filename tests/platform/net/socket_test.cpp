#include "platform/net/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// An accepted client is non-blocking, close-on-exec and sends without
// Nagle's delay, so the tail of a long answer never waits for a delayed
// acknowledgement.
TEST(SocketAccept, GivesANonBlockingCloseOnExecSocketWithoutNagle) {
  const int listener = SocketCreateTcp();
  ASSERT_GE(listener, 0);
  ASSERT_TRUE(SocketBindAny(listener, 0));
  ASSERT_EQ(listen(listener, 1), 0);
  const int client = SocketCreateTcp();
  ASSERT_GE(client, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(SocketLocalPort(listener));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  uint32_t peer = 0;
  const int accepted = SocketAccept(listener, &peer);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer, htonl(INADDR_LOOPBACK));
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  EXPECT_NE(fcntl(accepted, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);

  SocketClose(accepted);
  SocketClose(client);
  SocketClose(listener);
}
