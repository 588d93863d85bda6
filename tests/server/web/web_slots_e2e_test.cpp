// Slots for logins at both doors: clients without a login hold at most a
// share of the slots, and past it the oldest of them gives way to a new
// one, so that a web login and a TCP login both find a slot while many
// silent TCP connections are held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "platform/threads/clock.h"
#include "tests/support/processes/web_fixture.h"

namespace {

constexpr char kLoggedIn[] = R"(frame {"cmdid":10004, "ret":1, )";

// Connections to port from a child process (its descriptors are not the
// server's), which sends nothing on them. count of them are connected from
// the address from before the constructor returns; with arriving, the child
// goes on connecting, closing its oldest past count, until it is told to end
// through the pipe it was given (by the destructor).
class SilentClients {
 public:
  SilentClients(uint16_t port, int count, uint32_t from = INADDR_LOOPBACK, bool arriving = false) {
    int ready[2], end[2];
    if (pipe(ready) != 0 || pipe(end) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(end[1]);
      Run(port, count, from, arriving, ready[1], end[0]);
      _exit(0);
    }
    close(ready[1]);
    close(end[0]);
    pid_ = pid;
    end_ = end[1];
    if (pid_ > 0 && read(ready[0], &connected_, sizeof(connected_)) != sizeof(connected_)) connected_ = -1;
    close(ready[0]);
  }
  ~SilentClients() {
    if (end_ >= 0) close(end_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  int connected() const { return connected_; }

 private:
  static int Connect(const sockaddr_in& to, uint32_t from) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  static void Run(uint16_t port, int count, uint32_t from, bool arriving, int ready, int end) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::deque<int> held;
    for (int i = 0; i < count; ++i) {
      const int fd = Connect(to, from);
      if (fd >= 0) held.push_back(fd);
    }
    const int connected = static_cast<int>(held.size());
    (void)!write(ready, &connected, sizeof(connected));
    pollfd told{end, POLLIN, 0};
    while (arriving && poll(&told, 1, 0) == 0) {
      const int fd = Connect(to, from);
      if (fd >= 0) held.push_back(fd);
      while (static_cast<int>(held.size()) > count) {
        close(held.front());
        held.pop_front();
      }
    }
    char c = 0;
    (void)!read(end, &c, 1);
  }

  pid_t pid_ = -1;
  int end_ = -1;
  int connected_ = 0;
};

class WebSlotsTest : public WebFixture {
 protected:
  ManualClock clock_;  // no deadline passes on its own; lives until the engine has stopped
};

TEST_F(WebSlotsTest, SilentTcpClientsLeaveSlotsForLoginsAtBothDoors) {
  web_config_.clock = &clock_;
  constexpr uint32_t kSlots = 512;
  StartWeb(1, 1, kSlots);
  // Far more than half the slots, and more than the web door would leave.
  constexpr int kSilent = 400;
  SilentClients silent(port_, kSilent);
  ASSERT_EQ(silent.connected(), kSilent);
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() >= static_cast<int32_t>(kSlots / 2); }))
      << engine_.NotLoggedInTotal();
  // Every silent client accepted: one accept thread takes the listen queue
  // in order, so a later connection's greeting comes after all of theirs.
  PacketClient probe;
  Greet(probe);
  EXPECT_LE(engine_.NotLoggedInTotal(), static_cast<int32_t>(kSlots / 2));
  // The logins come later than the silent clients: on a clock that stands
  // still they would tie with them, and a silent one still in the listen
  // queue could end the web login's connection as one of "the oldest".
  clock_.Advance(1000);

  ASSERT_EQ(Open("W"), "ok") << DebugLogText();
  EXPECT_EQ(Ask("W", AdminLoginText()).rfind(kLoggedIn, 0), 0u);
  PacketClient admin;
  Greet(admin);
  EXPECT_EQ(static_cast<int32_t>(Login(admin, Admin()).value), 405);
  EXPECT_NE(DebugLogText().find("clients without a login hold their share of the slots: ended the oldest"),
            std::string::npos);
}

// Silent TCP connections keep arriving from one address while logins come
// from another at both doors: each new silent one ends an older one, and
// the room a login's connection frees is its own, whichever door takes the
// next silent one meanwhile.
TEST_F(WebSlotsTest, LoginsFindSlotsWhileSilentClientsKeepArriving) {
  constexpr uint32_t kSlots = 512;
  StartWeb(1, 1, kSlots);
  constexpr uint32_t kSilentFrom = INADDR_LOOPBACK + 1;  // 127.0.0.2
  // More than the share, so that each new one ends one the server holds.
  constexpr int kSilent = kSlots * 3 / 4;
  SilentClients silent(port_, kSilent, kSilentFrom, true);
  ASSERT_EQ(silent.connected(), kSilent);
  ASSERT_TRUE(WaitFor([&] { return engine_.NotLoggedInTotal() >= static_cast<int32_t>(kSlots / 2); }))
      << engine_.NotLoggedInTotal();

  constexpr int kRounds = 200;
  const uint64_t logins_begin = engine_.clock().NowMs();
  int web_served = 0, tcp_served = 0;
  std::string unserved;
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "W" + std::to_string(i);
    std::string answer = Open(name);
    if (answer == "ok") {
      answer = Ask(name, AdminLoginText());
      driver_.Do("close " + name);
    }
    if (answer.rfind(kLoggedIn, 0) == 0) {
      ++web_served;
    } else {
      unserved += "web login " + std::to_string(i) + ": " + answer + "\n";
    }
    PacketClient admin;
    ReceivedPacket greeting;
    if (admin.Connect(port_) && admin.ReadGreeting(&greeting) &&
        static_cast<int32_t>(Login(admin, Admin()).value) == 405) {
      ++tcp_served;
    }
  }
  EXPECT_EQ(web_served, kRounds) << unserved;
  EXPECT_EQ(tcp_served, kRounds);
  EXPECT_LE(engine_.NotLoggedInTotal(), static_cast<int32_t>(kSlots / 2));
  // The silent ones gave way all along: none from before the logins is left.
  int older = 0;
  engine_.ForEachSession([&](DsConnect& s) {
    if (s.m_bCountedNotLoggedIn && s.m_tConnectMs < logins_begin) ++older;
  });
  EXPECT_EQ(older, 0);
}

}  // namespace
