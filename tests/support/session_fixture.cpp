/*
 * Gives tests an engine with its state and logs in a temporary folder, and the steps a client
 * takes with it. SetUp prepares the paths, logs and settings before Start opens the port. Greet
 * then connects a client and keeps its slot for WithSession, while Login sends the body that
 * LoginBody builds and returns the answer.
 */
#include "tests/support/session_fixture.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "platform/threads/clock.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"
#include "tests/support/engine_start.h"

bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  while (!condition()) {
    // Reached only after the condition has just failed, so one that came true during the last
    // sleep still counts, even past the deadline.
    if (MonotonicMs() >= deadline) return false;
    SleepMs(2);
  }
  return true;
}

std::vector<uint8_t> LoginBody(const PacketClient& c, const LoginOptions& o) {
  // Built with at least 72 bytes so that the digest at 56 to 71 fits; the last resize cuts it to
  // the size asked for. A size of 40 is filled as 72 bytes and returned as 40.
  std::vector<uint8_t> body(std::max<size_t>(o.size, 72), 0);
  StoreI64(body.data(), o.machine);
  StoreU16(body.data() + 10, o.version);
  body[12] = o.kind;
  // The name has the 32 bytes from 24 to 55; copying at most 31 leaves a closing zero. The digest
  // below still covers the whole name.
  memcpy(body.data() + 24, o.name.data(), std::min<size_t>(o.name.size(), 31));
  Md5Context ctx;
  Md5Init(&ctx);
  Md5Update(&ctx, o.name.data(), static_cast<uint32_t>(o.name.size()));
  Md5Update(&ctx, o.password_digest.data(), static_cast<uint32_t>(o.password_digest.size()));
  if (o.keyed) Md5Update(&ctx, c.key, 16);
  Md5Final(body.data() + 56, &ctx);
  // The id takes bytes 72 to 79, so a shorter body goes without it.
  if (body.size() >= 80) StoreI64(body.data() + 72, o.sent_id);
  body.resize(o.size);
  return body;
}

void SessionFixture::SetUp() {
  SetStateFolder(temp_.path());
  SetLogFilePath(temp_.File("debug.txt"));
  service_log_.Configure(temp_.File("service.txt"), 1);
  engine_.SetServiceLog(&service_log_);
  SetConsoleAccess(kAdminDigest, false, false);
  engine_.m_Settings.Write([](SettingsValues& v) {
    v.config.anonymous_allowed = 1;
    v.config.map_service_flag = 1;
    v.config.SetUserServiceFlag(1);
  });
}

void SessionFixture::SetConsoleAccess(const std::string& pwd_digest, bool remote_allow, bool allow_list_only,
                                      const std::vector<std::pair<uint32_t, int64_t>>& allowed) {
  engine_.m_Settings.Write([&](SettingsValues& v) {
    RemoteAccessSetting& access = v.console_login;
    CopyField(access.login_pwd_digest, pwd_digest);
    access.remote_allowed = remote_allow ? 1 : 0;
    access.allow_list_only = allow_list_only ? 1 : 0;
    // Counting from 0 makes each call replace the earlier list instead of adding to it.
    access.item_count = 0;
    for (const auto& [ip, machine] : allowed) {
      RemoteAllowItem& item = access.items[access.item_count++];
      // Clears the fields not set here, which may hold values from an earlier list.
      item = RemoteAllowItem{};
      item.ip = ip;
      item.machine_code = machine;
    }
  });
}

void SessionFixture::Start(bool with_worker) {
  // The worker is attached and started before the engine opens its port, so it is there for the
  // first session.
  if (with_worker) {
    engine_.SetUpperServices(&worker_);
    worker_.Start();
  }
  port_ = StartOnSystemPort(engine_, DsEngineConfig{});
  ASSERT_NE(port_, 0);
}

void SessionFixture::TearDown() {
  worker_.Stop();
  engine_.StopService(1000);
  // Detached last, after the engine has been told to stop.
  engine_.SetUpperServices(nullptr);
}

void SessionFixture::Greet(PacketClient& client) {
  ASSERT_TRUE(client.Connect(port_));
  ReceivedPacket g;
  ASSERT_TRUE(client.ReadGreeting(&g));
  // The greeting carries the slot at byte 12. Each Greet overwrites slot_, so WithSession looks at
  // the client greeted last.
  slot_ = LoadI32(g.body.data() + 12);
}

void SessionFixture::WithSession(const std::function<void(DsConnect&)>& look) {
  DsConnect* s = engine_.LockClient(slot_);
  ASSERT_NE(s, nullptr);
  // An ASSERT failing inside look returns only from look, so the slot is still unlocked below.
  look(*s);
  engine_.UnlockClient(slot_);
}

ReceivedPacket SessionFixture::Login(PacketClient& c, const LoginOptions& o) {
  ReceivedPacket a;
  // EXPECT is used because ASSERT cannot return from a method with a result; after a failure the
  // test goes on with whatever the packet holds.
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
