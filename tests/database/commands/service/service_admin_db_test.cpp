// End to end: the service administration commands of the database workers
// through the packet client, on the throwaway MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/commands/service/service_admin.h"
#include "database/core/db_state.h"
#include "foundation/codec/bytes.h"
#include "server/session/ds_connect.h"
#include "tests/support/database/db_engine_fixture.h"
#include "tests/support/processes/wait_for.h"

namespace {

class ServiceAdminDbTest : public DbEngineFixture {
 protected:
  // Logs the system administrator in on a new connection; the commands that
  // came after its login's answers (714 and 802), up to the answer of a
  // keep-alive, with their values.
  std::vector<uint16_t> LoginNotices(std::vector<uint32_t>* values = nullptr) {
    PacketClient c;
    std::vector<uint16_t> cmds;
    EXPECT_TRUE(LoginSystemAdmin(c));
    EXPECT_TRUE(c.Send(kCmdKeepAlive, 0));
    ReceivedPacket p;
    while (c.Read(&p) && p.cmd != kCmdTime) {
      if (p.cmd == 714 || p.cmd == 802) continue;
      cmds.push_back(p.cmd);
      if (values != nullptr) values->push_back(p.value);
    }
    return cmds;
  }
  // Lines of the service log that hold text.
  int ServiceLogCount(const std::string& text) {
    const std::string log = ReadFileText(temp_.File("service.txt"));
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(ServiceAdminDbTest, ConsoleConfigurationIsKeptPerAdministrator) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 223, 77, {}, &answer));
  EXPECT_EQ(answer.value, 77u);
  ASSERT_EQ(answer.body.size(), 160u);
  EXPECT_TRUE(std::all_of(answer.body.begin(), answer.body.end(), [](uint8_t b) { return b == 0; }));

