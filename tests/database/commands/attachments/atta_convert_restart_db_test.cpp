// End to end through the server program on the throwaway MariaDB: a
// conversion of the attachment store that a stop of the server (SIGTERM)
// cuts short goes on when the program starts again on the same state folder
// and database, with no administrator asking again, and afterwards every
// attachment reads back (359).
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "server/session/login_record.h"
#include "server/settings/service_config.h"
#include "tests/support/clients/login_body.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/database/test_db.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Enough for the conversion to be at work when the stop comes.
constexpr int kAttachments = 3000;
constexpr int64_t kFirstOid = 700001;
constexpr int64_t kAlice = 10001;
constexpr int kLongWaitMs = 240000;

std::string Payload(int64_t oid) { return "attachment " + std::to_string(oid); }

class AttaConvertRestartDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    const DbLoginSettings& login = db_.login();
    server_.Prepare(temp_.File("home"), "UserServiceFlag=1\r\nMysqlHost=\"" + login.host + ":" +
                                            std::to_string(login.port) + "\"\r\nMysqlUser=\"" + login.user +
                                            "\"\r\nMysqlPwd=\"plain:" + login.password + "\"\r\nMysqlDbName=\"" +
                                            login.dbname + "\"\r\nLoginPwd=\"" + kAdminDigest + "\"\r\n");
  }
  void TearDown() override {
    if (server_.process.pid() > 0) server_.Stop();
  }
  int LogCount(const std::string& line) const {
    const std::string log = server_.Log();
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
    return n;
  }
  // Starts the program and waits for the end of its n-th schema check.
  bool StartAndCheckSchema(int n) {
    return server_.Start() &&
           WaitFor([&] { return LogCount("Successfully connected to the mysql server(main thread)") == n; },
                   kLongWaitMs);
  }
  bool LogIn(PacketClient& c, uint8_t kind, const std::string& name, const std::string& digest, int64_t id,
             uint32_t* value) {
    LoginOptions o;
    o.kind = kind;
    o.name = name;
    o.password_digest = digest;
    o.sent_id = id;
    ReceivedPacket answer;
    if (!c.Connect(server_.port) || !c.ReadGreeting() || !c.Send(701, 0, LoginBody(c, o)) ||
        !c.ReadUntil(702, &answer)) {
      return false;
    }
    *value = answer.value;
    return true;
  }
  // The user service's database state in the configuration an
  // administrator reads (101): 2 once the workers serve.
  static int32_t DatabaseState(PacketClient& admin) {
    ReceivedPacket answer;
    if (!admin.Ask(101, 0, {}, &answer) || answer.body.size() < sizeof(ServiceConfig)) return -100;
    return LoadI32(answer.body.data() + offsetof(ServiceConfig, user_db_state));
  }
  // alice logged in on a new connection, once the workers serve (until
  // then the login is answered -2).
  std::unique_ptr<PacketClient> LogInAlice() {
    std::unique_ptr<PacketClient> alice;
    uint32_t value = 0;
    WaitFor([&] {
      alice = std::make_unique<PacketClient>();
      return LogIn(*alice, '6', "alice", "PA", kAlice, &value) && value != static_cast<uint32_t>(-2);
    }, kLongWaitMs);
    return value == 1 ? std::move(alice) : nullptr;
  }
  // The bytes of an attachment as 359 gives them ("-" when it is not found
  // whole).
  static std::string ReadBack(PacketClient& c, int64_t oid) {
    std::vector<uint8_t> request(48, 0);
    StoreI64(request.data(), oid);
    StoreI32(request.data() + 32, 1000);
    ReceivedPacket answer;
    if (!c.Ask(359, 0, request, &answer) || answer.value != 2 || answer.body.size() < 48) return "-";
    return std::string(answer.body.begin() + 48, answer.body.end());
  }

  TempDir temp_;
  TestDatabase db_;
  ServerHome server_;
};

