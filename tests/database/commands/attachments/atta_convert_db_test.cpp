// End to end: the system administrator switches the attachment store's
// layout (313) or asks for a conversion (317) through the packet client;
// worker 0 moves the referenced attachments on the throwaway MariaDB, drops
// those nothing refers to, leaves in place what it could not copy, and the
// statistics (315) show its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/database/db_engine_fixture.h"
#include "tests/support/database/obj_tree_fixture.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

std::vector<uint8_t> Setting(uint32_t split, int32_t size) {
  std::vector<uint8_t> status(64, 0);
  StoreU32(status.data(), split);
  StoreI32(status.data() + 4, size);
  return status;
}

// A 359 request for the first length bytes of an attachment.
std::vector<uint8_t> ReadRequest(int64_t oid, int32_t length) {
  std::vector<uint8_t> b(48, 0);
  StoreI64(b.data(), oid);
  StoreI32(b.data() + 32, length);
  return b;
}

class AttaConvertDbTest : public DbEngineFixture {
 protected:
  void SetUp() override {
    DbEngineFixture::SetUp();
    if (HasFatalFailure()) return;
    // An old single-table store: three referenced attachments (one empty)
    // and one that nothing refers to.
    g_dbShared.m_iAttaDbIdx = 0;
    ASSERT_TRUE(db_.Exec("insert into obj_atta values (601,1,0,0,3,3,1,'abc'),(602,2,0,0,4,4,1,'defg'),"
                         "(603,1,0,0,0,0,1,''),(604,1,0,0,2,2,1,'zz')"));
    ASSERT_TRUE(db_.Exec("insert into user_atta values (10001,601,0,'a','',3),(10001,602,0,'b','',4),"
                         "(10002,602,0,'b','',4),(10001,603,0,'c','',0),(10001,605,0,'e','',5)"));
  }
  void TearDown() override {
    g_dbShared.m_AttaTransfer.state = 0;
    DbEngineFixture::TearDown();
  }
  // Waits until worker 0 has ended the conversion.
  static bool Converted() {
    const uint64_t end = MonotonicMs() + 60000;
    while (g_dbShared.m_AttaTransfer.state.load() != 0) {
      if (MonotonicMs() > end) return false;
      SleepMs(10);
    }
    return true;
  }
  // Sends a request, then a keep-alive as a fence: the answers of cmd + 1
  // that came before the fence's answer.
  static std::vector<ReceivedPacket> Collect(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body) {
    std::vector<ReceivedPacket> out;
    EXPECT_TRUE(c.Send(cmd, 0, body));
    EXPECT_TRUE(c.Send(3, 0));
    ReceivedPacket p;
    while (c.Read(&p, 30000) && p.cmd != 4) {
      if (p.cmd == cmd + 1) out.push_back(p);
    }
    EXPECT_EQ(p.cmd, 4);
    return out;
  }
  int ServiceLogCount(const std::string& line) { return Count(ReadFileText(temp_.File("service.txt")), line); }
  static int Count(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
  }
  // The attachment ids of the caller's list (363).
  static std::string ListedIds(PacketClient& c) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, 363, 0, std::vector<uint8_t>(8, 0), &answer));
    std::string ids;
    for (size_t at = 0; at + 136 <= answer.body.size(); at += 136) {
      ids += std::to_string(LoadI64(answer.body.data() + at)) + "\n";
    }
    return ids;
  }
  // Asks for a layout (313) and, once held() says the conversion waits where
  // the test holds it, restarts the user service (105): the stop ends the
  // conversion there, before the hold is let go.
  void RestartWhileConverting(PacketClient& admin, const std::vector<uint8_t>& setting,
                              const std::function<bool()>& held) {
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(admin, 313, 0, setting, &answer));
    ASSERT_TRUE(WaitFor(held, 30000));
    ASSERT_TRUE(Ask(admin, 105, 0, UserServiceBlock(true), &answer));
    ASSERT_TRUE(WaitFor([&] { return g_dbShared.m_AttaTransfer.state.load() != 1; }, 30000));
  }
  // The bytes of a small attachment as 359 gives them ("-" when refused).
  static std::string ReadBack(PacketClient& c, int64_t oid, int32_t length) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, 359, 0, ReadRequest(oid, length), &answer));
    if (answer.value == 0 || answer.body.size() < 48) return "-";
    return std::string(answer.body.begin() + 48, answer.body.end());
  }
};

