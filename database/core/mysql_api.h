// The MySQL client interface. The client library (MariaDB Connector/C,
// libmariadb.so.3) is loaded at run time, so the server starts without it
// until the user service is wanted; every database call goes through the
// process-wide table g_mysqlApi, filled once by DllLoadMemMysqlAPIs.
#pragma once

#include <mariadb/mysql.h>

#include <string>

struct MysqlApiTable {
  // connection
  decltype(&::mysql_init) mysql_init = nullptr;
  decltype(&::mysql_real_connect) mysql_real_connect = nullptr;
  decltype(&::mysql_close) mysql_close = nullptr;
  decltype(&::mysql_ping) mysql_ping = nullptr;
  decltype(&::mysql_error) mysql_error = nullptr;
  decltype(&::mysql_errno) mysql_errno = nullptr;
  // queries
  decltype(&::mysql_query) mysql_query = nullptr;
  decltype(&::mysql_store_result) mysql_store_result = nullptr;
  decltype(&::mysql_use_result) mysql_use_result = nullptr;
  decltype(&::mysql_num_rows) mysql_num_rows = nullptr;
  decltype(&::mysql_fetch_row) mysql_fetch_row = nullptr;
  decltype(&::mysql_fetch_lengths) mysql_fetch_lengths = nullptr;
  decltype(&::mysql_free_result) mysql_free_result = nullptr;
  decltype(&::mysql_insert_id) mysql_insert_id = nullptr;
  // prepared statements (blobs)
  decltype(&::mysql_stmt_init) mysql_stmt_init = nullptr;
  decltype(&::mysql_stmt_prepare) mysql_stmt_prepare = nullptr;
  decltype(&::mysql_stmt_param_count) mysql_stmt_param_count = nullptr;
  decltype(&::mysql_stmt_bind_param) mysql_stmt_bind_param = nullptr;
  decltype(&::mysql_stmt_send_long_data) mysql_stmt_send_long_data = nullptr;
  decltype(&::mysql_stmt_execute) mysql_stmt_execute = nullptr;
  decltype(&::mysql_stmt_store_result) mysql_stmt_store_result = nullptr;
  decltype(&::mysql_stmt_bind_result) mysql_stmt_bind_result = nullptr;
  decltype(&::mysql_stmt_fetch) mysql_stmt_fetch = nullptr;
  decltype(&::mysql_stmt_error) mysql_stmt_error = nullptr;
  decltype(&::mysql_stmt_close) mysql_stmt_close = nullptr;
  // Two more than the classic set: a connect time-out, so that a stop never
  // waits on an unreachable host for the system's TCP time-out, and the
  // connection id, so that a stop can end a long statement with KILL QUERY.
  decltype(&::mysql_options) mysql_options = nullptr;
  decltype(&::mysql_thread_id) mysql_thread_id = nullptr;
  // The non-blocking connect, so that a stop can cut a connect short; absent
  // from other client libraries, which then connect blocking.
  decltype(&::mysql_real_connect_start) mysql_real_connect_start = nullptr;
  decltype(&::mysql_real_connect_cont) mysql_real_connect_cont = nullptr;
  decltype(&::mysql_get_socket) mysql_get_socket = nullptr;
  decltype(&::mysql_get_timeout_value_ms) mysql_get_timeout_value_ms = nullptr;
};

// Filled by DllLoadMemMysqlAPIs; read-only afterwards.
extern MysqlApiTable g_mysqlApi;

// The library file dlopen is given; "libmariadb.so.3" unless changed (tests)
// before the first load.
void SetMysqlLibraryPath(const std::string& path);

// Loads the client library once per process and fills g_mysqlApi. A library
// that cannot be loaded logs "DllLoadMemMysqlAPIs Error, g_hModMemMysql == NULL",
// one without mysql_real_connect, mysql_init, mysql_close or mysql_error logs
// "DllLoadMemMysqlAPIs load function error."; both give false. Later calls
// give the first call's result without loading again.
bool DllLoadMemMysqlAPIs();

// The loading step itself, without the once-per-process cache: opens the
// library at path and fills table. For tests of the failure paths.
bool LoadMysqlApiFrom(const std::string& path, MysqlApiTable* table, void** handle);
