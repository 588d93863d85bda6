/*
 * Loading the client library fills one table of function pointers once for the process; a failed
 * load leaves a null handle when nothing could be opened, but a set one when the library opened
 * without the needed functions.
 */
#include "database/core/mysql_api.h"

#include <gtest/gtest.h>

namespace {

TEST(MysqlApi, LoadsTheClientLibraryOnce) {
  ASSERT_TRUE(DllLoadMemMysqlAPIs());
  auto init = g_mysqlApi.mysql_init;
  EXPECT_NE(g_mysqlApi.mysql_stmt_send_long_data, nullptr);
  EXPECT_NE(g_mysqlApi.mysql_thread_id, nullptr);
  SetMysqlLibraryPath("/nonexistent/libnothing.so");
  EXPECT_TRUE(DllLoadMemMysqlAPIs());  // the first result stands
  EXPECT_EQ(g_mysqlApi.mysql_init, init);
}

TEST(MysqlApi, FailurePaths) {
  MysqlApiTable table;
  void* handle = nullptr;
  EXPECT_FALSE(LoadMysqlApiFrom("/nonexistent/libmariadb.so.3", &table, &handle));
  EXPECT_EQ(handle, nullptr);
  // A library that loads but lacks the client's entry points.
  EXPECT_FALSE(LoadMysqlApiFrom("libz.so.1", &table, &handle));
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(table.mysql_init, nullptr);
}

}  // namespace