TEST_F(AttaConvertDbTest, ToSplitAndBackKeepsWhatCouldNotBeCopied) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 313, 0, Setting(1, 10), &answer));
  EXPECT_EQ(answer.value, 0u);
  ASSERT_EQ(answer.body.size(), 64u);
  EXPECT_EQ(LoadI32(answer.body.data() + 4), 1024);
  EXPECT_EQ(LoadI32(answer.body.data() + 32), 2);  // requested
  EXPECT_EQ(db_.Text("select value from sys_cfg where name='AttaDbSetting'"), "1 1024");
  ASSERT_TRUE(Converted());
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,ref,datalen,dbidx) from obj_atta_info order by oid"),
            db_.Rows("select '601|1|3|1' union all select '602|2|4|1' union all select '603|1|0|1'"));
  EXPECT_EQ(db_.Text("select data from obj_atta_data_1 where oid=601"), "abc");
  EXPECT_EQ(db_.Text("select data from obj_atta_data_1 where oid=602"), "defg");
  EXPECT_EQ(db_.Int("select count(*) from obj_atta_data_1"), 2);
  // The attachment nothing refers to went with the old layout.
  EXPECT_EQ(db_.Int("select count(*) from obj_atta"), 0);
  EXPECT_GT(g_dbShared.m_iAttaDbIdx.load(), 0);

  // Back to the single table; metadata whose data is in no table cannot be
  // copied and stays.
  ASSERT_TRUE(db_.Exec("insert into obj_atta_info values (605,1,0,0,5,5,1,1)"));
  ASSERT_TRUE(Ask(admin, 313, 0, Setting(0, 2048), &answer));
  EXPECT_EQ(LoadI32(answer.body.data() + 32), 2);
  ASSERT_TRUE(Converted());
  EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 0);
  EXPECT_EQ(db_.Text("select group_concat(concat_ws('|',oid,ref,datalen,data) order by oid) from obj_atta"),
            "601|1|3|abc,602|2|4|defg,603|1|0|");
  EXPECT_EQ(db_.Text("select oid from obj_atta_info"), "605");
  EXPECT_EQ(db_.Int("select count(*) from information_schema.tables where table_schema=database() and "
                    "table_name='obj_atta_data_1'"),
            0);

  // 317 asks again; what could not be copied still stays.
  ASSERT_TRUE(Ask(admin, 317, 0, {}, &answer));
  EXPECT_EQ(answer.value, 0u);
  ASSERT_TRUE(Converted());
  EXPECT_EQ(db_.Text("select oid from obj_atta_info"), "605");
  EXPECT_EQ(db_.Int("select count(*) from obj_atta"), 3);
}

// Each layout to the other with three referenced attachments (one of them
// without data), one that nothing has referred to for long and one just
// uploaded that no list holds yet: three move with the young one, the old
// one is dropped, and the old layout is left empty.
TEST_F(AttaConvertDbTest, EachLayoutToTheOtherDropsWhatNothingRefersTo) {
  const std::string now = std::to_string(static_cast<uint32_t>(WallSeconds()));
  ASSERT_TRUE(db_.Exec("insert into obj_atta values (606,0," + now + "," + now + ",3,3,1,'new')"));
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 313, 0, Setting(1, 1024), &answer));
  ASSERT_TRUE(Converted());
  EXPECT_EQ(db_.Rows("select concat_ws('|',i.oid,i.ref,i.datalen,i.dbidx,ifnull(d.data,'-')) from obj_atta_info i "
                     "left join obj_atta_data_1 d on d.oid=i.oid order by i.oid"),
            "601|1|3|1|abc\n602|2|4|1|defg\n603|1|0|1|-\n606|0|3|1|new\n");
  EXPECT_EQ(db_.Int("select count(*) from obj_atta_data_1"), 3);
  EXPECT_EQ(db_.Int("select count(*) from obj_atta"), 0);

  // The split store with the same story: 604 is back, unreferenced and old.
  ASSERT_TRUE(db_.Exec("insert into obj_atta_info values (604,1,0,0,2,2,1,1)"));
  ASSERT_TRUE(db_.Exec("insert into obj_atta_data_1 values (604,2,'zz')"));
  ASSERT_TRUE(Ask(admin, 313, 0, Setting(0, 1024), &answer));
  ASSERT_TRUE(Converted());
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,ref,datalen,data) from obj_atta order by oid"),
            "601|1|3|abc\n602|2|4|defg\n603|1|0|\n606|0|3|new\n");
  EXPECT_EQ(db_.Int("select count(*) from obj_atta_info"), 0);
  EXPECT_EQ(db_.Int("select count(*) from information_schema.tables where table_schema=database() and "
                    "table_name like 'obj\\_atta\\_data\\_%'"),
            0);
}

