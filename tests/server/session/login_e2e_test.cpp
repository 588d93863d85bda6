// Logins over loopback: the system administrator, remote administrators,
// anonymous map clients and users, with the database workers absent or
// played by a fake worker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/text/message_table.h"
#include "tests/support/processes/session_fixture.h"

namespace {

using LoginTest = SessionFixture;

TEST_F(LoginTest, AdministratorLogsInAndGetsLoginInformation) {
  EnterpriseCfg cfg{};
  cfg[0] = 9;
  engine_.m_Settings.Write([&](SettingsValues& v) {
    v.enterprise_cfg = cfg;
    v.db_upgrade_value = 7;
  });
  Start();
  PacketClient c;
  Greet(c);
  ReceivedPacket a = Login(c, Admin());
  EXPECT_EQ(a.cmd, 702);
  EXPECT_EQ(static_cast<int32_t>(a.value), 405);
  ASSERT_EQ(a.body.size(), 128u);
  EXPECT_EQ(LoadI32(a.body.data()), 9999);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + 8), GetMessageTextOr("UTF8_SUPER_ADMIN"));
  ReceivedPacket info, enterprise, upgrade;
  ASSERT_TRUE(c.Read(&info));
  EXPECT_EQ(info.cmd, 714);
  EXPECT_EQ(info.body.size(), 3700u);
  EXPECT_EQ(LoadI32(info.body.data() + 8), 405);
  ASSERT_TRUE(c.Read(&enterprise));
  EXPECT_EQ(enterprise.cmd, 802);
  ASSERT_EQ(enterprise.body.size(), 524u);
  EXPECT_EQ(enterprise.body[0], 9);
  ASSERT_TRUE(c.Read(&upgrade));
  EXPECT_EQ(upgrade.cmd, 204);
  EXPECT_EQ(upgrade.value, 7u);
  EXPECT_TRUE(upgrade.body.empty());
  WithSession([](DsConnect& s) {
    EXPECT_EQ(s.ConnectionType, kConnAdmin);
    EXPECT_EQ(s.m_Identity.user_id, 9999);
    EXPECT_EQ(s.m_nMapPermission, 1);
    EXPECT_EQ(s.m_nLastAdminCmd, 701);
  });
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.admins_online, 1);
  EXPECT_NE(ServiceLogText().find("Administrator success to login[id="), std::string::npos);
  // The counter follows the session out.
  c.Close();
  EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.admins_online, 0);
}

TEST_F(LoginTest, NoPasswordSetAdmitsNoAdministratorEvenLocally) {
  Start();
  SetConsoleAccess("", false, false);
  PacketClient c;
  Greet(c);
  // The proof anyone can compute while no password is set, from 127.0.0.1.
  LoginOptions o = Admin();
  o.password_digest = "";
  ReceivedPacket a = Login(c, o);
  EXPECT_EQ(a.cmd, 702);
  EXPECT_EQ(a.value, 0u);
  WithSession([](DsConnect& s) { EXPECT_EQ(s.ConnectionType, kConnNone); });
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.admins_online, 0);
  EXPECT_NE(ServiceLogText().find("invalid password"), std::string::npos);
}

TEST_F(LoginTest, WrongPasswordKeepsTheSessionUntilRepeatedFailures) {
  Start();
  PacketClient c;
  Greet(c);
  LoginOptions wrong = Admin();
  wrong.password_digest = "0000000000000000";
  for (int i = 0; i < DsConnect::kMaxFailedLogins; ++i) {
    ReceivedPacket a = Login(c, wrong);
    EXPECT_EQ(a.cmd, 702);
    EXPECT_EQ(a.value, 0u);
    ASSERT_EQ(a.body.size(), 128u);
    EXPECT_EQ(a.body, std::vector<uint8_t>(128, 0));
    EXPECT_GT(c.KeepAlive(), 0);  // kept, and nothing else was sent
    WithSession([](DsConnect& s) {
      EXPECT_EQ(s.ConnectionType, kConnNone);
      EXPECT_EQ(s.m_Identity.user_id, 0);
    });
  }
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.admins_online, 0);
  EXPECT_NE(ServiceLogText().find("invalid password"), std::string::npos);
  // One more try, even with the right password, ends the connection.
  ASSERT_TRUE(c.Send(701, 0, LoginBody(c, Admin())));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_NE(DebugLogText().find("too many failed logins"), std::string::npos);
}

