// A password guesser on one address against the running engine: after a few
// failures it waits, the right password included, while a client on another
// address is served throughout; the service log summarises the guessing.
#include <gtest/gtest.h>

#include <string>

#include "platform/threads/clock.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr uint32_t kGuesser = 0x7F000002;  // 127.0.0.2

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LoginGuardTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SetConsoleAccess(kAdminDigest, true, false);
  }
  void StartGuarded() {
    Start();
    LoginGuardConfig limits;
    limits.free_failures = 3;
    limits.first_lock_ms = 60000;
    limits.max_lock_ms = 600000;
    engine_.m_LoginGuard.Configure(limits, &clock_);
  }
  // One administrator login from the guesser's address on a new connection.
  int32_t Guess(const std::string& digest) {
    PacketClient c;
    c.source_addr = kGuesser;
    Greet(c);
    LoginOptions o = Admin();
    o.password_digest = digest;
    return static_cast<int32_t>(Login(c, o).value);
  }
  ManualClock clock_;
};

TEST_F(LoginGuardTest, GuesserWaitsWhileOthersAreServed) {
  StartGuarded();
  PacketClient good;
  Greet(good);
  ASSERT_EQ(static_cast<int32_t>(Login(good, Admin()).value), 405);
  ReceivedPacket info;
  ASSERT_TRUE(good.Read(&info));
  ASSERT_EQ(info.cmd, 714);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(Guess("0000000000000000"), 0) << i;
  EXPECT_EQ(engine_.m_LoginGuard.WaitLeftMs(0x7F000001), 0u);
  EXPECT_EQ(engine_.m_LoginGuard.WaitLeftMs(kGuesser), 60000u);
  // Locked out: the right password is refused too, and so is an area
  // administrator or a user from that address, unchecked.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Guess(i % 2 ? kAdminDigest : "1111111111111111"), 0) << i;
  {
    PacketClient c;
    c.source_addr = kGuesser;
    Greet(c);
    LoginOptions area = Admin();
    area.name = "area1";
    ReceivedPacket a = Login(c, area);
    EXPECT_EQ(a.cmd, 188);
    EXPECT_EQ(static_cast<int32_t>(a.value), -3);
  }
  // The well-behaved client is served throughout, and a new one from its
  // address logs in.
  EXPECT_GT(good.KeepAlive(), 0);
  PacketClient fresh;
  Greet(fresh);
  EXPECT_EQ(static_cast<int32_t>(Login(fresh, Admin()).value), 405);

  // After the wait the right password is taken; a further failure waits twice as long.
  clock_.Advance(60000);
  EXPECT_EQ(Guess(kAdminDigest), 405);
  EXPECT_EQ(Guess("2222222222222222"), 0);
  EXPECT_EQ(engine_.m_LoginGuard.WaitLeftMs(kGuesser), 120000u);

  // One line per failure only for the first few; the rest is summarised.
  const std::string log = ServiceLogText();
  EXPECT_EQ(Count(log, "invalid password"), 3u);
  EXPECT_EQ(Count(log, "Login locked out for 127.0.0.2"), 2u);
  EXPECT_NE(log.find("Login locked out for 127.0.0.2: 4 failed logins, 120 s to wait, 21 attempts refused before"),
            std::string::npos);
}

TEST_F(LoginGuardTest, AnonymousPasswordIsGuardedToo) {
  // A stored password of the digest form is its own digest.
  engine_.m_Settings.Write([](SettingsValues& v) { CopyField(v.config.anonymous_pwd, kAnonDigest); });
  StartGuarded();
  auto anonymous = [&](const char* digest) {
    PacketClient c;
    c.source_addr = kGuesser;
    Greet(c);
    LoginOptions o;
    o.password_digest = digest;
    return static_cast<int32_t>(Login(c, o).value);
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(anonymous("wrong"), -8) << i;
  EXPECT_EQ(anonymous(kAnonDigest), -8);  // waits
  clock_.Advance(60000);
  EXPECT_EQ(anonymous(kAnonDigest), 0);
  EXPECT_EQ(Count(ServiceLogText(), "wrong password"), 3u);
}

}  // namespace
