/*
 * Runs a real engine against a test database and gives tests helpers to log in, send commands and
 * look at sessions. SetUp writes all settings before the engine starts, then waits for the user
 * database before adding rows. The login helpers go through Login, which connects to the engine's
 * port, reads the greeting and only then sends the login. TearDown stops the engine before it
 * takes the upper services away.
 */
#include "tests/support/database/db_engine_fixture.h"

#include <algorithm>
#include <cstring>

#include "database/commands/service/maintenance.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"
#include "tests/support/processes/engine_start.h"
#include "tests/support/processes/session_fixture.h"
#include "server/session/ds_connect.h"
#include "server/session/login_record.h"

namespace {
// Polls done every 5 ms for up to 60 s. The condition is tested before the clock, so one that
// already holds succeeds at once.
bool Eventually(const std::function<bool()>& done) {
  const uint64_t end = MonotonicMs() + 60000;
  while (!done()) {
    if (MonotonicMs() > end) return false;
    SleepMs(5);
  }
  return true;
}
}  // namespace

void UseTestDatabase(DsCommu& engine, const DbLoginSettings& login) {
  engine.m_Settings.Write([&](SettingsValues& v) {
    ServiceConfig& c = v.config;
    c.SetUserServiceFlag(1);
    // Host and port share one field, in the form host:port.
    CopyField(c.mysql_host, login.host + ":" + std::to_string(login.port));
    CopyField(c.mysql_user, login.user);
    CopyField(c.mysql_pwd, login.password);
    CopyField(c.mysql_db_name, login.dbname);
  });
}

void DbEngineFixture::SetUp() {
  SetStateFolder(temp_.path());
  SetLogFilePath(temp_.File("debug.txt"));
  service_log_.Configure(temp_.File("service.txt"), 1);
  engine_.SetServiceLog(&service_log_);
  // LoginSystemAdmin sends this same digest, so the two must stay equal.
  engine_.m_Settings.Write([](SettingsValues& v) { CopyField(v.console_login.login_pwd_digest, kDbTestAdminDigest); });
  ASSERT_TRUE(db_.ok());
  UseTestDatabase(engine_, db_.login());
  MarkTodaysCleanupRun();
  engine_.SetUpperServices(&Upper());
  DsEngineConfig config;
  config.user_service = true;
  ASSERT_TRUE(Start(config));
  // Start can return before the user database is ready, so the insert below waits for state 2.
  ASSERT_TRUE(Eventually([&] { return users_.UserDbState() == 2; }));
  // Group 6 is a child of group 5, and AddUser puts its users into group 6.
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (5,0,'top',0,0),(6,5,'team',0,0)"));
}

bool DbEngineFixture::Start(const DsEngineConfig& config) { return StartOnSystemPort(engine_, config) != 0; }

void DbEngineFixture::TearDown() {
  // GoogleTest calls TearDown even after a failed ASSERT in SetUp, so this can run on an engine
  // that never started.
  engine_.StopService(1000);
  engine_.SetUpperServices(nullptr);
}

void DbEngineFixture::AddUser(int id, const std::string& name, const std::string& password, uint32_t validity,
                              const std::string& loginlimit) {
  // Only the name is escaped; password and loginlimit go into the statement as they are and must
  // not contain a quote. A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(db_.Exec("insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,"
                       "loginlimit,validity) values (" + std::to_string(id) + ",6,'" + SqlEscapeText(name) + "','" +
                       password + "','555',0,3,1,0,0,'" + loginlimit + "'," + std::to_string(validity) + ")"));
}

std::vector<uint8_t> DbEngineFixture::LoginBody(const PacketClient& c, uint8_t kind, const std::string& name,
                                                const std::string& password, int64_t sent_id, uint16_t version) {
  LoginOptions o;
  o.kind = kind;
  o.name = name;
  o.password_digest = password;
  o.machine = kDbTestMachine;
  o.version = version;
  o.sent_id = sent_id;
  // The leading :: picks the free function; without it the member of the same name would hide it.
  return ::LoginBody(c, o);
}

bool DbEngineFixture::ReadUntil(PacketClient& c, uint16_t cmd, ReceivedPacket* out) {
  return c.ReadUntil(cmd, out);
}

bool DbEngineFixture::Login(PacketClient& c, uint16_t cmd_answer, uint8_t kind, const std::string& name,
                            const std::string& password, int64_t sent_id, ReceivedPacket* answer,
                            uint16_t version) {
  if (!c.Connect(engine_.ListenPort()) || !c.ReadGreeting()) return false;
  if (!c.Send(701, 0, LoginBody(c, kind, name, password, sent_id, version))) return false;
  return ReadUntil(c, cmd_answer, answer);
}

bool DbEngineFixture::LoginSystemAdmin(PacketClient& c) {
  // Success takes both an answer 702 and the value 405 in it; an answer with another value counts
  // as a failed login.
  ReceivedPacket answer;
  return Login(c, 702, '2', std::string(kSuperAdminName), kDbTestAdminDigest, 0, &answer) && answer.value == 405;
}

bool DbEngineFixture::Ask(PacketClient& c, uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body,
                          ReceivedPacket* answer) {
  return c.Ask(cmd, value, body, answer);
}

std::vector<ReceivedPacket> DbEngineFixture::Collect(PacketClient& c, uint16_t cmd, uint32_t value,
                                                     const std::vector<uint8_t>& body, uint16_t answer_cmd) {
  // Zero means the usual pairing, where the answer is the next number: 157 is answered by 158.
  if (answer_cmd == 0) answer_cmd = static_cast<uint16_t>(cmd + 1);
  std::vector<ReceivedPacket> out;
  EXPECT_TRUE(c.Send(cmd, value, body));
  // The number of answers is not known beforehand, so a second request follows at once and its
  // answer, 470, marks the end. This relies on answers coming in the order of the requests.
  // Packets with other commands are dropped.
  EXPECT_TRUE(c.Send(469, 0, {}));
  ReceivedPacket p;
  while (c.Read(&p, 30000) && p.cmd != 470) {
    if (p.cmd == answer_cmd) out.push_back(p);
  }
  // Fails when the loop ended on a time-out or a broken connection instead of the marker.
  EXPECT_EQ(p.cmd, 470);
  return out;
}

bool DbEngineFixture::WithSession(int64_t id, const std::function<void(DsConnect&)>& look) {
  bool found = false;
  engine_.ForEachSession([&](DsConnect& s) {
    if (s.m_Identity.session_id == id) {
      found = true;
      // look runs inside the walk over the sessions, which goes on to the remaining ones
      // afterwards.
      look(s);
    }
  });
  return found;
}

std::vector<uint8_t> DbEngineFixture::UserServiceBlock(bool on) const {
  std::vector<uint8_t> block(172, 0);
  block[0] = on ? 1 : 0;
  const DbLoginSettings& login = db_.login();
  const std::string host = login.host + ":" + std::to_string(login.port);
  // Each text is cut one byte short of its field, so a zero always ends it: the host fills at most
  // bytes 1 to 63 and byte 64 stays zero before the user name at 65.
  memcpy(block.data() + 1, host.data(), std::min<size_t>(host.size(), 63));
  memcpy(block.data() + 65, login.user.data(), std::min<size_t>(login.user.size(), 31));
  memcpy(block.data() + 97, login.password.data(), std::min<size_t>(login.password.size(), 31));
  return block;
}