TEST_F(LoginTest, RemoteAdministrator) {
  Start();
  struct Case {
    bool remote_allow;
    std::string password;
    int32_t value;
  };
  const Case cases[] = {
      {false, kAdminDigest, -1},  // remote logins off
      {true, "", 0},              // no password set: no remote administrator
      {true, kAdminDigest, 405},
  };
  for (const Case& k : cases) {
    SetConsoleAccess(k.password, k.remote_allow, false);
    PacketClient c;
    c.source_addr = 0x7F000002;
    Greet(c);
    LoginOptions o = Admin();
    o.password_digest = k.password;
    ReceivedPacket a = Login(c, o);
    EXPECT_EQ(a.cmd, 702);
    EXPECT_EQ(static_cast<int32_t>(a.value), k.value) << k.remote_allow << k.password;
  }
  EXPECT_NE(ServiceLogText().find("ip=127.0.0.2], MAC or IP is invalid"), std::string::npos);
  // The allow list: an entry for another machine does not admit this one.
  SetConsoleAccess(kAdminDigest, true, true, {{0x7F000002, 99}});
  PacketClient c;
  c.source_addr = 0x7F000002;
  Greet(c);
  EXPECT_EQ(static_cast<int32_t>(Login(c, Admin()).value), -1);
  // An entry for any address and any machine admits every remote administrator.
  SetConsoleAccess(kAdminDigest, true, true, {{0, 0}});
  PacketClient d;
  d.source_addr = 0x7F000002;
  Greet(d);
  EXPECT_EQ(static_cast<int32_t>(Login(d, Admin()).value), 405);
}

TEST_F(LoginTest, WebAdministratorKindOnlyOverWebsocket) {
  Start();
  PacketClient c;
  Greet(c);
  LoginOptions o = Admin();
  o.kind = '5';
  o.keyed = false;
  ReceivedPacket a = Login(c, o);
  EXPECT_EQ(a.cmd, 702);
  EXPECT_EQ(static_cast<int32_t>(a.value), -1);
  WithSession([](DsConnect& s) { EXPECT_EQ(s.ConnectionType, kConnNone); });
}

TEST_F(LoginTest, WebAdministratorOnAWebsocketSession) {
  Start();
  PacketClient c;
  Greet(c);
  // Mark the session as a websocket one for the login only (its answers then
  // go to the websocket adapter, so the outcome is read from the session).
  static int fake_connection;
  WithSession([](DsConnect& s) { s.m_pWsi = reinterpret_cast<lws*>(&fake_connection); });
  LoginOptions o = Admin();
  o.kind = '5';
  o.keyed = false;
  o.password_digest = "0000000000000000";
  ASSERT_TRUE(c.Send(701, 0, LoginBody(c, o)));
  ASSERT_TRUE(WaitFor([&] { return ServiceLogText().find("invalid password") != std::string::npos; }));
  o.password_digest = kAdminDigest;
  ASSERT_TRUE(c.Send(701, 0, LoginBody(c, o)));
  ASSERT_TRUE(WaitFor([&] { return engine_.m_Settings.Snapshot().config.admins_online == 1; }));
  WithSession([](DsConnect& s) {
    EXPECT_EQ(s.ConnectionType, kConnAdmin);
    EXPECT_EQ(s.m_Identity.user_id, 9999);
    EXPECT_EQ(s.m_nFailedLogins, 1);
    s.m_pWsi = nullptr;
  });
}

