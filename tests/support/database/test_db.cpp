/*
 * Gives database tests a private schema on a shared MariaDB server, plus connections that hold
 * locks against the code under test. The login comes from environment variables, filled from a
 * file when the host variable is unset. Creating a TestDatabase uses one connection to create the
 * schema and a second, kept in db_, for the query helpers and the final drop. RowLock and
 * TableWriteLock open sessions of their own, because the server ties locks to a session. Problems
 * while setting up are reported as gtest failures and leave ok() false, so a test should check it
 * before running queries.
 */
#include "tests/support/database/test_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include "database/core/db_query.h"
#include "database/core/sql_text.h"

bool LoadTestMysqlApi() {
  if (DllLoadMemMysqlAPIs()) return true;
  ADD_FAILURE() << "the MariaDB client library (libmariadb.so.3) cannot be loaded";
  return false;
}

namespace {

// KEY=VALUE lines of the file scripts/testdb wrote for a plain ctest run.
void LoadEnvFile() {
  const char* path = getenv("DRAVIK_TEST_DB_ENV_FILE");
  // A host already in the environment wins: the file is then not read, so settings from two
  // servers cannot mix.
  if (path == nullptr || getenv("DRAVIK_TEST_DB_HOST") != nullptr) return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them: "A=b=c" sets A to "b=c". Lines
    // without '=' are skipped. The last argument 0 keeps variables that are already set.
    size_t eq = line.find('=');
    if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 0);
  }
}

}  // namespace

bool TestDbServerLogin(DbLoginSettings* login) {
  LoadEnvFile();
  const char* host = getenv("DRAVIK_TEST_DB_HOST");
  const char* port = getenv("DRAVIK_TEST_DB_PORT");
  const char* user = getenv("DRAVIK_TEST_DB_USER");
  const char* password = getenv("DRAVIK_TEST_DB_PASSWORD");
  // Tests for missing variables, not empty ones, so an empty password is accepted.
  if (host == nullptr || port == nullptr || user == nullptr || password == nullptr) {
    ADD_FAILURE() << "no test database: DRAVIK_TEST_DB_HOST/PORT/USER/PASSWORD are not set "
                     "and the testdb/start fixture left none; run the db tests through "
                     "scripts/test or ctest -L db (which starts scripts/testdb)";
    return false;
  }
  login->host = host;
  login->port = static_cast<unsigned>(atoi(port));
  login->user = user;
  login->password = password;
  // The login names no database at this point; TestDatabase fills in its own name.
  login->dbname.clear();
  return true;
}

MYSQL* OpenTestConnection(const DbLoginSettings& login) {
  const MysqlApiTable& api = g_mysqlApi;
  MYSQL* db = api.mysql_init(nullptr);
  if (db == nullptr) return nullptr;
  if (api.mysql_real_connect(db, login.host.c_str(), login.user.c_str(), login.password.c_str(),
                             login.dbname.empty() ? nullptr : login.dbname.c_str(), login.port,
                             nullptr, 0) == nullptr) {
    // A handle from mysql_init must be closed even when the connect failed, or it leaks.
    api.mysql_close(db);
    return nullptr;
  }
  return db;
}

TestDatabase::TestDatabase(const char* charset) {
  // An early return leaves db_ null, which is what ok() reports.
  if (!LoadTestMysqlApi() || !TestDbServerLogin(&login_)) return;
  std::random_device random;
  // Tests running in parallel share the server, so the name is random, such as dvt_123456789_42.
  // It has letters, digits and underscores alone and can stand unquoted in SQL.
  login_.dbname = "dvt_" + std::to_string(random() % 1000000000u) + "_" + std::to_string(random() % 1000u);
  // The database does not exist yet, and a login that names it would be refused, so the first
  // connection goes without one.
  DbLoginSettings server = login_;
  server.dbname.clear();
  MYSQL* admin = OpenTestConnection(server);
  if (admin == nullptr) {
    ADD_FAILURE() << "cannot connect to the test database server";
    return;
  }
  std::string create = "create database " + login_.dbname + " character set " + charset;
  bool created = RunSql(admin, create);
  g_mysqlApi.mysql_close(admin);
  if (!created) {
    ADD_FAILURE() << "cannot create the test database";
    return;
  }
  db_ = OpenTestConnection(login_);
  if (db_ == nullptr) {
    ADD_FAILURE() << "cannot connect to the test database " << login_.dbname;
    return;
  }
  RunSql(db_, std::string("SET NAMES ") + (std::string(charset) == "latin1" ? "latin1" : "utf8mb4"));
}

