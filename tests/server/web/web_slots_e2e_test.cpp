// Slots for logins at both doors: clients without a login hold at most a
// share of the slots, and past it the oldest of them gives way to a new
// one, so that a web login and a TCP login both find a slot while many
// silent TCP connections are held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/threads/clock.h"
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

}  // namespace