// 315 shows the conversion while it runs (held at its first copy by a lock
// on the data table; its writes come from a connection of their own) and
// what it leaves afterwards.
TEST_F(AttaConvertDbTest, StatisticsShowTheConversion) {
  // A sign in the favourites using 601 and 602.
  const std::vector<uint8_t> sign = SignRecordBytes("sign", 601, {602});
  ASSERT_TRUE(db_.Exec("insert into favorite values (1,0,10001,0,'s',7,0,0,0,0,0," + std::to_string(sign.size()) +
                       "," + SqlBlobLiteral(sign) + ",0)"));
  ASSERT_TRUE(db_.Exec("insert into favorite_atta values (601,0,'a','',3),(602,0,'b','',4)"));
  ASSERT_TRUE(db_.Exec("create table if not exists obj_atta_data_1 (oid bigint primary key, dlen int not null, "
                       "data longblob not null)"));

  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const int32_t before = static_cast<int32_t>(WallSeconds());
  ReceivedPacket answer;
  {
    TableWriteLock lock(db_, "obj_atta_data_1");
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(Ask(admin, 313, 0, Setting(1, 2048), &answer));
    int64_t writer = 0;
    const uint64_t end = MonotonicMs() + 60000;
    while ((writer = db_.WaitingForLock("select sum(dlen) from obj_atta_data_1")) == 0 && MonotonicMs() < end) {
      SleepMs(10);
    }
    ASSERT_NE(writer, 0);
    EXPECT_NE(static_cast<uint64_t>(writer), g_dsDbManager[0].ConnectionId());
    ASSERT_TRUE(Ask(admin, 315, 0, {}, &answer));
    EXPECT_EQ(answer.value, 0u);
    ASSERT_EQ(answer.body.size(), 64u);
    const uint8_t* p = answer.body.data();
    EXPECT_EQ(LoadI32(p), 1);           // the split store
    EXPECT_EQ(LoadI32(p + 4), 2048);    // its table size
    EXPECT_EQ(LoadI32(p + 8), 4);       // rows to convert
    EXPECT_EQ(LoadI32(p + 12), 1);      // 601 is at work
    EXPECT_EQ(LoadI64(p + 16), 9);      // bytes to convert
    EXPECT_EQ(LoadI64(p + 24), 0);
    EXPECT_EQ(LoadI32(p + 32), 1);      // converting
    EXPECT_GE(LoadI32(p + 36), before);
    EXPECT_GE(LoadI32(p + 40), LoadI32(p + 36));
    EXPECT_EQ(LoadI32(p + 44), 2);      // attachments the signs use
    EXPECT_EQ(std::vector<uint8_t>(p + 48, p + 64), std::vector<uint8_t>(16, 0));
  }
  ASSERT_TRUE(Converted());
  ASSERT_TRUE(Ask(admin, 315, 0, {}, &answer));
  ASSERT_EQ(answer.body.size(), 64u);
  const uint8_t* p = answer.body.data();
  EXPECT_EQ(LoadI32(p), 1);
  EXPECT_EQ(LoadI32(p + 4), 2048);
  EXPECT_EQ(LoadI32(p + 8), 4);   // the last conversion's totals stay
  EXPECT_EQ(LoadI64(p + 16), 9);
  EXPECT_EQ(LoadI32(p + 12), 0);  // its progress and start do not
  EXPECT_EQ(LoadI64(p + 24), 0);
  EXPECT_EQ(LoadI32(p + 32), 0);
  EXPECT_EQ(LoadI32(p + 36), 0);
  EXPECT_GE(LoadI32(p + 40), before);
  EXPECT_EQ(LoadI32(p + 44), 0);
  EXPECT_EQ(db_.Rows("select oid from obj_atta_info order by oid"), "601\n602\n603\n");
}

