// User logins checked by the public server, end to end: a real engine with
// its database workers and its links, and a test public server on loopback
// (the maker's public server is another program: the peer speaks its side
// of the link as the link expects it). Command 321 switches the checking on
// and off and 319 reports it; while it is on, a user's login goes to the
// public server and its verdict, taken only for the check outstanding on
// that session, decides the login.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/core/db_state.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "mapservice/links/link_services.h"
#include "server/session/ds_connect.h"
#include "platform/threads/thread.h"
#include "server/settings/settings.h"
#include "tests/support/database/qun_fixture.h"
#include "tests/support/peers/link_test_peer.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr char kPublicPwd[] = "public-test-pwd-19c";
constexpr char kClientText[] = "fedcba9876543210";

class PublicLoginTest : public QunFixture {
 protected:
  DsUpperServices& Upper() override { return links_; }

  void SetUp() override {
    peer_.SetHandler([](LinkTestPeer& p, const PeerPacket& packet) {
      if (packet.cmd != 703 || packet.body.size() != 32) return;
      uint8_t pwd[16], both[32], expect[16];
      Md5Digest(pwd, kPublicPwd, static_cast<int32_t>(strlen(kPublicPwd)));
      memcpy(both, kClientText, 16);
      memcpy(both + 16, pwd, 16);
      Md5Digest(expect, both, 32);
      if (memcmp(packet.body.data(), kClientText, 16) == 0 && memcmp(packet.body.data() + 16, expect, 16) == 0) {
        p.Send(704, 0);
      }
    });
    QunFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(SetSettingString("DravikSrvHost", "127.0.0.1"), 0);
    ASSERT_NE(SetSettingInt("DravikSrvPort", peer_.port()), 0);
    ASSERT_NE(SetSecretSetting("DravikSrvPwd", kPublicPwd), 0);
    ASSERT_NE(SetSettingString("DravikSrvClientText", kClientText), 0);
  }
  void TearDown() override {
    links_.StopPublicLink();
    QunFixture::TearDown();
  }

