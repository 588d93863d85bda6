// Slots for logins at both doors: clients without a login hold at most a
// share of the slots, and past it the oldest of them gives way to a new
// one, so that a web login and a TCP login both find a slot while many
// silent TCP connections are held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/processes/web_fixture.h"

namespace {

constexpr char kLoggedIn[] = R"(frame {"cmdid":10004, "ret":1, )";

// count connections to port from a child process (its descriptors are not
// the server's), which sends nothing on them and keeps them until told to
// end through the pipe it was given.
class SilentClients {
 public:
  SilentClients(uint16_t port, int count) {
    int ready[2], end[2];
    if (pipe(ready) != 0 || pipe(end) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(end[1]);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int connected = 0;
      for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) ++connected;
      }
      (void)!write(ready[1], &connected, sizeof(connected));
      char c = 0;
      (void)!read(end[0], &c, 1);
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
  pid_t pid_ = -1;
  int end_ = -1;
  int connected_ = 0;
};

// Connections waiting in the listen queue of a loopback port, read from the
// kernel's table of TCP sockets; -1 when no socket listens there.
int ListenQueue(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.find(':'), queue_colon = queues.find(':');
    if (state != "0A" || colon == std::string::npos || queue_colon == std::string::npos) continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    return static_cast<int>(std::stoul(queues.substr(queue_colon + 1), nullptr, 16));
  }
  return -1;
}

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
  // Every silent client accepted, then half the slots at most.
  ASSERT_TRUE(WaitFor([&] { return ListenQueue(port_) == 0; })) << ListenQueue(port_);
  SleepMs(200);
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

}  // namespace