TEST_F(AttaConvertDbTest, RefusedSettingsChangeNothing) {
  PacketClient admin, user;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  AddUser(10001, "alice", "PA", 0);
  ReceivedPacket answer;
  ASSERT_TRUE(Login(user, 702, '6', "alice", "PA", 10001, &answer));
  struct Case {
    const char* what;
    PacketClient* who;
    std::vector<uint8_t> body;
    int32_t state;
  } cases[] = {
      {"short", &admin, std::vector<uint8_t>(63, 0), 0},
      {"long", &admin, std::vector<uint8_t>(65, 0), 0},
      {"no such layout", &admin, Setting(2, 2048), 0},
      {"table too large", &admin, Setting(1, 102401), 0},
      {"while converting", &admin, Setting(1, 2048), 1},
      {"a user", &user, Setting(1, 2048), 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_dbShared.m_AttaTransfer.state = c.state;
    EXPECT_TRUE(Collect(*c.who, 313, c.body).empty());
    EXPECT_EQ(db_.Int("select count(*) from sys_cfg where name='AttaDbSetting'"), 0);
    EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 0);
    EXPECT_EQ(g_dbShared.m_AttaTransfer.state.load(), c.state);
  }
  g_dbShared.m_AttaTransfer.state = 0;
  // A user does not start a conversion either.
  EXPECT_TRUE(Collect(user, 317, {}).empty());
  EXPECT_EQ(g_dbShared.m_AttaTransfer.state.load(), 0);
}

// A conversion that the restart of the user service (105) stops half-way
// leaves some attachments in each layout; it goes on after the restart,
// and neither the clean-up (72) nor anything else takes a list entry away.
TEST_F(AttaConvertDbTest, AConversionStoppedByARestartGoesOnAndKeepsEveryEntry) {
  // A split store: 601 and 609 in data table 1, 602 in data table 2; the
  // count of 609 is wrong.
  ASSERT_TRUE(db_.Exec("delete from obj_atta"));
  ASSERT_TRUE(db_.Exec("delete from user_atta where oid not in(601,602)"));
  ASSERT_TRUE(db_.Exec("insert into user_atta values (10003,609,0,'i','',1)"));
  g_dbShared.m_iAttaDbIdx = 1;
  for (int n : {1, 2}) {
    ASSERT_TRUE(db_.Exec("create table if not exists obj_atta_data_" + std::to_string(n) +
                         " (oid bigint primary key, dlen int not null, data longblob not null)"));
  }
  ASSERT_TRUE(db_.Exec("insert into obj_atta_info values (601,1,0,0,3,3,1,1),(602,2,0,0,4,4,1,2),(609,7,0,0,1,1,1,1)"));
  ASSERT_TRUE(db_.Exec("insert into obj_atta_data_1 values (601,3,'abc'),(609,1,'i')"));
  ASSERT_TRUE(db_.Exec("insert into obj_atta_data_2 values (602,4,'defg')"));

  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  {
    // To the single table: 601 moves, 602 waits for its data table until
    // the restart stops the conversion.
    TableWriteLock lock(db_, "obj_atta_data_2");
    ASSERT_TRUE(lock.ok());
    ASSERT_NO_FATAL_FAILURE(RestartWhileConverting(
        admin, Setting(0, 1024), [&] { return db_.WaitingForLock("insert into obj_atta") != 0; }));
  }
  EXPECT_EQ(ServiceLogCount("Converting attachment library OK"), 0);
  ASSERT_TRUE(WaitFor([&] { return ServiceLogCount("Successfully connected to the mysql server(main thread)") == 2; },
                      30000));
  ASSERT_TRUE(Converted());

  PacketClient admin2;
  ASSERT_TRUE(LoginSystemAdmin(admin2));
  ASSERT_TRUE(admin2.Send(72, 0));
  // The clean-up's last step repairs the count of 609.
  ASSERT_TRUE(WaitFor([&] {
    return db_.Int("select sum(ref) from (select ref from obj_atta where oid=609 union all "
                   "select ref from obj_atta_info where oid=609) r") == 1;
  }, 30000));

  AddUser(10001, "alice", "PA", 0);
  PacketClient alice;
  ASSERT_TRUE(Login(alice, 702, '6', "alice", "PA", 10001, &answer));
  EXPECT_EQ(ListedIds(alice), "601\n602\n");
  EXPECT_EQ(ReadBack(alice, 601, 3), "abc");
  EXPECT_EQ(ReadBack(alice, 602, 4), "defg");
}

