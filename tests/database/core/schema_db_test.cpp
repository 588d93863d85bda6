// The schema check against the throwaway MariaDB.
#include <gtest/gtest.h>

#include <atomic>

#include "database/core/db_manager.h"
#include "database/core/db_schema.h"
#include "database/core/db_state.h"
#include "tests/support/database/fake_db_host.h"
#include "tests/support/database/test_db.h"

namespace {

// Runs the check against databases that each test prepares. What the check finds is read back from
// three places: the database itself, the process-wide g_dbShared, and the counters and log lines
// kept by the fake host.
class SchemaDbTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDbHost(&host_); }
  void TearDown() override { SetDbHost(nullptr); }

  // Connects a schema owner to the test database and runs the check.
  int RunCheck(const TestDatabase& db) {
    // A new worker for each call makes every check start from a fresh connection, as at a program
    // start; only the database, g_dbShared and host_ carry over. The owner flag is set before Init
    // and marks this worker as the one that checks the schema.
    DsDbManager worker;
    worker.SetLogin(db.login());
    worker.SetSchemaOwner(true);
    worker.Init();
    return worker.CheckAndCreateDb();
  }

  // Everything the check may change: columns, indexes, seed rows, counters.
  std::string Snapshot(TestDatabase& db) {
    // information_schema covers all databases on the server, so the rows are limited to this one.
    // Most lists are sorted so that two snapshots can be compared as plain strings.
    std::string schema = "table_schema='" + db.name() + "'";
    return db.Rows("select concat_ws('|',table_name,column_name,column_type,is_nullable) from "
                   "information_schema.columns where " + schema + " order by table_name,ordinal_position") +
           db.Rows("select concat_ws('|',table_name,index_name,column_name,seq_in_index,non_unique) from "
                   "information_schema.statistics where " + schema + " order by table_name,index_name,seq_in_index") +
           db.Rows("select concat_ws('|',id,pid,userid,name,rightcnt,rightdata) from share_lib order by id") +
           db.Rows("select concat_ws('|',qid,ownerid,name) from user_qun") +
           db.Rows("select concat_ws('|',name,value) from sys_cfg order by name") +
           db.Rows("select count(*) from msgnew_1");
  }

  // A split store whose attachment repair has not run: data rows in table 1
  // (11) and table 2 (table_2_rows), metadata for 21 alone.
  void StageUnrepairedAttachments(TestDatabase& db, const std::string& table_2_rows) {
    // The first check creates the tables and marks the repair as done. The mark is then set back
    // to 0, so that the next check runs the repair on the rows added below.
    ASSERT_EQ(RunCheck(db), 0);  // split store, table 1
    db.Exec("update sys_cfg set value='0' where name='AttaRepair'");
    for (int n : {1, 2}) {
      db.Exec("create table obj_atta_data_" + std::to_string(n) +
              " (oid bigint primary key, dlen int not null, data longblob not null)");
    }
    db.Exec("insert into obj_atta_data_1 values(11, 5, 'aaaaa')");
    db.Exec("insert into obj_atta_data_2 values" + table_2_rows);
    // The last four values are datalen 3, rcvlen 3, rcvok 1 and dbidx 2: a complete attachment
    // that lies in table 2.
    db.Exec("insert into obj_atta_info values(21,1,0,0,3,3,1,2)");
  }

  FakeDbHost host_;
};

