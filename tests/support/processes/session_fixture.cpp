/*
 * Sets up an engine with logs and state in a temporary folder, then gives tests the steps of a
 * client's life: greet, log in, look at the session. SetUp writes the settings but does not start
 * the engine, so a test can change them before it calls Start. Greet stores the slot that
 * WithSession later locks, so WithSession always refers to the client greeted last.
 */
#include "tests/support/processes/session_fixture.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"
#include "tests/support/processes/engine_start.h"

void SessionFixture::SetUp() {
  SetStateFolder(temp_.path());
  SetLogFilePath(temp_.File("debug.txt"));
  service_log_.Configure(temp_.File("service.txt"), 1);
  engine_.SetServiceLog(&service_log_);
  SetConsoleAccess(kAdminDigest, false, false);
  AllowAnonymousMapLogins(engine_);
}

void SessionFixture::SetConsoleAccess(const std::string& pwd_digest, bool remote_allow, bool allow_list_only,
                                      const std::vector<std::pair<uint32_t, int64_t>>& allowed) {
  engine_.m_Settings.Write([&](SettingsValues& v) {
    RemoteAccessSetting& access = v.console_login;
    CopyField(access.login_pwd_digest, pwd_digest);
    access.remote_allowed = remote_allow ? 1 : 0;
    access.allow_list_only = allow_list_only ? 1 : 0;
    // Starting from zero makes each call replace the list instead of adding to it; entries past
    // item_count keep old values and do not count.
    access.item_count = 0;
    for (const auto& [ip, machine] : allowed) {
      RemoteAllowItem& item = access.items[access.item_count++];
      item = RemoteAllowItem{};
      item.ip = ip;
      item.machine_code = machine;
    }
  });
}

void SessionFixture::Start(bool with_worker) {
  if (with_worker) {
    // The worker is attached and running before the engine accepts its first client.
    engine_.SetUpperServices(&worker_);
    worker_.Start();
  }
  port_ = StartOnSystemPort(engine_, DsEngineConfig{});
  ASSERT_NE(port_, 0);
}

void SessionFixture::TearDown() {
  // The worker stops first, while the engine it was given still exists, and is detached only after
  // StopService.
  worker_.Stop();
  engine_.StopService(1000);
  engine_.SetUpperServices(nullptr);
}

void SessionFixture::Greet(PacketClient& client) {
  ASSERT_TRUE(client.Connect(port_));
  ReceivedPacket g;
  ASSERT_TRUE(client.ReadGreeting(&g));
  // The greeting carries the slot number as a 32-bit integer at byte 12 of its body.
  slot_ = LoadI32(g.body.data() + 12);
}

void SessionFixture::WithSession(const std::function<void(DsConnect&)>& look) {
  const ClientLock s = engine_.LockClient(slot_);
  ASSERT_TRUE(s);
  look(*s);
}

ReceivedPacket SessionFixture::Login(PacketClient& c, const LoginOptions& o) {
  ReceivedPacket a;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
  // failed read the caller gets the packet as Read left it.
  EXPECT_TRUE(c.Send(701, 0, LoginBody(c, o)));
  EXPECT_TRUE(c.Read(&a));
  return a;
}

// An answer can reach the client while its handler still runs (it is written
// at once): taking every slot once waits for the handlers that write logs.
std::string SessionFixture::ServiceLogText() {
  engine_.ForEachSession([](DsConnect&) {});
  return ReadFileText(temp_.File("service.txt"));
}
std::string SessionFixture::DebugLogText() {
  engine_.ForEachSession([](DsConnect&) {});
  return ReadFileText(temp_.File("debug.txt"));
}

LoginOptions SessionFixture::Admin() {
  LoginOptions o;
  o.kind = '2';
  o.name = std::string(kSuperAdminName);
  o.password_digest = kAdminDigest;
  return o;
}
