// The attachment store's daily clean-up on a seeded database: exactly the
// rows that nothing refers to go, reference counts are repaired, and a sign
// that cannot be read stops the clean-up before anything is deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/commands/service/maintenance.h"
#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "tests/support/database/db_worker_fixture.h"
#include "tests/support/database/obj_tree_fixture.h"
#include "tests/support/database/test_db.h"

namespace {

// A sign record using attachments 501 and 502 and thumbnail key 3 ^ 501.
std::string SignHex() {
  const std::string literal = SqlBlobLiteral(SignRecordBytes("sign", 501, {502}, 3));
  return literal.substr(2, literal.size() - 3);
}

class MaintenanceDbTest : public DbWorkerFixture {
 protected:
  void SetUp() override {
    DbWorkerFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(g_dbShared.m_iAttaDbIdx.load(), 0);  // a new database uses the split store
  }
  void Seed(const std::string& sign_hex, size_t sign_length) {
    ASSERT_TRUE(db_.Exec("insert into favorite values (1,0,10001,0,'s',7,0,0,0,0,0," + std::to_string(sign_length) +
                         ",x'" + sign_hex + "',0)"));
    const uint32_t used_key = 3u ^ 501u;
    ASSERT_TRUE(db_.Exec("insert into favorite_sign_thumb values (" + std::to_string(used_key) +
                         ",501,0,0,0,''),(999,0,0,0,0,'')"));
    ASSERT_TRUE(db_.Exec("insert into favorite_atta values (501,0,'a','',3),(502,0,'b','',0),(503,0,'c','',3)"));
    // oid, ref, ctime, lasttime, datalen, rcvlen, rcvok, dbidx
    ASSERT_TRUE(db_.Exec("insert into obj_atta_info values (501,1,0,0,3,3,1,1),(502,1,0,0,0,0,1,1),"
                         "(503,1,0,0,3,3,1,1),(504,1,0,0,3,1,0,1),(505,1,0,0,4,4,1,1),(506,5,0,0,2,2,1,1)"));
    ASSERT_TRUE(db_.Exec("create table if not exists obj_atta_data_1 (oid bigint primary key, dlen int not null, "
                         "data longblob not null)"));
    ASSERT_TRUE(db_.Exec("insert into obj_atta_data_1 values (501,3,'abc'),(503,3,'def'),(506,2,'gh'),(777,1,'z')"));
    ASSERT_TRUE(db_.Exec("insert into user_atta values (10001,506,0,'u','',2),(10002,506,0,'u','',2),"
                         "(10003,888,0,'x','',1)"));
  }
  std::string Snapshot() {
    return db_.Rows("select idkey from favorite_sign_thumb order by idkey") + "/" +
           db_.Rows("select attaid from favorite_atta order by attaid") + "/" +
           db_.Rows("select concat_ws('|',oid,ref) from obj_atta_info order by oid") + "/" +
           db_.Rows("select oid from obj_atta_data_1 order by oid") + "/" +
           db_.Rows("select concat_ws('|',userid,oid) from user_atta order by userid");
  }
};

TEST_F(MaintenanceDbTest, RemovesExactlyWhatNothingRefersTo) {
  const std::string hex = SignHex();
  Seed(hex, hex.size() / 2);
  ASSERT_TRUE(RunAttaMaintenance(&worker_));
  const uint32_t used_key = 3u ^ 501u;
  EXPECT_EQ(Snapshot(),
            std::to_string(used_key) + "\n/"  // the unused thumbnail went
            "501\n502\n/"                      // 503 was used by no sign
            "501|1\n502|1\n503|0\n506|2\n/"   // incomplete 504 and data-less 505 went; the empty 502 stays
            "501\n503\n506\n/"                 // the orphan data row 777 went
            "10001|506\n10002|506\n");         // the reference to the unknown 888 went
  // A second run finds nothing more to do.
  const std::string after = Snapshot();
  ASSERT_TRUE(RunAttaMaintenance(&worker_));
  EXPECT_EQ(Snapshot(), after);
}

TEST_F(MaintenanceDbTest, AnUnreadableSignStopsTheCleanUp) {
  const std::string broken = "ffffffffffffffffffffffffffffffff";
  Seed(broken, broken.size() / 2);
  const std::string before = Snapshot();
  EXPECT_FALSE(RunAttaMaintenance(&worker_));
  EXPECT_EQ(Snapshot(), before);
  // A length column that disagrees with the stored bytes counts as unreadable too.
  ASSERT_TRUE(db_.Exec("delete from favorite"));
  const std::string hex = SignHex();
  ASSERT_TRUE(db_.Exec("insert into favorite values (1,0,10001,0,'s',7,0,0,0,0,0," + std::to_string(hex.size() / 2 + 100) +
                       ",x'" + hex + "',0)"));
  EXPECT_FALSE(RunAttaMaintenance(&worker_));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(MaintenanceDbTest, KeepsMetadataOfADataTablePastTheOnesCounted) {
  // New attachments go to table 1; table 2 is empty, so the count of data
  // tables ends before table 3, which holds attachment 601.
  ASSERT_EQ(g_dbShared.m_iAttaDbIdx.load(), 1);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(db_.Exec("create table if not exists obj_atta_data_" + std::to_string(n) +
                         " (oid bigint primary key, dlen int not null, data longblob not null)"));
  }
  ASSERT_TRUE(db_.Exec("insert into obj_atta_info values (601,1,0,0,3,3,1,3),(602,1,0,0,3,3,1,1)"));
  ASSERT_TRUE(db_.Exec("insert into obj_atta_data_3 values (601,3,'xyz')"));
  ASSERT_TRUE(db_.Exec("insert into user_atta values (10001,601,0,'u','',3),(10001,602,0,'u','',3)"));
  ASSERT_TRUE(RunAttaMaintenance(&worker_));
  // 602 has no data in the table it names and goes; 601 keeps its metadata.
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,ref) from obj_atta_info order by oid"), "601|1\n");
  EXPECT_EQ(db_.Rows("select oid from obj_atta_data_3"), "601\n");
}