TEST_F(SchemaDbTest, EmptyDatabaseGetsEveryTableAndSeedAndASecondCheckChangesNothing) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_EQ(RunCheck(db), 0);
  EXPECT_EQ(db.TableCount(), 45);
  EXPECT_EQ(static_cast<int>(SchemaTables().size()), 45);
  for (const SchemaTable& table : SchemaTables()) {
    // A table that can be read gives at least 1, even when it is empty.
    EXPECT_GE(db.Int(std::string("select count(*)+1 from ") + table.name), 1) << table.name;
    for (const char* index : table.indexes) {
      // "create [UNIQUE] index NAME on ..."
      std::string text = index;
      // Skips the six characters of "index " to reach the name, which ends at the next space. In
      // "create index idx_a on t(x)" the word is found at 7, so the name runs from 13 up to the
      // space at 18. Starting from "index " works with and without UNIQUE.
      size_t at = text.find("index ") + 6;
      std::string name = text.substr(at, text.find(' ', at) - at);
      EXPECT_EQ(db.Int("select count(*) from information_schema.statistics where table_schema='" +
                       db.name() + "' and index_name='" + name + "'") > 0, true) << name;
    }
  }
  EXPECT_EQ(db.Rows("select concat_ws('|',id,pid,userid,name,rightcnt,rightdata) from share_lib order by id"),
            "1000000001|0|9999|Share|0|\n1000000002|0|9999|Users|1|AAAAAAAAAAAXAAAAAAAAAA\n");
  EXPECT_EQ(db.Text("select name from user_qun where qid=1990001000"), "system");
  EXPECT_EQ(db.Int("select count(*) from msgnew_1"), 0);
  // The id is left out so that the table's own counter gives it: a value above 100000000 shows
  // where the numbering starts. The row is removed again, so the second check finds the table
  // empty.
  db.Exec("insert into msgnew_1(ownerid,senderid,type,time,msg,exttype,extsize,extzip,extorgsize,msgver,readflag) "
          "values(1,2,0,0,'',0,0,0,0,0,0)");
  EXPECT_GT(db.Int("select max(msgid) from msgnew_1"), 100000000);
  db.Exec("delete from msgnew_1");
  EXPECT_EQ(db.Text("select value from sys_cfg where name='AttaRepair'"), "2");
  // A fresh database uses the split attachment store.
  EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 1);
  EXPECT_EQ(g_dbShared.m_iAttaDbTableMB.load(), 10240);
  EXPECT_EQ(host_.db_need_upgrade.load(), 0);
  EXPECT_EQ(g_dbShared.m_iAttaIndexRequest.load(), 0);

  // Taken after the first check, so any difference below is something the second check did to a
  // complete database.
  std::string before = Snapshot(db);
  ASSERT_EQ(RunCheck(db), 0);
  EXPECT_EQ(Snapshot(db), before);
}

TEST_F(SchemaDbTest, OldLayoutIsUpgraded) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  // Lacks llstatus and llline1 to llline4, and holds lllinealpha as a tinyint; the check has to
  // add the former and widen the latter.
  db.Exec("create table user_sta_set (id int primary key, llgetday int not null, llgetinterval int not null, "
          "llsaveday int not null, llshowflag int not null, llshowtrack int not null, llcircle int unsigned not null, "
          "llline int unsigned not null, lllinealpha tinyint not null, llshownick int not null)");
  db.Exec("insert into user_sta_set values(7,1,2,3,4,5,6,7,8,9)");
  db.Exec("create table share_lib( id bigint primary key, pid bigint not null, userid bigint not null, "
          "name char(100) binary not null, type int not null, rightcnt int not null, rightdata text not null, "
          "cryptid bigint not null, comment char(255) not null, mtime int unsigned not null, md5 int unsigned not null, "
          "ret1 int not null, ret2 int not null, datalen int not null, data mediumblob not null)");
  // A user folder that took the root's name while the root was gone.
  db.Exec("insert into share_lib values(5,0,1001,'Share',0,0,'',0,'',0,0,0,0,0,'')");
  db.Exec("create table obj_atta(oid bigint primary key, ref int not null, ctime int unsigned not null, "
          "lasttime int unsigned not null, datalen int not null, rcvlen int not null, rcvok int not null, "
          "data mediumblob not null)");
  // This row is what keeps the single-table store in use; a database without old attachments gets
  // the split store.
  db.Exec("insert into obj_atta values(1,1,0,0,3,3,1,'abc')");
  db.Exec("create table user_atta_info(userid bigint primary key, atta_cnt int not null, atta_size int not null)");
  db.Exec("create table ugroup (id int auto_increment primary key, parentid int not null, name char(32) not null, "
          "secflag tinyint not null, staflag tinyint not null)");
  // An index that the current schema no longer has; the last assertion expects it to be gone.
  db.Exec("create index idx_ugroup_name on ugroup (name)");

  ASSERT_EQ(RunCheck(db), 0);
  EXPECT_EQ(db.TableCount(), 45);
  struct Column {
    const char* table;
    const char* column;
    const char* type;  // nullptr: any type, as long as the column is there
  };
  const Column columns[] = {
      {"user_sta_set", "lllinealpha", "int(10) unsigned"},
      {"user_sta_set", "llstatus", nullptr},
      {"user_sta_set", "llline1", nullptr},
      {"user_sta_set", "llline2", nullptr},
      {"user_sta_set", "llline3", nullptr},
      {"user_sta_set", "llline4", nullptr},
      {"share_lib", "ziplen", nullptr},
      {"obj_atta", "data", "longblob"},
      {"user_atta_info", "atta_size", "bigint(20)"},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    std::string type;
    // The type is asked for only where a case names one; with a null pointer the call just tells
    // whether the column exists.
    const bool there = GetTableColumnType(db.db(), c.table, c.column, c.type != nullptr ? &type : nullptr);
    EXPECT_TRUE(there);
    if (there && c.type != nullptr) {
      EXPECT_EQ(type, c.type);
    }
  }
  // The old value 8 survived the change of type, and the added llstatus is 0 for rows that were
  // already there.
  EXPECT_EQ(db.Text("select concat_ws('|',id,lllinealpha,llstatus) from user_sta_set"), "7|8|0");
  EXPECT_EQ(host_.db_need_upgrade.load(), 1);
  // The user's folder keeps its id and place but gives up the name, so that the root 1000000001
  // can be called Share.
  EXPECT_EQ(db.Rows("select concat_ws('|',id,name) from share_lib order by id"),
            "5|Share_rename_by_system\n1000000001|Share\n1000000002|Users\n");
  EXPECT_EQ(g_dbShared.m_iAttaIndexRequest.load(), 1);
  // Old data in obj_atta alone keeps the single-table store.
  EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 0);
  EXPECT_EQ(db.Int("select count(*) from information_schema.statistics where table_schema='" + db.name() +
                   "' and index_name='idx_ugroup_name'"), 0);
}