TEST_F(LoginTest, AnonymousAnswers) {
  Start();
  struct Case {
    const char* what;
    bool allowed, list_only, listed;
    std::string pwd, proof;
    int32_t share_layer, ver_limit;
    int32_t value, permission;
  };
  const Case cases[] = {
      {"prohibited", false, false, false, "", "", 0, 0, -1, 0},
      {"machine not listed", true, true, false, "", "", 0, 0, -7, 0},
      {"machine listed", true, true, true, "", "", 0, 0, 0, 1},
      {"wrong password", true, false, false, kAnonDigest, "nope", 0, 0, -8, 0},
      {"right password", true, false, false, kAnonDigest, kAnonDigest, 0, 0, 0, 1},
      {"old client", true, false, false, "", "", 0, 11, -9, 0},
      {"shared layers", false, false, false, "", "", 2, 0, 0, 0},
      {"shared layers, not listed", true, true, false, "", "", 2, 0, 0, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    engine_.m_Settings.Write([&](SettingsValues& v) {
      ServiceConfig& cfg = v.config;
      cfg.anonymous_allowed = k.allowed;
      cfg.anonymous_allow_list_only = k.list_only;
      cfg.user_ds_share_layer = k.share_layer;
      cfg.login_ver_limit = k.ver_limit;
      v.mac_allow.clear();
      if (k.listed) v.mac_allow.push_back(MacAllowItem{kMachine, "listed"});
      // A stored password that already has the digest form is its own digest.
      CopyField(cfg.anonymous_pwd, k.pwd);
    });
    PacketClient c;
    Greet(c);
    LoginOptions o;
    o.name = "";
    o.password_digest = k.proof;
    ReceivedPacket a = Login(c, o);
    EXPECT_EQ(a.cmd, 702);
    EXPECT_EQ(static_cast<int32_t>(a.value), k.value);
    EXPECT_TRUE(a.body.empty());
    if (k.value == 0) {
      ReceivedPacket info;
      ASSERT_TRUE(c.Read(&info));
      EXPECT_EQ(info.cmd, 714);
      ASSERT_EQ(info.body.size(), 3700u);
      // A client without map permission is not offered the map service.
      EXPECT_EQ(info.body[2577], k.permission > 0 || !k.allowed ? 1 : 0);
    }
    WithSession([&](DsConnect& s) {
      EXPECT_EQ(s.ConnectionType, k.value == 0 ? kConnAnonymous : kConnNone);
      EXPECT_EQ(s.m_nMapPermission, k.permission);
    });
    EXPECT_EQ(engine_.m_Settings.Snapshot().config.anonymous_online, k.value == 0 ? 1 : 0);
    c.Close();
    EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
    EXPECT_EQ(engine_.m_Settings.Snapshot().config.anonymous_online, 0);
  }
}

TEST_F(LoginTest, UserLoginWithoutDatabase) {
  Start();
  PacketClient c;
  Greet(c);
  LoginOptions o;
  o.name = "alice";
  o.password_digest = "X";
  ReceivedPacket a = Login(c, o);
  EXPECT_EQ(a.cmd, 702);
  EXPECT_EQ(static_cast<int32_t>(a.value), -2);
  EXPECT_NE(ServiceLogText().find("[alice] fail to login,error[id="), std::string::npos);
  WithSession([](DsConnect& s) {
    EXPECT_EQ(s.ConnectionType, kConnNone);
    EXPECT_EQ(s.m_iWaitEventID, 0);
  });
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.users_online, 0);
  // Not a user: a user's command closes the session.
  ASSERT_TRUE(c.Send(23, 0, std::vector<uint8_t>(8)));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_NE(DebugLogText().find("DsConnect::DealCmd,err,CMD_SEND_FND_MSG"), std::string::npos);
}

TEST_F(LoginTest, AreaAdministratorWithoutDatabase) {
  Start();
  PacketClient c;
  Greet(c);
  LoginOptions o = Admin();
  o.name = "area1";
  ReceivedPacket a = Login(c, o);
  EXPECT_EQ(a.cmd, 188);
  EXPECT_EQ(static_cast<int32_t>(a.value), -2);
  WithSession([](DsConnect& s) { EXPECT_EQ(s.ConnectionType, kConnNone); });
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.admins_online, 0);
}

TEST_F(LoginTest, UserLoginThroughTheWorkers) {
  worker_.AddUser("alice", 501);
  Start(true);
  PacketClient c;
  Greet(c);
  LoginOptions o;
  o.name = "alice";
  o.password_digest = "X";
  ReceivedPacket a = Login(c, o);
  EXPECT_EQ(a.cmd, 702);
  EXPECT_EQ(a.value, 1u);
  ASSERT_TRUE(worker_.WaitRequests(1));
  EXPECT_EQ(worker_.Requests()[0].cmd, 701);
  EXPECT_EQ(worker_.Requests()[0].body.size(), 80u);
  EXPECT_EQ(worker_.Requests()[0].connection_type, kConnNone);  // not a user until it succeeds
  WithSession([](DsConnect& s) {
    EXPECT_EQ(s.ConnectionType, kConnUser);
    EXPECT_EQ(s.m_Identity.user_id, 501);
  });
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.users_online, 1);
  // A refused user stays what it was.
  PacketClient d;
  Greet(d);
  o.name = "mallory";
  EXPECT_EQ(static_cast<int32_t>(Login(d, o).value), -3);
  WithSession([](DsConnect& s) { EXPECT_EQ(s.ConnectionType, kConnNone); });
  EXPECT_EQ(engine_.m_Settings.Snapshot().config.users_online, 1);
}