// While a conversion is requested or running the attachments are on their
// way between the layouts, whichever one the store index names: the
// clean-up leaves everything as it is.
TEST_F(MaintenanceDbTest, NothingChangesWhileAConversionIsRequestedOrRunning) {
  const std::string hex = SignHex();
  Seed(hex, hex.size() / 2);
  // Still in the single table, on their way to the split store.
  ASSERT_TRUE(db_.Exec("insert into obj_atta values (701,1,0,0,3,3,1,'abc'),(702,1,0,0,0,0,0,'')"));
  ASSERT_TRUE(db_.Exec("insert into user_atta values (10004,701,0,'v','',3)"));
  const std::string before = Snapshot() + db_.Rows("select oid from obj_atta order by oid");
  for (int32_t state : {2, 1}) {
    SCOPED_TRACE(state);
    g_dbShared.m_AttaTransfer.state = state;
    EXPECT_FALSE(RunAttaMaintenance(&worker_));
    EXPECT_EQ(Snapshot() + db_.Rows("select oid from obj_atta order by oid"), before);
  }
  g_dbShared.m_AttaTransfer.state = 0;
}

// A list entry stays while its attachment is stored in either layout (a
// conversion that could not move everything leaves some behind).
TEST_F(MaintenanceDbTest, AnEntryStaysWhileItsAttachmentIsInEitherLayout) {
  struct Case {
    const char* story;
    bool split;
  } cases[] = {{"split store, attachment in the single table", true},
               {"single table, attachment in the split store", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.story);
    ASSERT_TRUE(db_.Exec("delete from obj_atta"));
    ASSERT_TRUE(db_.Exec("delete from obj_atta_info"));
    ASSERT_TRUE(db_.Exec("delete from user_atta"));
    ASSERT_TRUE(db_.Exec("create table if not exists obj_atta_data_1 (oid bigint primary key, dlen int not null, "
                         "data longblob not null)"));
    ASSERT_TRUE(db_.Exec("delete from obj_atta_data_1"));
    g_dbShared.m_iAttaDbIdx = c.split ? 1 : 0;
    ASSERT_TRUE(db_.Exec("insert into obj_atta values (801,1,0,0,3,3,1,'abc')"));
    ASSERT_TRUE(db_.Exec("insert into obj_atta_info values (802,1,0,0,2,2,1,1)"));
    ASSERT_TRUE(db_.Exec("insert into obj_atta_data_1 values (802,2,'de')"));
    ASSERT_TRUE(db_.Exec("insert into user_atta values (10001,801,0,'a','',3),(10001,802,0,'b','',2),"
                         "(10001,803,0,'c','',1)"));
    ASSERT_TRUE(RunAttaMaintenance(&worker_));
    // Only the entry of 803, stored nowhere, goes.
    EXPECT_EQ(db_.Rows("select oid from user_atta order by oid"), "801\n802\n");
  }
  g_dbShared.m_iAttaDbIdx = 1;
}

}  // namespace