TEST_F(SchemaDbTest, FullTableListIsRepairedByDroppingEmptyAttachmentTables) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  // Table 3 is made first, with a row in it, and the loop leaves it out. With the 519 empty tables
  // from the loop that makes 520, the number in the log line.
  db.Exec("create table obj_atta_data_3 (oid bigint primary key, dlen int not null) engine=MEMORY");
  db.Exec("insert into obj_atta_data_3 values(1, 10)");
  for (int n = 1; n <= 520; ++n) {
    if (n == 3) continue;
    ASSERT_TRUE(db.Exec("create table obj_atta_data_" + std::to_string(n) +
                        " (oid bigint primary key, dlen int not null) engine=MEMORY"));
  }
  ASSERT_EQ(RunCheck(db), 0);
  EXPECT_TRUE(host_.ServiceLogHas("A database exception was found and a repair was performed(520)"));
  EXPECT_TRUE(host_.ServiceLogHas("The database was repaired successfully"));
  // The one table that holds data stays; the schema is complete.
  EXPECT_EQ(db.TableCount(), 46);
  EXPECT_EQ(db.Int("select count(*) from obj_atta_data_3"), 1);
}

TEST_F(SchemaDbTest, AttachmentStoreSetting) {
  struct Case {
    const char* name;
    const char* setting;
    int idx;
    int table_mb;
  };
  // The setting is a mode and a table size in MB, separated by a space. "1 2048" is taken as it
  // stands; the other two are ignored as a whole and give what a fresh database gets, table 1 and
  // 10240 MB.
  const Case cases[] = {
      {"a split store of 2 GB tables: obj_atta_data_1 is made", "1 2048", 1, 2048},
      {"a size below 1024 counts as no setting", "1 512", 1, 10240},
      {"a mode other than 1 counts as no setting", "0 2048", 1, 10240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own database, so a setting stored by one cannot reach the next.
    TestDatabase db;
    ASSERT_TRUE(db.ok());
    // Made before the check, so that the setting is already stored when the check reads it.
    db.Exec("create table sys_cfg (name char(32) primary key, value char(255) not null)");
    db.Exec(std::string("insert into sys_cfg values('AttaDbSetting','") + c.setting + "')");
    ASSERT_EQ(RunCheck(db), 0);
    EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), c.idx) << c.setting;
    EXPECT_EQ(g_dbShared.m_iAttaDbTableMB.load(), c.table_mb) << c.setting;
    if (c.table_mb == 2048) {
      EXPECT_EQ(db.Int("select count(*)+1 from obj_atta_data_1"), 1);
    }
  }
}

TEST_F(SchemaDbTest, PublicServerAuthenticationStartsTheLink) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_EQ(RunCheck(db), 0);
  // Without the stored setting the value is 0 and the link is not started. This is the baseline
  // for the second check, which must start it exactly once.
  EXPECT_EQ(g_dbShared.m_iAuthFromDravikServer.load(), 0);
  EXPECT_EQ(host_.public_link_starts.load(), 0);
  db.Exec("insert into sys_cfg values('AuthFromDravikServer','1')");
  ASSERT_EQ(RunCheck(db), 0);
  EXPECT_EQ(g_dbShared.m_iAuthFromDravikServer.load(), 1);
  EXPECT_EQ(host_.public_link_starts.load(), 1);
}