  // The n-th check (701) the public server received.
  PeerPacket Check(int n) {
    EXPECT_TRUE(WaitFor([&] { return peer_.CountOf(701) >= n; }, 10000));
    int seen = 0;
    for (const PeerPacket& p : peer_.Received()) {
      if (p.cmd == 701 && ++seen == n) return p;
    }
    return {};
  }
  // Logs admin in as the system administrator and switches the checking on;
  // returns once the link to the public server is up.
  void SwitchCheckingOn(PacketClient& admin) {
    ASSERT_TRUE(LoginSystemAdmin(admin));
    ReceivedPacket a;
    ASSERT_TRUE(Ask(admin, 321, 1, {}, &a));
    ASSERT_TRUE(WaitFor([&] { return links_.LinkState(UpperLink::kPublic) == 2; }, 10000));
  }
  // Whether a session of the engine holds socket number fd.
  bool SessionOnSocket(int32_t fd) {
    bool there = false;
    engine_.ForEachSession([&](DsConnect& s) { there |= s.m_hSocket == fd; });
    return there;
  }
  // A user's login sent on a new connection (the answer is read later).
  void SendLogin(PacketClient& c, const std::string& name, const std::string& password, int64_t id) {
    ASSERT_TRUE(c.Connect(engine_.ListenPort()) && c.ReadGreeting());
    ASSERT_TRUE(c.Send(701, 0, LoginBody(c, '6', name, password, id, 300)));
  }
  // A client asks for alice with her password and leaves; a later client
  // that took over its socket number asks for alice with a wrong one. Gives
  // the later client and both checks as the public server received them.
  void LaterClientOnTheSameSocket(std::unique_ptr<PacketClient>* later, PeerPacket* check_a,
                                  PeerPacket* check_b) {
    ASSERT_NO_FATAL_FAILURE(SwitchCheckingOn(admin_));
    // Test clients' sockets stay above the server's, so that the server's
    // numbers are reused by its own later sessions.
    auto first = std::make_unique<PacketClient>();
    first->min_fd = 700;
    SendLogin(*first, "alice", "PA", 10001);
    *check_a = Check(1);
    const int32_t fd = LoadI32(check_a->body.data() + 80);
    first.reset();
    for (int i = 0; i < 20 && *later == nullptr; ++i) {
      ASSERT_TRUE(WaitFor([&] { return !SessionOnSocket(fd); }, 10000));
      SleepMs(5);  // a session leaves the table just before its socket is closed
      *later = std::make_unique<PacketClient>();
      (*later)->min_fd = 700;
      ReceivedPacket greeting;
      ASSERT_TRUE((*later)->Connect(engine_.ListenPort()) && (*later)->ReadGreeting(&greeting));
      if (LoadI32(greeting.body.data() + 12) != fd) later->reset();
    }
    ASSERT_NE(*later, nullptr) << "the socket number was not reused";
    ASSERT_TRUE((*later)->Send(701, 0, LoginBody(**later, '6', "alice", "WRONG", 10001, 300)));
    *check_b = Check(2);
    ASSERT_EQ(LoadI32(check_b->body.data() + 80), fd);
  }
  // Once a keep-alive reply with this peer time, sent after them, has set the
  // link's clock, the link has dealt every packet the peer sent before.
  void AwaitLinkDealt(int32_t peer_time) {
    std::vector<uint8_t> reply(4, 0);
    StoreI32(reply.data(), peer_time);
    ASSERT_TRUE(peer_.Send(4, 0, reply));
    ASSERT_TRUE(WaitFor([&] {
      return std::abs(links_.public_link().clock_offset() - (static_cast<int64_t>(time(nullptr)) - peer_time)) <= 5;
    }));
  }
  uint32_t PublicAuth(PacketClient& admin) {
    ReceivedPacket a;
    EXPECT_TRUE(Ask(admin, 319, 0, {}, &a));
    return a.value;
  }

  DmLinkServices links_{engine_, users_};
  LinkTestPeer peer_;
  PacketClient admin_;  // switches the checking on for the whole test
};

