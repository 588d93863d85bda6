// End to end: worker 0's connection is killed and its schema check runs again
// while the command workers serve. Tables the check reads are held locked by
// the test so that the check stops inside its counts; meanwhile the values in
// force stay: an upload goes to the split store it was in and is found there
// afterwards, and the public server still checks logins.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/database/db_engine_fixture.h"
#include "tests/support/processes/wait_for.h"

namespace {

constexpr size_t kRec = 48;
constexpr int64_t kOid = 7001;

// A whole attachment in one piece (361).
std::vector<uint8_t> WholePiece(int64_t oid, const std::string& bytes) {
  std::vector<uint8_t> b(kRec, 0);
  StoreI64(b.data(), oid);
  StoreI32(b.data() + 20, static_cast<int32_t>(bytes.size()));
  StoreI32(b.data() + 32, static_cast<int32_t>(bytes.size()));
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

// A request for the first length bytes of an attachment (359).
std::vector<uint8_t> FirstBytes(int64_t oid, int32_t length) {
  std::vector<uint8_t> b(kRec, 0);
  StoreI64(b.data(), oid);
  StoreI32(b.data() + 32, length);
  return b;
}

class SchemaReconnectDbTest : public DbEngineFixture {
 protected:
  bool Waiting(const std::string& sql) { return db_.WaitingForLock(sql) != 0; }
  int ServiceLogLines(const std::string& text) {
    std::ifstream in(temp_.File("service.txt"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(SchemaReconnectDbTest, ValuesInForceStayWhileTheCheckCounts) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  AddUser(10001, "alice", "PA", 0);
  ReceivedPacket answer;
  ASSERT_TRUE(Login(alice, 702, '6', "alice", "PA", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  // A fresh database: the split store. From now on the public server checks
  // user logins, as the stored setting says.
  ASSERT_EQ(g_dbShared.m_iAttaDbIdx.load(), 1);
  ASSERT_TRUE(db_.Exec("insert into sys_cfg values('AuthFromDravikServer','1')"));
  g_dbShared.m_iAuthFromDravikServer = 1;
  ASSERT_EQ(ServiceLogLines("Successfully connected to the mysql server(main thread)"), 1);

  // Worker 0 loses its connection; its next idle ping finds it gone and it
  // checks the schema again, stopping in the count of obj_atta.
  TableWriteLock atta_lock(db_, "obj_atta");
  ASSERT_TRUE(atta_lock.ok());
  const uint64_t old_id = g_dsDbManager[0].ConnectionId();
  ASSERT_NE(old_id, 0u);
  ASSERT_TRUE(db_.Exec("KILL " + std::to_string(old_id)));
  ASSERT_TRUE(WaitFor([&] { return Waiting("select count(*) from obj_atta"); }));
  EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 1);
  EXPECT_EQ(g_dbShared.m_iAttaDbTableMB.load(), 10240);

  // An upload now goes to the split store: it is answered at once (the
  // single table is locked, so an upload sent there would wait here).
  ASSERT_TRUE(alice.Send(361, 0, WholePiece(kOid, "hello")));
  bool answered = false;
  ASSERT_TRUE(WaitFor([&] {
    if (alice.Read(&answer, 20)) answered = answer.cmd == 362;
    return answered || Waiting("select oid from obj_atta where");
  }));
  EXPECT_TRUE(answered) << "the upload went to the single table";

  // The check goes on to the public-server setting and stops there.
  TableWriteLock cfg_lock(db_, "sys_cfg");
  ASSERT_TRUE(cfg_lock.ok());
  atta_lock.Release();
  ASSERT_TRUE(WaitFor([&] { return Waiting("select value from sys_cfg where name='AuthFromDravikServer'"); }));
  EXPECT_EQ(g_dbShared.m_iAuthFromDravikServer.load(), 1);
  ReceivedPacket auth;
  ASSERT_TRUE(Ask(admin, 319, 0, {}, &auth));
  EXPECT_EQ(auth.value, 1u);
  EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 1);
  cfg_lock.Release();
  ASSERT_TRUE(WaitFor([&] { return ServiceLogLines("Successfully connected to the mysql server(main thread)") == 2; }));
  EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 1);
  EXPECT_EQ(g_dbShared.m_iAuthFromDravikServer.load(), 1);

  // The upload is where the store looks for it.
  if (!answered) {
    ASSERT_TRUE(alice.ReadUntil(362, &answer));
  }
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,datalen,rcvok,dbidx) from obj_atta_info"), "7001|5|1|1\n");
  EXPECT_EQ(db_.Text("select data from obj_atta_data_1 where oid=7001"), "hello");
  EXPECT_EQ(db_.Int("select count(*) from obj_atta"), 0);
  ASSERT_TRUE(Ask(alice, 359, 0, FirstBytes(kOid, 5), &answer));
  EXPECT_EQ(answer.value, 2u);  // the whole attachment
  ASSERT_EQ(answer.body.size(), kRec + 5);
  EXPECT_EQ(std::string(answer.body.begin() + kRec, answer.body.end()), "hello");
}

}  // namespace