TEST_F(SchemaDbTest, NextAttachmentTableWhenTheCurrentIsFull) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_EQ(RunCheck(db), 0);
  // Set after the check, because the check itself sets both values.
  g_dbShared.m_iAttaDbTableMB = 1;
  g_dbShared.m_iAttaDbIdx = 3;
  db.Exec("create table obj_atta_data_3 (oid bigint primary key, dlen int not null, data longblob not null)");
  // The data is empty, but dlen says 2000000, which is more than the 1048576 bytes of 1 MB:
  // whether a table is full goes by the recorded lengths, not by the bytes stored.
  db.Exec("insert into obj_atta_data_3 values(1, 2000000, '')");
  // Moves on from table 3 to 4 and also creates table 4, so the next save finds it there.
  CalcAttaDbSaveIdx(db.db());
  EXPECT_EQ(g_dbShared.m_iAttaDbIdx.load(), 4);
  EXPECT_EQ(db.Int("select count(*)+1 from obj_atta_data_4"), 1);
}

TEST_F(SchemaDbTest, LostAttachmentRecordsAreRecoveredOnce) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_NO_FATAL_FAILURE(StageUnrepairedAttachments(db, "(21, 3, 'bbb'), (22, 4, 'cccc')"));
  ASSERT_EQ(RunCheck(db), 0);
  // 22 had data but no metadata and gets a complete record, with both lengths taken from its dlen
  // of 4; 21 is left as it was. Row 11 in table 1 has no metadata either, yet gets none here: one
  // record is added, as the log line says.
  EXPECT_EQ(db.Rows("select concat_ws('|',oid,datalen,rcvlen,rcvok,dbidx) from obj_atta_info order by oid"),
            "21|3|3|1|2\n22|4|4|1|2\n");
  // A recovered attachment is also entered in favorite_atta, under a generated name and with the
  // extension jpg.
  EXPECT_EQ(db.Int("select count(*) from favorite_atta where attaid=22 and extname='jpg' and name like 'PIC_R_%'"), 1);
  // 1 marks a repair that recovered something; 2 marks one with nothing to recover. Either way it
  // is not left at 0, the value that makes a check run the repair.
  EXPECT_EQ(db.Text("select value from sys_cfg where name='AttaRepair'"), "1");
  EXPECT_TRUE(host_.ServiceLogHas("Lost 1 attachment records have been recovered"));
}

// When the attachment metadata cannot be read, the repair cannot tell which
// data rows lack it: it adds nothing and runs again at the next start.
TEST_F(SchemaDbTest, AnUnreadableMetadataTableLeavesTheRepairForLater) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_NO_FATAL_FAILURE(StageUnrepairedAttachments(db, "(21, 3, 'bbb')"));
  // obj_atta_info becomes a view whose reads fail.
  ASSERT_TRUE(db.Exec("rename table obj_atta_info to obj_atta_info_kept"));
  ASSERT_TRUE(db.Exec("create table atta_gone (oid bigint)"));
  ASSERT_TRUE(db.Exec("create view obj_atta_info as select oid from atta_gone"));
  // The view is made first because it needs an existing table; once that table is dropped, the
  // name obj_atta_info still exists but every read of it fails.
  ASSERT_TRUE(db.Exec("drop table atta_gone"));
  // The check as a whole still succeeds; only the repair is put off, so its mark stays 0.
  ASSERT_EQ(RunCheck(db), 0);
  EXPECT_EQ(db.Int("select count(*) from favorite_atta"), 0);
  EXPECT_EQ(db.Text("select value from sys_cfg where name='AttaRepair'"), "0");
  ASSERT_TRUE(db.Exec("drop view obj_atta_info"));
  // With the real table back, the next check can see that 21 has its metadata. It adds nothing and
  // marks the repair with 2.
  ASSERT_TRUE(db.Exec("rename table obj_atta_info_kept to obj_atta_info"));
  ASSERT_EQ(RunCheck(db), 0);
  EXPECT_EQ(db.Rows("select oid from obj_atta_info"), "21\n");
  EXPECT_EQ(db.Int("select count(*) from favorite_atta"), 0);
  EXPECT_EQ(db.Text("select value from sys_cfg where name='AttaRepair'"), "2");
}

}  // namespace
