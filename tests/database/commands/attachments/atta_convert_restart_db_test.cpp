// End to end through the server program on the throwaway MariaDB: a
// conversion of the attachment store, either way, that a stop of the server
// (SIGTERM) cuts short goes on towards the layout the administrator chose
// when the program starts again on the same state folder and database, with
// no administrator asking again, and afterwards every attachment reads back
// (359).
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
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

// One way between the layouts: the attachments' metadata starts in from,
// the administrator asks for the other layout (313), and the server is
// stopped once some have moved, while the next waits for the held table.
struct Direction {
  const char* story;
  bool to_split;
  const char* from;  // the table that holds the attachments' metadata before
  const char* to;    // and after
  const char* held;  // the table the next copy waits for
};
void PrintTo(const Direction& d, std::ostream* out) { *out << d.story; }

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

class AConversionCutShortByAStop : public AttaConvertRestartDbTest,
                                   public ::testing::WithParamInterface<Direction> {};

TEST_P(AConversionCutShortByAStop, GoesOnTheWayItWasAskedAtTheNextStart) {
  const Direction& d = GetParam();
  // The first start makes the tables.
  ASSERT_TRUE(StartAndCheckSchema(1)) << server_.Log();
  ASSERT_TRUE(server_.Stop()) << server_.Log();

  // A store whose attachments are all in alice's list.
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (5,0,'top',0,0),"
                       "(6,5,'team',0,0)"));
  ASSERT_TRUE(db_.Exec("insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,"
                       "loginlimit,validity) values (" + std::to_string(kAlice) + ",6,'alice','PA','555',0,3,1,0,0,'',0)"));
  std::string single, info, data, list;
  for (int64_t oid = kFirstOid; oid < kFirstOid + kAttachments; ++oid) {
    const std::string id = std::to_string(oid), size = std::to_string(Payload(oid).size());
    const std::string comma = single.empty() ? "" : ",";
    single += comma + "(" + id + ",1,0,0," + size + "," + size + ",1,'" + Payload(oid) + "')";
    info += comma + "(" + id + ",1,0,0," + size + "," + size + ",1,1)";
    data += comma + "(" + id + "," + size + ",'" + Payload(oid) + "')";
    list += comma + "(" + std::to_string(kAlice) + "," + id + ",0,'a" + id + "',''," + size + ")";
  }
  if (d.to_split) {
    ASSERT_TRUE(db_.Exec("insert into obj_atta values " + single));
  } else {
    ASSERT_TRUE(db_.Exec("create table if not exists obj_atta_data_1 (oid bigint primary key, dlen int not null, "
                         "data longblob not null)"));
    ASSERT_TRUE(db_.Exec("insert into obj_atta_info values " + info));
    ASSERT_TRUE(db_.Exec("insert into obj_atta_data_1 values " + data));
  }
  ASSERT_TRUE(db_.Exec("insert into user_atta values " + list));

  ASSERT_TRUE(StartAndCheckSchema(2)) << server_.Log();
  PacketClient admin;
  uint32_t value = 0;
  ASSERT_TRUE(LogIn(admin, '2', std::string(kSuperAdminName), kAdminDigest, 0, &value));
  ASSERT_EQ(value, 405u);
  ASSERT_TRUE(WaitFor([&] { return DatabaseState(admin) == 2; }, kLongWaitMs));
  std::vector<uint8_t> setting(64, 0);
  StoreU32(setting.data(), d.to_split ? 1 : 0);
  StoreI32(setting.data() + 4, 1024);
  ReceivedPacket answer;
  ASSERT_TRUE(admin.Ask(313, 0, setting, &answer)) << server_.Log();
  ASSERT_EQ(answer.body.size(), 64u);
  EXPECT_EQ(LoadI32(answer.body.data() + 32), 2);  // requested
  const std::string chosen = d.to_split ? "1 1024" : "0 1024";
  EXPECT_EQ(db_.Text("select value from sys_cfg where name='AttaDbSetting'"), chosen);
  const std::string in_from = std::string("select count(*) from ") + d.from;
  const std::string in_to = std::string("select count(*) from ") + d.to;
  ASSERT_TRUE(WaitFor([&] { return db_.Int(in_to) > 0; }, kLongWaitMs));
  {
    TableWriteLock lock(db_, d.held);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(server_.Stop()) << server_.Log();
  }
  const int64_t left = db_.Int(in_from);
  ASSERT_GT(left, 0) << "the conversion ended before the stop";
  ASSERT_LT(left, kAttachments);
  EXPECT_EQ(LogCount("Converting attachment library stopped before it finished"), 1) << server_.Log();
  EXPECT_EQ(LogCount("Converting attachment library OK"), 0);

  // Started again, nobody asks: the conversion goes on and finishes.
  ASSERT_TRUE(StartAndCheckSchema(3)) << server_.Log();
  ASSERT_TRUE(WaitFor([&] { return LogCount("Converting attachment library OK") == 1; }, kLongWaitMs))
      << "left in the old layout: " << db_.Int(in_from) << "\n" << server_.Log();
  EXPECT_EQ(db_.Int(in_from), 0);
  EXPECT_EQ(db_.Int(in_to), kAttachments);
  if (d.to_split) {
    EXPECT_EQ(db_.Int("select count(*) from obj_atta_data_1"), kAttachments);
  }
  EXPECT_EQ(db_.Text("select value from sys_cfg where name='AttaDbSetting'"), chosen);

  std::unique_ptr<PacketClient> alice = LogInAlice();
  ASSERT_NE(alice, nullptr);
  int unreadable = 0;
  for (int64_t oid = kFirstOid; oid < kFirstOid + kAttachments; ++oid) {
    if (ReadBack(*alice, oid) != Payload(oid)) ++unreadable;
  }
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(LogCount("Converting attachment library stopped before it finished"), 1);
}

INSTANTIATE_TEST_SUITE_P(BothWays, AConversionCutShortByAStop,
                         ::testing::Values(Direction{"ToSplit", true, "obj_atta", "obj_atta_info", "obj_atta_data_1"},
                                           Direction{"ToSingle", false, "obj_atta_info", "obj_atta", "obj_atta"}),
                         [](const ::testing::TestParamInfo<Direction>& info) { return std::string(info.param.story); });

}  // namespace