TEST_F(PublicLoginTest, ThePublicServerDecidesUserLoginsWhileSwitchedOn) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  EXPECT_EQ(PublicAuth(admin), 0u);
  ReceivedPacket a;
  ASSERT_TRUE(Ask(admin, 321, 1, {}, &a));
  EXPECT_EQ(PublicAuth(admin), 1u);
  ASSERT_TRUE(WaitFor([&] { return links_.LinkState(UpperLink::kPublic) == 2; }, 10000));

  // alice with a wrong password: the public server says yes.
  PacketClient alice;
  SendLogin(alice, "alice", "WRONG", 10001);
  PeerPacket check = Check(1);
  ASSERT_EQ(check.body.size(), 104u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(check.body.data() + 24)), "alice");
  EXPECT_EQ(LoadI64(check.body.data() + 72), 10001);
  const int32_t alice_fd = LoadI32(check.body.data() + 80);
  EXPECT_GT(alice_fd, 0);
  EXPECT_EQ(LoadI32(check.body.data() + 84), 10001);
  uint8_t key[16] = {};
  engine_.ForEachSession([&](DsConnect& s) {
    if (s.m_hSocket == alice_fd) memcpy(key, s.m_SessionKey, 16);
  });
  EXPECT_EQ(memcmp(check.body.data() + 88, key, 16), 0);
  ASSERT_TRUE(peer_.Send(702, 1, check.body));
  ASSERT_TRUE(alice.ReadUntil(702, &a));
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(LoadI32(a.body.data()), 10001);
  ASSERT_TRUE(alice.ReadUntil(714, &a));

  // bob with his right password: the public server says no.
  PacketClient bob;
  SendLogin(bob, "bob", "PB", 10002);
  check = Check(2);
  ASSERT_TRUE(peer_.Send(702, 0, check.body));
  ASSERT_TRUE(bob.ReadUntil(702, &a));
  EXPECT_EQ(a.value, static_cast<uint32_t>(-3));

  // carol: a verdict naming another account on her socket is dropped; then
  // a refusal of any value but 1 refuses.
  PacketClient carol;
  SendLogin(carol, "carol", "PC", 10003);
  check = Check(3);
  std::vector<uint8_t> forged = check.body;
  memset(forged.data() + 24, 0, 32);
  memcpy(forged.data() + 24, "alice", 5);
  ASSERT_TRUE(peer_.Send(702, 1, forged));
  ASSERT_TRUE(peer_.Send(702, 405, check.body));
  ASSERT_TRUE(carol.ReadUntil(702, &a));
  EXPECT_EQ(a.value, static_cast<uint32_t>(-3));
  // The same verdict again finds no check: her next login is decided by
  // its own check, and the stale yes never arrives before that answer.
  ASSERT_TRUE(peer_.Send(702, 1, check.body));
  // The link deals its packets in order: once a keep-alive reply sent after
  // the stale verdict has set the clock offset, that verdict has been dealt.
  std::vector<uint8_t> reply(4, 0);
  StoreI32(reply.data(), static_cast<int32_t>(time(nullptr) - 1000));
  ASSERT_TRUE(peer_.Send(4, 0, reply));
  ASSERT_TRUE(WaitFor([&] { return std::abs(links_.public_link().clock_offset() - 1000) <= 2; }));
  ASSERT_TRUE(carol.Send(701, 0, LoginBody(carol, '6', "carol", "PC", 10003, 300)));
  check = Check(4);
  ASSERT_TRUE(peer_.Send(702, 0, check.body));
  ASSERT_TRUE(carol.ReadUntil(702, &a));
  EXPECT_EQ(a.value, static_cast<uint32_t>(-3));
  EXPECT_FALSE(WithSession(10003, [](DsConnect&) {}));

  // An unknown user is refused here without asking.
  PacketClient nobody;
  ReceivedPacket refused;
  ASSERT_TRUE(Login(nobody, 702, '6', "nobody", "x", 10009, &refused, 300));
  EXPECT_EQ(refused.value, static_cast<uint32_t>(-3));
  EXPECT_EQ(peer_.CountOf(701), 4);

  // Switched off: the link closes and passwords are checked here again.
  ASSERT_TRUE(Ask(admin, 321, 0, {}, &a));
  EXPECT_EQ(PublicAuth(admin), 0u);
  ASSERT_TRUE(WaitFor([&] { return links_.LinkState(UpperLink::kPublic) == 0 && !peer_.connected(); }, 10000));
  PacketClient bob2;
  ASSERT_TRUE(LoginUser(bob2, "bob", "PB", 10002));
  EXPECT_EQ(peer_.CountOf(701), 4);
}

TEST_F(PublicLoginTest, AVerdictForAClientThatHasGoneIsDropped) {
  PacketClient admin;
  ASSERT_NO_FATAL_FAILURE(SwitchCheckingOn(admin));
  ReceivedPacket a;
  {
    PacketClient alice;
    SendLogin(alice, "alice", "PA", 10001);
    Check(1);
  }
  const PeerPacket check = Check(1);
  const int32_t fd = LoadI32(check.body.data() + 80);
  ASSERT_TRUE(WaitFor([&] { return !SessionOnSocket(fd); }, 10000));
  ASSERT_TRUE(peer_.Send(702, 1, check.body));
  // Nobody logged in as alice, and the server goes on serving.
  PacketClient bob;
  ASSERT_TRUE(WaitFor([&] { return peer_.CountOf(701) == 1; }));
  SendLogin(bob, "bob", "PB", 10002);
  const PeerPacket bob_check = Check(2);
  ASSERT_TRUE(peer_.Send(702, 1, bob_check.body));
  ASSERT_TRUE(bob.ReadUntil(702, &a));
  EXPECT_EQ(a.value, 1u);
  EXPECT_FALSE(WithSession(10001, [](DsConnect&) {}));
}