TestDatabase::~TestDatabase() {
  if (db_ == nullptr) return;
  // The drop waits for locks other sessions hold on the tables. Lock objects must end first, which
  // declaring them after the TestDatabase ensures.
  RunSql(db_, "drop database " + login_.dbname);
  g_mysqlApi.mysql_close(db_);
}

bool TestDatabase::Exec(const std::string& sql) {
  bool ok = RunSql(db_, sql);
  if (!ok) ADD_FAILURE() << "statement failed: " << sql << ": " << SqlError(db_);
  return ok;
}

int64_t TestDatabase::Int(const std::string& sql) { return DoAndGetSqlInt(db_, sql); }

std::string TestDatabase::Text(const std::string& sql) {
  std::string out;
  DoAndGetSqlString(db_, sql, &out);
  return out;
}

std::string TestDatabase::Rows(const std::string& sql) {
  const MysqlApiTable& api = g_mysqlApi;
  if (api.mysql_query(db_, sql.c_str()) != 0) {
    ADD_FAILURE() << "query failed: " << sql << ": " << SqlError(db_);
    return {};
  }
  MYSQL_RES* res = api.mysql_store_result(db_);
  // A statement without a result set, such as an update, gives null here and an empty string to
  // the caller.
  if (res == nullptr) return {};
  std::string out;
  while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
    // A NULL column still makes a line: the rows 'a' and NULL give "a\nNULL\n".
    out += row[0] != nullptr ? row[0] : "NULL";
    out += '\n';
  }
  api.mysql_free_result(res);
  return out;
}

int64_t TestDatabase::TableCount() {
  return Int("select count(*) from information_schema.tables where table_schema='" + login_.dbname + "'");
}

int64_t TestDatabase::WaitingForLock(const std::string& prefix) {
  // Only waits count ("System lock" is a step every statement passes), and
  // only in this database: the tests running beside this one share the
  // server and run the same statements on tables of the same names.
  std::string pattern;
  AppendSqlText(pattern, prefix + "%");
  std::string database;
  AppendSqlText(database, login_.dbname);
  // The outer max turns a negative result into the 0 that stands for no waiter.
  return std::max<int64_t>(0, Int("select id from information_schema.processlist where state like 'Waiting for%lock%'"
                                  " and db=" + database + " and info like " + pattern + " limit 1"));
}

TableWriteLock::TableWriteLock(const TestDatabase& db, const std::string& table)
    : db_(OpenTestConnection(db.login())) {
  locked_ = db_ != nullptr && RunSql(db_, "LOCK TABLES " + table + " WRITE");
  if (!locked_) ADD_FAILURE() << "cannot lock " << table;
}

// Clearing db_ makes a second call do nothing, so a test may release early and the destructor can
// still call this.
void TableWriteLock::Release() {
  if (db_ == nullptr) return;
  RunSql(db_, "UNLOCK TABLES");
  g_mysqlApi.mysql_close(db_);
  db_ = nullptr;
  locked_ = false;
}

RowLock::RowLock(const TestDatabase& db, const std::string& locking_select)
    : db_(OpenTestConnection(db.login())) {
  // Row locks last as long as their transaction, so one is opened before the select. A select that
  // matches no rows counts as a failure.
  locked_ = db_ != nullptr && RunSql(db_, "start transaction") &&
            ForEachRow(db_, locking_select, [](MYSQL_ROW) {}) > 0;
  if (!locked_) ADD_FAILURE() << "cannot lock: " << locking_select;
}

RowLock::~RowLock() {
  if (db_ == nullptr) return;
  RunSql(db_, "rollback");
  g_mysqlApi.mysql_close(db_);
}

std::string SqlBlobLiteral(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "''";
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "x'";
  for (uint8_t b : bytes) {
    // High half first: the bytes 0x0a and 0xff become x'0aff'.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text + "'";
}