// A packet right behind a login, in the same write, is judged by what the
// login made the session: a keep-alive over the cap of sessions without a
// login is answered once the login succeeds (at once, or through the
// workers), and still ends a session whose login was refused.
TEST_F(LoginTest, APacketBehindALoginIsJudgedByWhatTheLoginMadeTheSession) {
  worker_.AddUser("alice", 501);
  Start(true);
  LoginOptions alice;
  alice.name = "alice";
  alice.password_digest = "X";
  LoginOptions wrong = Admin();
  wrong.password_digest = "0000000000000000";
  struct Case {
    const char* name;
    LoginOptions login;
    int32_t value;
  } const cases[] = {{"the administrator", Admin(), 405},
                     {"a user, through the workers", alice, 1},
                     {"a refused administrator", wrong, 0}};
  const std::vector<uint8_t> big(70000, 'k');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketClient c;
    Greet(c);
    std::vector<uint8_t> both = c.Frame(701, 0, LoginBody(c, k.login));
    const std::vector<uint8_t> behind = c.Frame(3, 0, big);
    both.insert(both.end(), behind.begin(), behind.end());
    ASSERT_TRUE(c.SendRaw(both));
    ReceivedPacket a;
    ASSERT_TRUE(c.ReadUntil(702, &a));
    EXPECT_EQ(static_cast<int32_t>(a.value), k.value);
    if (k.value != 0) {
      EXPECT_TRUE(c.ReadUntil(4, &a));
      EXPECT_GT(c.KeepAlive(), 0);
    } else {
      EXPECT_TRUE(c.WaitClosed());
    }
  }
  EXPECT_NE(DebugLogText().find("msglen=70016 over 65536"), std::string::npos);
}

TEST_F(LoginTest, PlainCommandAndLoginLengths) {
  Start();
  {
    PacketClient c;
    Greet(c);
    FrameOptions plain;
    plain.flags = 0;
    ASSERT_TRUE(c.Send(3, 0, {}, plain));
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_NE(DebugLogText().find("DsConnect::DealCmd,recv not crypt packet,127.0.0.1"),
              std::string::npos);
  }
  for (size_t size : {71u, 72u, 172u, 173u}) {
    PacketClient c;
    Greet(c);
    LoginOptions o = Admin();
    o.size = size;
    ASSERT_TRUE(c.Send(701, 0, LoginBody(c, o)));
    if (size == 71 || size == 173) {
      EXPECT_TRUE(c.WaitClosed()) << size;
    } else {
      ReceivedPacket a;
      ASSERT_TRUE(c.Read(&a));
      EXPECT_EQ(static_cast<int32_t>(a.value), 405) << size;
    }
  }
  EXPECT_NE(DebugLogText().find("pmh->nMsgLen!=sizeof(tagLogin),173!=72"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LoginTest, FailedHandOffClearsTheWaitId) {
  engine_.SetUpperServices(&worker_);  // the database is ready, but no worker takes requests
  Start();
  int32_t filler = 100000;
  while (engine_.AddEvent(kEventDb, filler, 1)) ++filler;
  PacketClient c;
  Greet(c);
  LoginOptions o;
  o.name = "alice";
  o.password_digest = "X";
  ReceivedPacket a = Login(c, o);
  EXPECT_EQ(a.cmd, 702);
  EXPECT_EQ(static_cast<int32_t>(a.value), -2);
  WithSession([](DsConnect& s) {
    EXPECT_EQ(s.m_iWaitEventID, 0);
    EXPECT_TRUE(s.m_ReqCopy.empty());
  });
  EXPECT_GT(c.KeepAlive(), 0);  // the session's packets still go on
}

// The greeting's characters make the session key that every login proof
// covers, so they must not be foretold. The C library's rand_r, masked to 15
// bits, shows only the low 26 bits of its state: any greeting it made is
// found among 2^26 seeds, and with it every greeting after.
TEST_F(LoginTest, TheGreetingComesFromNoSmallGeneratorState) {
  Start();
  PacketClient c;
  ASSERT_TRUE(c.Connect(port_));
  ReceivedPacket greeting;
  ASSERT_TRUE(c.ReadGreeting(&greeting));
  const uint8_t* chars = greeting.body.data();
  for (size_t i = 0; i < kStartCharCount; ++i) ASSERT_LT(chars[i] - 'A', 63);
  unsigned int found = 0;
  bool any = false;
  for (unsigned int seed = 0; seed < (1u << 26) && !any; ++seed) {
    unsigned int state = seed;
    size_t i = 0;
    while (i < kStartCharCount && 'A' + (rand_r(&state) & 0x7fff) % 63 == chars[i]) ++i;
    if (i == kStartCharCount) {
      any = true;
      found = seed;
    }
  }
  EXPECT_FALSE(any) << "the greeting follows from generator state " << found;
}

}  // namespace