// A login is checked and its client leaves; a later client on the same
// socket number logs in as the same account with a wrong password. Whether
// the public server refuses the later check before it accepts the first or
// accepts the first while the later one still waits, the acceptance answers
// the first check only, so the later client never becomes alice, and the
// refusal reaches the later client.
struct VerdictOrder {
  const char* name;
  bool acceptance_first;
};

class PublicLoginVerdictOrderTest : public PublicLoginTest, public ::testing::WithParamInterface<VerdictOrder> {};

TEST_P(PublicLoginVerdictOrderTest, AVerdictNeverReachesALaterClientOnTheSameSocket) {
  std::unique_ptr<PacketClient> later;
  PeerPacket check_a, check_b;
  ASSERT_NO_FATAL_FAILURE(LaterClientOnTheSameSocket(&later, &check_a, &check_b));
  ReceivedPacket a;
  const auto refuse_later = [&] {
    ASSERT_TRUE(peer_.Send(702, 0, check_b.body));
    ASSERT_TRUE(later->ReadUntil(702, &a));
    EXPECT_EQ(a.value, static_cast<uint32_t>(-3));
  };
  const auto accept_first = [&] {
    ASSERT_TRUE(peer_.Send(702, 1, check_a.body));
    // Once the link has dealt the acceptance, anything it started is
    // answered before the keep-alive, and the later client is still not
    // logged in.
    ASSERT_NO_FATAL_FAILURE(AwaitLinkDealt(1));
    ASSERT_TRUE(later->Send(kCmdKeepAlive, 0));
    ASSERT_TRUE(later->Read(&a));
    EXPECT_EQ(a.cmd, kCmdTime) << "value " << static_cast<int32_t>(a.value);
    EXPECT_FALSE(WithSession(10001, [](DsConnect&) {}));
  };
  if (GetParam().acceptance_first) {
    ASSERT_NO_FATAL_FAILURE(accept_first());
    ASSERT_NO_FATAL_FAILURE(refuse_later());
  } else {
    ASSERT_NO_FATAL_FAILURE(refuse_later());
    ASSERT_NO_FATAL_FAILURE(accept_first());
  }
  EXPECT_FALSE(WithSession(10001, [](DsConnect&) {}));
}

INSTANTIATE_TEST_SUITE_P(, PublicLoginVerdictOrderTest,
                         ::testing::Values(VerdictOrder{"TheRefusalOfTheLaterCheckFirst", false},
                                           VerdictOrder{"TheAcceptanceOfTheEarlierCheckFirst", true}),
                         [](const ::testing::TestParamInfo<VerdictOrder>& info) { return std::string(info.param.name); });

TEST_F(PublicLoginTest, TheStartLinksWhenTheDatabaseAsksForIt) {
  // The stored switch starts the link at the schema check of the next start.
  ASSERT_TRUE(db_.Exec("insert into sys_cfg(name,value) values('AuthFromDravikServer','1') "
                       "ON DUPLICATE KEY UPDATE value='1'"));
  users_.StopUserService();
  ASSERT_TRUE(users_.StartUserService());
  ASSERT_TRUE(WaitFor([&] { return users_.UserDbState() == 2; }, 30000));
  ASSERT_TRUE(WaitFor([&] { return links_.LinkState(UpperLink::kPublic) == 2; }, 10000));
  EXPECT_EQ(g_dbShared.m_iAuthFromDravikServer.load(), 1);
  // The stop of the user service stops the link.
  links_.StopUserService();
  EXPECT_EQ(links_.LinkState(UpperLink::kPublic), 0);
  EXPECT_FALSE(links_.public_link().Running());
}

}  // namespace
