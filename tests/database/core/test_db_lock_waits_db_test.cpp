// The db tests find a worker stopped inside a statement by asking the shared
// MariaDB which connections wait for a lock. Tests run side by side on that
// server, each in a database of its own, and run the same statements on
// tables of the same names: a wait in another test's database is not one of
// this test's.
#include <gtest/gtest.h>

#include <thread>

#include "database/core/db_query.h"
#include "tests/support/database/test_db.h"
#include "tests/support/processes/wait_for.h"

namespace {

TEST(TestDbLockWaitsTest, AWaitInAnotherDatabaseIsNotThisOnes) {
  ASSERT_TRUE(LoadTestMysqlApi());
  TestDatabase mine;
  TestDatabase other;
  ASSERT_TRUE(mine.ok() && other.ok());
  for (TestDatabase* db : {&mine, &other}) ASSERT_TRUE(db->Exec("create table obj_atta(oid bigint primary key)"));

  MYSQL* reader = OpenTestConnection(other.login());
  ASSERT_NE(reader, nullptr);
  TableWriteLock lock(other, "obj_atta");
  ASSERT_TRUE(lock.ok());
  std::thread count([reader] { DoAndGetSqlInt(reader, "select count(*) from obj_atta"); });

  EXPECT_TRUE(WaitFor([&] { return other.WaitingForLock("select count(*) from obj_atta") != 0; }, 60000));
  EXPECT_EQ(mine.WaitingForLock("select count(*) from obj_atta"), 0);

  lock.Release();
  count.join();
  g_mysqlApi.mysql_close(reader);
}

}  // namespace
