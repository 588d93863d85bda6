// The web door under clients that never log in: the cap per address and the
// deadline are the TCP door's, counted together with it, and the web door
// leaves slots for administrators over TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/threads/clock.h"
#include "server/web/ws_server.h"
#include "tests/support/clients/server_end.h"
#include "tests/support/clients/ws_client.h"
#include "tests/support/processes/web_fixture.h"

namespace {

constexpr char kCheckToken[] = R"({"cmdid":10007,"ret":0,"token":""})";
constexpr char kCheckOtherToken[] = R"({"cmdid":10007,"ret":0,"token":"0A"})";
constexpr char kConvert[] = R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[1.5,2.5],"CoordType":2}})";
constexpr char kConverted[] = R"(frame {"cmdid":10401, "ret":1, )";
// Handed on to the command layer, which drops it from a session without a login.
constexpr char kListAdmins[] = R"({"cmdid":10011,"ret":0,"token":"","msg":{}})";
constexpr char kUpgrade[] =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: ws\r\n\r\n";
constexpr char kTokenAnswer[] = R"(frame {"cmdid":10008, "ret":1, "msg":{}})";
constexpr char kLoggedIn[] = R"(frame {"cmdid":10004, "ret":1, )";

// Reads an HTTP answer's head from fd (up to 30 s): false when the
// connection ends first.
bool ReadHead(int fd) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    char c = 0;
    if (poll(&ready, 1, 30000) != 1 || recv(fd, &c, 1, 0) != 1) return false;
    head += c;
  }
  return true;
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
  EXPECT_EQ(Ask("A", AdminLoginText()).rfind(kLoggedIn, 0), 0u);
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

// Without a login a TCP client has 10 s from its connect, whatever it
// sends; a web page has 10 s from its last complete request that counts as
// activity (a coordinate conversion, a token test that matches), so one that
// only converts coordinates stays, and one that sends nothing, a token test
// that does not match, a request handed on that is never answered, or only
// part of a frame, ends as the TCP client does.
// A client that reads nothing leaves its answers with the server: once they
// fill the socket it never becomes writable again. When the session ends
// (here an administrator silent for 200 s), its connection ends too, not
// only when the client next sends something.
TEST_F(WebDoorTest, AConnectionThatReadsNothingEndsWithItsSession) {
  web_config_.clock = &clock_;
  web_config_.manager_interval_ms = 20;
  StartWeb(1, 1);
  WsClient reader;
  ASSERT_TRUE(reader.Open(static_cast<uint16_t>(web_port_), 4096));
  std::string answer;
  ASSERT_TRUE(reader.SendText(AdminLoginText()));
  ASSERT_TRUE(reader.ReadUntil("\"cmdid\":10004", &answer, 30000));
  ASSERT_NE(answer.find("\"ret\":1"), std::string::npos) << answer;
  // Each answer is about 2.5 MB, far more than the kernel takes for a
  // client that reads nothing.
  std::string values = "1e300";
  while (values.size() < 1000000) values += ",1e300";
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(reader.SendText(R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":1,"Latlngs":[)" + values + "]}}"));
  }
  ASSERT_TRUE(WaitFor([&] { return engine_.web().worker().Dealt() == 4; }, 60000));
  ASSERT_EQ(EndedByServer({reader.fd()}), 0);
  clock_.Advance(200100);
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 0; }, 30000));
  EXPECT_TRUE(WaitFor([&] { return EndedByServer({reader.fd()}) == 1; }, 30000));
}

TEST_F(WebDoorTest, ConnectionsWithoutALoginEndTenSecondsAfterTheirLastRequest) {
  web_config_.clock = &clock_;
  web_config_.manager_interval_ms = 20;
  StartWeb(1, 1);
  for (const char* name : {"Idle", "Convert", "Check", "Mismatch", "Handed", "Admin"}) ASSERT_EQ(Open(name), "ok");
  EXPECT_EQ(Ask("Admin", AdminLoginText()).rfind(kLoggedIn, 0), 0u);
  auto slow = Raw();  // an HTTP request that never ends
  ASSERT_TRUE(slow->SendRaw({reinterpret_cast<const uint8_t*>("GET / HTTP/1.1\r\n"), 16}));
  auto partial = Raw();  // a websocket whose first frame never ends
  ASSERT_TRUE(partial->SendRaw({reinterpret_cast<const uint8_t*>(kUpgrade), sizeof(kUpgrade) - 1}));
  ASSERT_TRUE(ReadHead(partial->fd()));
  const uint8_t part_of_frame[] = {0x81, 0x80 | 40, 1, 2, 3, 4, '{', '"', 'c'};
  ASSERT_TRUE(partial->SendRaw(part_of_frame));
  PacketClient tcp;
  Greet(tcp);
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 8; }, 30000));
  auto requests = [&] {
    EXPECT_EQ(Ask("Convert", kConvert).rfind(kConverted, 0), 0u);
    EXPECT_EQ(Ask("Check", kCheckToken), kTokenAnswer);
    EXPECT_EQ(Ask("Mismatch", kCheckOtherToken), R"(frame {"cmdid":10008, "ret":0, "msg":{}})");
    ASSERT_EQ(driver_.Do(std::string("send Handed ") + kListAdmins), "ok");
    EXPECT_GT(tcp.KeepAlive(30000), 0);
  };
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(3000);
    requests();
  }
  clock_.Advance(1100);  // 10.1 s from the connects, 1.1 s from the last requests
  for (const char* name : {"Idle", "Mismatch", "Handed"}) {
    EXPECT_EQ(driver_.Do(std::string("recv ") + name), "closed 1006") << name;
  }
  EXPECT_TRUE(slow->WaitClosed(30000));
  EXPECT_TRUE(partial->WaitClosed(30000));
  EXPECT_TRUE(tcp.WaitClosed(30000));
  // The two pages stay, still counted against their address.
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 2; }, 30000));
  clock_.Advance(8000);  // 9.1 s from their last requests
  EXPECT_EQ(Ask("Convert", kConvert).rfind(kConverted, 0), 0u);
  clock_.Advance(2000);  // the token tests' page has been silent 11.1 s
  EXPECT_EQ(driver_.Do("recv Check"), "closed 1006");
  EXPECT_EQ(Ask("Convert", kConvert).rfind(kConverted, 0), 0u);
  clock_.Advance(10001);
  EXPECT_EQ(driver_.Do("recv Convert"), "closed 1006");
  // The administrator stays.
  EXPECT_EQ(Ask("Admin", kCheckToken), R"(frame {"cmdid":10008, "ret":0, "msg":{}})");
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() == 0; }, 30000));
  EXPECT_EQ(WebSessions(), 1);
}

TEST_F(WebDoorTest, TheWebDoorLeavesSlotsForAnAdministratorOverTcp) {
  web_config_.reserved_tcp_slots = 8;
  // Room for 64 sessions: clients without a login may hold half of them, of
  // which the web door leaves 8 to the TCP door.
  StartWeb(1, 1, 64);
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
  EXPECT_EQ(held.size(), 24u);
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
