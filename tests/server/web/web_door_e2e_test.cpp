// The web door under clients that never log in: the cap per address and the
// deadline are the TCP door's, counted together with it, and the web door
// leaves slots for administrators over TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/threads/clock.h"
#include "server/web/ws_server.h"
#include "tests/support/processes/web_fixture.h"

namespace {

constexpr char kCheckToken[] = R"({"cmdid":10007,"ret":0,"token":""})";
constexpr char kTokenAnswer[] = R"(frame {"cmdid":10008, "ret":1, "msg":{}})";
constexpr char kLoggedIn[] = R"(frame {"cmdid":10004, "ret":1, )";

std::string AdminLogin() {
  return R"({"cmdid":10003,"ret":0,"token":"","msg":{"user":")" + std::string(kSuperAdminName) +
         R"(","md5pwd":")" + Md5Hex(std::string(kSuperAdminName) + kAdminDigest) + R"("}})";
}

class WebDoorTest : public WebFixture {
 protected:
  // A raw connection to the web port, from source (host byte order; 0: 127.0.0.1).
  std::unique_ptr<PacketClient> Raw(uint32_t source = 0) {
    auto c = std::make_unique<PacketClient>();
    c->source_addr = source;
    EXPECT_TRUE(c->Connect(static_cast<uint16_t>(web_port_)));
    return c;
  }

  ManualClock clock_;  // lives until the engine has stopped (TearDown)
};

TEST_F(WebDoorTest, CapPerAddressCountsBothDoorsAndPlainHttpConnections) {
  web_config_.max_not_logged_in_per_address = 3;
  StartWeb(1, 1);
  PacketClient tcp;
  Greet(tcp);  // the TCP door's client without a login
  auto http = Raw();
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 2; }));
  ASSERT_EQ(Open("A"), "ok");
  EXPECT_EQ(engine_.NotLoggedInTotal(), 3);
  // The address has its three: the fourth connection of either kind is refused.
  EXPECT_NE(Open("B"), "ok");
  EXPECT_TRUE(Raw()->WaitClosed());
  // Another address is not held back by this one.
  auto other = Raw(0x7f000002);
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 4; }));
  // A login frees its place.
  EXPECT_EQ(Ask("A", AdminLogin()).rfind(kLoggedIn, 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 3; }));
  ASSERT_EQ(Open("B"), "ok");
  EXPECT_EQ(Ask("B", kCheckToken), kTokenAnswer);
  // So does an end, of a plain connection as of a websocket.
  http.reset();
  other.reset();
  ASSERT_EQ(driver_.Do("close B"), "ok");
  tcp.Close();
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 0; }));
}

TEST_F(WebDoorTest, ConnectionsWithoutALoginEndAtTheDeadlineFromTheirConnect) {
  web_config_.clock = &clock_;
  web_config_.manager_interval_ms = 20;
  StartWeb(1, 1);
  ASSERT_EQ(Open("Idle"), "ok");
  ASSERT_EQ(Open("Busy"), "ok");
  ASSERT_EQ(Open("Admin"), "ok");
  EXPECT_EQ(Ask("Admin", AdminLogin()).rfind(kLoggedIn, 0), 0u);
  auto slow = Raw();  // an HTTP request that never ends
  ASSERT_TRUE(slow->SendRaw({reinterpret_cast<const uint8_t*>("GET / HTTP/1.1\r\n"), 16}));
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 3; }));
  // Token tests now and then do not keep a session without a login.
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(3000);
    EXPECT_EQ(Ask("Busy", kCheckToken), kTokenAnswer);
  }
  clock_.Advance(1100);  // 10.1 s from the connects
  EXPECT_EQ(driver_.Do("recv Idle"), "closed 1006");
  EXPECT_EQ(driver_.Do("recv Busy"), "closed 1006");
  EXPECT_TRUE(slow->WaitClosed());
  // The administrator stays.
  EXPECT_EQ(Ask("Admin", kCheckToken), R"(frame {"cmdid":10008, "ret":0, "msg":{}})");
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 0; }));
  EXPECT_EQ(WebSessions(), 1);
}

TEST_F(WebDoorTest, TheWebDoorLeavesSlotsForAnAdministratorOverTcp) {
  web_config_.reserved_tcp_slots = 8;
  StartWeb(1, 1, 64);  // room for 64 sessions: the web door may hold 56
  std::vector<std::unique_ptr<PacketClient>> held;
  // From many addresses, so that no cap per address stops them first.
  for (uint32_t i = 0; i < 80; ++i) {
    const int32_t before = engine_.NotLoggedInTotal();
    auto c = Raw(0x7f000010 + i);
    bool closed = false;
    ASSERT_TRUE(WaitFor([&] {
      closed = c->WaitClosed(1);
      return closed || engine_.NotLoggedInTotal() > before;
    })) << "connection " << i << ", counted " << engine_.NotLoggedInTotal() << "\n" << DebugLogText();
    if (closed) break;
    held.push_back(std::move(c));
  }
  EXPECT_EQ(held.size(), 56u);
  EXPECT_NE(Open("Late"), "ok");
  PacketClient admin;
  Greet(admin);
  EXPECT_EQ(static_cast<int32_t>(Login(admin, Admin()).value), 405);
}

TEST_F(WebDoorTest, OutOfDescriptorsTheListenerRestsAndTakesTheClientLater) {
  StartWeb(1, 1);
  ASSERT_EQ(Get("/").substr(0, 10), "status 200");  // the port is served
  // and that connection has ended: no descriptor comes free while they are short.
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 0; }));
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(web_port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Every descriptor the process may have is taken; connecting needs none.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(client) + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    fillers.push_back(fd);
  }
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 0);
  WsDoor& door = engine_.web().door();
  const bool failed = WaitFor([&] { return door.ListenerRests() >= 1; });
  const uint64_t failures = door.AcceptFailures();
  const uint64_t rests = door.ListenerRests();
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(failed);
  // Each failed accept rested the listener (rather than being tried again at once).
  EXPECT_GE(rests + 1, failures);
  // With descriptors back the waiting client is served.
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(client, request, sizeof(request) - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(request) - 1));
  timeval wait{20, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  char answer[16] = {};
  EXPECT_GT(recv(client, answer, sizeof(answer) - 1, MSG_WAITALL), 0);
  EXPECT_EQ(std::string(answer).substr(0, 8) + std::string(answer).substr(8, 4), "HTTP/1.0 200");
  close(client);
  EXPECT_NE(DebugLogText().find("StartWebsocket,Error,accept failed,errno=24"), std::string::npos);
}

}  // namespace