  // Not a record: not stored and not answered.
  EXPECT_TRUE(Collect(admin, 225, 0, std::vector<uint8_t>(159, 1)).empty());
  EXPECT_TRUE(Collect(admin, 225, 0, std::vector<uint8_t>(161, 1)).empty());
  EXPECT_EQ(db_.Int("select count(*) from admin_cfg"), 0);
  std::vector<uint8_t> cfg(160);
  for (size_t i = 0; i < cfg.size(); ++i) cfg[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(Ask(admin, 225, 0, cfg, &answer));
  EXPECT_EQ(answer.value, 0u);
  ASSERT_TRUE(Ask(admin, 223, 5, {}, &answer));
  EXPECT_EQ(answer.body, cfg);
  // A stored text that is not a record reads as zero.
  ASSERT_TRUE(db_.Exec("update admin_cfg set config='not-a-record' where id=9999"));
  ASSERT_TRUE(Ask(admin, 223, 5, {}, &answer));
  EXPECT_TRUE(std::all_of(answer.body.begin(), answer.body.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(ServiceAdminDbTest, SpeedTestAnswersRatesAndLeavesNoTables) {
  SetDbSpeedTestMs(300);
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 175, 0, {}, &answer));
  ASSERT_EQ(answer.body.size(), 48u);
  EXPECT_GT(LoadI32(answer.body.data()), 0);
  EXPECT_GT(LoadI32(answer.body.data() + 4), 0);
  EXPECT_EQ(db_.Int("select count(*) from information_schema.tables where table_schema='" + db_.name() +
                    "' and table_name like 'ds_dbtest%'"),
            0);
}

// A database whose share_lib still has its old data column: the schema
// check at the user service's start offers the move to every administrator
// login (204), and 205 moves the blobs once.
TEST_F(ServiceAdminDbTest, OldSharedLibraryLayoutIsOfferedAndMovedOnce) {
  ASSERT_TRUE(db_.Exec("alter table share_lib add data longblob"));
  // Two folders, four objects (one with an empty blob, one whose length
  // columns lie) and a folder.
  const char* rows[] = {
      "(8,1000000001,9999,'f1',0,0,'',0,'',0,0,0,0,0,0,null)",
      "(9,1000000001,9999,'f2',0,0,'',0,'',0,0,0,0,0,0,null)",
      "(11,1000000001,9999,'a',1,0,'',0,'',0,0,0,0,3,0,'abc')",
      "(12,1000000001,9999,'b',1,0,'',0,'',0,0,0,0,0,0,'')",
      "(13,1000000001,9999,'c',1,0,'',0,'',0,0,0,0,99,0,repeat('x',5000))",
      "(14,1000000001,9999,'d',1,0,'',0,'',0,0,0,0,2,1,'zz')",
      "(15,1000000001,9999,'e',0,0,'',0,'',0,0,0,0,0,0,null)",
  };
  for (const char* row : rows) {
    ASSERT_TRUE(db_.Exec(std::string("insert into share_lib (id,pid,userid,name,type,rightcnt,rightdata,cryptid,"
                                     "comment,mtime,md5,ret1,ret2,datalen,ziplen,data) values ") + row));
  }
  PacketClient restarter;
  ASSERT_TRUE(LoginSystemAdmin(restarter));
  EXPECT_EQ(LoginNotices(), std::vector<uint16_t>{});
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(restarter, 105, 0, UserServiceBlock(true), &answer));
  ASSERT_TRUE(WaitFor([&] { return ServiceLogCount("Start user service") == 2 && users_.UserDbState() == 2; }));

  std::vector<uint32_t> offered;
  EXPECT_EQ(LoginNotices(&offered), std::vector<uint16_t>{204});
  EXPECT_EQ(offered, std::vector<uint32_t>{1});
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_TRUE(admin.Send(205, 0));
  std::vector<uint32_t> values;
  do {
    ASSERT_TRUE(ReadUntil(admin, 206, &answer));
    values.push_back(answer.value);
  } while (answer.value != 0 && static_cast<int32_t>(answer.value) != -1);
  // Progress for each blob moved (the 3rd to the 6th of the rows, the
  // seeded root folders last), none for the folders passed over, then done.
  const int64_t rows_read = db_.Int("select count(*) from share_lib");
  std::vector<uint32_t> expected;
  for (int64_t i : {2, 3, 4, 5}) expected.push_back(static_cast<uint32_t>(1 + i * 100 / rows_read));
  expected.push_back(0);
  EXPECT_EQ(values, expected);
  EXPECT_EQ(ServiceLogCount("Start upgrade mysql db"), 1);
  EXPECT_EQ(db_.Rows("select concat_ws('|',id,dlen,octet_length(data)) from share_lib_data order by id"),
            "11|3|3\n12|0|0\n13|5000|5000\n14|2|2\n");
  EXPECT_EQ(db_.Int("select count(*) from information_schema.columns where table_schema='" + db_.name() +
                    "' and table_name='share_lib' and column_name='data'"),
            0);

  // Done: no longer offered, and a second 205 is not handed over.
  EXPECT_EQ(LoginNotices(), std::vector<uint16_t>{});
  ASSERT_TRUE(admin.Send(205, 0));
  ASSERT_TRUE(admin.Send(kCmdKeepAlive, 0));
  ASSERT_TRUE(ReadUntil(admin, kCmdTime, &answer));
  ASSERT_TRUE(admin.Send(kCmdKeepAlive, 0));
  do {
    ASSERT_TRUE(admin.Read(&answer));
    EXPECT_NE(answer.cmd, 206);
  } while (answer.cmd != kCmdTime);
  EXPECT_EQ(ServiceLogCount("Start upgrade mysql db"), 1);
}

TEST_F(ServiceAdminDbTest, PublicServerCheckingIsStored) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  for (uint32_t value : {1u, 0u, 7u}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(Ask(admin, 321, value, {}, &answer));
    EXPECT_EQ(answer.value, 0u);
    const int expect = value == 1 ? 1 : 0;
    EXPECT_EQ(db_.Text("select value from sys_cfg where name='AuthFromDravikServer'"), std::to_string(expect));
    EXPECT_EQ(g_dbShared.m_iAuthFromDravikServer.load(), expect);
  }
}

}  // namespace
