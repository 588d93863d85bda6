// The web door under clients that never log in: the cap per address and the
// deadline are the TCP door's, counted together with it, and the web door
// leaves slots for administrators over TCP.
#include <memory>
#include <string>
#include <vector>

#include "platform/threads/clock.h"
#include "server/web/ws_server.h"
#include "tests/support/web_fixture.h"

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

}  // namespace