// A stop that cuts into the move of one attachment (its copy made, its old
// place not yet emptied) leaves it whole in its old place: the conversion
// that goes on after the restart moves it, and nothing is left behind.
TEST_F(AttaConvertDbTest, AnAttachmentCutShortInItsMoveMovesWholeAfterTheRestart) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  {
    // 601 is held for reading only: its copy to the split store is made,
    // and its move stops where it leaves the single table.
    RowLock lock(db_, "select oid from obj_atta where oid=601 lock in share mode");
    ASSERT_TRUE(lock.ok());
    ASSERT_NO_FATAL_FAILURE(RestartWhileConverting(admin, Setting(1, 1024), [&] {
      return db_.Int("select count(*) from information_schema.processlist where db=database() and "
                     "info='delete from obj_atta where oid=601'") == 1;
    }));
  }
  // The conversion's end is logged just after its state goes back: wait for the line.
  EXPECT_TRUE(WaitFor([&] { return ServiceLogCount("Converting attachment library stopped before it finished") == 1; },
                      30000));
  ASSERT_TRUE(WaitFor([&] { return ServiceLogCount("Successfully connected to the mysql server(main thread)") == 2; },
                      30000));
  ASSERT_TRUE(Converted());
  EXPECT_TRUE(WaitFor([&] { return ServiceLogCount("Converting attachment library OK") == 1; }, 30000));
  EXPECT_EQ(db_.Rows("select concat_ws('|',i.oid,i.ref,i.datalen,i.dbidx,ifnull(d.data,'-')) from obj_atta_info i "
                     "left join obj_atta_data_1 d on d.oid=i.oid order by i.oid"),
            "601|1|3|1|abc\n602|2|4|1|defg\n603|1|0|1|-\n");
  EXPECT_EQ(db_.Int("select count(*) from obj_atta"), 0);
}

// A change of layout (313) while the clean-up (72) runs waits for it: the
// clean-up never looks for the attachments in a layout they are not in yet.
TEST_F(AttaConvertDbTest, ALayoutChangeWaitsForTheCleanUp) {
  PacketClient admin, setter;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  {
    // The clean-up is held where it reads the lists.
    TableWriteLock lock(db_, "user_atta");
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(admin.Send(72, 0));
    ASSERT_TRUE(WaitFor([&] { return db_.WaitingForLock("select oid from user_atta") != 0; }, 30000));
    ASSERT_TRUE(LoginSystemAdmin(setter));
    ASSERT_TRUE(setter.Send(313, 0, Setting(1, 1024)));
    ASSERT_TRUE(WaitFor([&] { return db_.Int("select count(*) from sys_cfg where name='AttaDbSetting'") == 1; },
                        30000));
    // Time for the layout to change, were it not to wait.
    WaitFor([&] { return g_dbShared.m_iAttaDbIdx.load() > 0; }, 1000);
  }
  ReceivedPacket answer;
  ASSERT_TRUE(ReadUntil(setter, 314, &answer));
  ASSERT_TRUE(Converted());
  // Only the entry of 605, stored nowhere, went.
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,oid) from user_atta order by userid,oid"),
            "10001|601\n10001|602\n10001|603\n10002|602\n");
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,ref) from obj_atta_info order by oid"), "601|1\n602|2\n603|1\n");
}

// A favourite attachment registered (795) while a layout change (313) comes
// in: the change waits for the registration, so its reference is counted
// in the layout the attachment ends up in.
TEST_F(AttaConvertDbTest, ALayoutChangeWaitsForAFavouriteRegistration) {
  PacketClient admin, alice;
  ReceivedPacket answer;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  AddUser(10001, "alice", "PA", 0);
  ASSERT_TRUE(Login(alice, 702, '6', "alice", "PA", 10001, &answer));
  std::vector<uint8_t> registration(144, 0);
  StoreI64(registration.data(), 601);
  memcpy(registration.data() + 16, "photo", 5);
  memcpy(registration.data() + 116, "jpg", 3);
  StoreI32(registration.data() + 128, 3);
  {
    // The registration is held where it writes its row.
    TableWriteLock lock(db_, "favorite_atta");
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(alice.Send(795, 0, registration));
    ASSERT_TRUE(WaitFor([&] { return db_.WaitingForLock("insert into favorite_atta") != 0; }, 30000));
    ASSERT_TRUE(admin.Send(313, 0, Setting(1, 1024)));
    // Time for the layout to change, were it not to wait: it must not
    // change under the registration, whose reference would go to the table
    // being emptied.
    WaitFor([&] { return g_dbShared.m_iAttaDbIdx.load() > 0; }, 1000);
    EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 0);
  }
  ASSERT_TRUE(ReadUntil(alice, 796, &answer));
  EXPECT_TRUE(answer.body.empty());
  ASSERT_TRUE(ReadUntil(admin, 314, &answer));
  ASSERT_TRUE(Converted());
  EXPECT_EQ(db_.Rows("select attaid from favorite_atta"), "601\n");
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,ref) from obj_atta_info order by oid"), "601|2\n602|2\n603|1\n");
}

}  // namespace