TEST_F(AttaConvertRestartDbTest, AConversionCutShortByAStopGoesOnAtTheNextStart) {
  // The first start makes the tables.
  ASSERT_TRUE(StartAndCheckSchema(1)) << server_.Log();
  ASSERT_TRUE(server_.Stop()) << server_.Log();

  // An old single-table store whose attachments are all in alice's list.
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (5,0,'top',0,0),"
                       "(6,5,'team',0,0)"));
  ASSERT_TRUE(db_.Exec("insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,"
                       "loginlimit,validity) values (" + std::to_string(kAlice) + ",6,'alice','PA','555',0,3,1,0,0,'',0)"));
  std::string attachments, list;
  for (int64_t oid = kFirstOid; oid < kFirstOid + kAttachments; ++oid) {
    const std::string id = std::to_string(oid), size = std::to_string(Payload(oid).size());
    attachments += std::string(attachments.empty() ? "" : ",") + "(" + id + ",1,0,0," + size + "," + size + ",1,'" +
                   Payload(oid) + "')";
    list += std::string(list.empty() ? "" : ",") + "(" + std::to_string(kAlice) + "," + id + ",0,'a" + id + "',''," + size + ")";
  }
  ASSERT_TRUE(db_.Exec("insert into obj_atta values " + attachments));
  ASSERT_TRUE(db_.Exec("insert into user_atta values " + list));

  // The administrator switches to the split store; the server is stopped
  // once some attachments have moved, while the next waits for its data
  // table.
  ASSERT_TRUE(StartAndCheckSchema(2)) << server_.Log();
  PacketClient admin;
  uint32_t value = 0;
  ASSERT_TRUE(LogIn(admin, '2', std::string(kSuperAdminName), kAdminDigest, 0, &value));
  ASSERT_EQ(value, 405u);
  ASSERT_TRUE(WaitFor([&] { return DatabaseState(admin) == 2; }, kLongWaitMs));
  std::vector<uint8_t> setting(64, 0);
  StoreU32(setting.data(), 1);
  StoreI32(setting.data() + 4, 1024);
  ReceivedPacket answer;
  ASSERT_TRUE(admin.Ask(313, 0, setting, &answer)) << server_.Log();
  ASSERT_EQ(answer.body.size(), 64u);
  EXPECT_EQ(LoadI32(answer.body.data() + 32), 2);  // requested
  ASSERT_TRUE(WaitFor([&] { return db_.Int("select count(*) from obj_atta_info") > 0; }, kLongWaitMs));
  {
    TableWriteLock lock(db_, "obj_atta_data_1");
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(server_.Stop()) << server_.Log();
  }
  const int64_t left = db_.Int("select count(*) from obj_atta");
  ASSERT_GT(left, 0) << "the conversion ended before the stop";
  ASSERT_LT(left, kAttachments);
  EXPECT_EQ(LogCount("Converting attachment library stopped before it finished"), 1) << server_.Log();
  EXPECT_EQ(LogCount("Converting attachment library OK"), 0);

  // Started again, nobody asks: the conversion goes on and finishes.
  ASSERT_TRUE(StartAndCheckSchema(3)) << server_.Log();
  ASSERT_TRUE(WaitFor([&] { return LogCount("Converting attachment library OK") == 1; }, kLongWaitMs))
      << "left in the old layout: " << db_.Int("select count(*) from obj_atta") << "\n" << server_.Log();
  EXPECT_EQ(db_.Int("select count(*) from obj_atta"), 0);
  EXPECT_EQ(db_.Int("select count(*) from obj_atta_info"), kAttachments);
  EXPECT_EQ(db_.Int("select count(*) from obj_atta_data_1"), kAttachments);

  std::unique_ptr<PacketClient> alice = LogInAlice();
  ASSERT_NE(alice, nullptr);
  int unreadable = 0;
  for (int64_t oid = kFirstOid; oid < kFirstOid + kAttachments; ++oid) {
    if (ReadBack(*alice, oid) != Payload(oid)) ++unreadable;
  }
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(LogCount("Converting attachment library stopped before it finished"), 1);
}

}  // namespace
