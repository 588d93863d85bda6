// The throwaway MariaDB of scripts/test for the db-labelled tests: each test
// gets its own database, dropped when the test ends. Without the server's
// environment (DRAVIK_TEST_DB_*) a test fails with a clear message instead
// of passing silently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/core/db_manager.h"

// Loads the client library (once); false with a test failure when it cannot.
bool LoadTestMysqlApi();

// The server scripts/testdb started; false with a test failure when unset.
bool TestDbServerLogin(DbLoginSettings* login);

class TestDatabase {
 public:
  // Creates a database with a fresh name and the given character set.
  explicit TestDatabase(const char* charset = "utf8mb4");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool ok() const { return db_ != nullptr; }
  const std::string& name() const { return login_.dbname; }
  // Login settings that reach this database.
  const DbLoginSettings& login() const { return login_; }
  // A connection of the test's own to the database (utf8mb4 or latin1 names).
  MYSQL* db() const { return db_; }

  bool Exec(const std::string& sql);
  int64_t Int(const std::string& sql);
  std::string Text(const std::string& sql);
  // The first column of every row, each followed by '\n' (select
  // concat_ws('|', ...) for several columns).
  std::string Rows(const std::string& sql);
  // Number of tables in the database.
  int64_t TableCount();
  // The server id of a connection whose statement starts with prefix and
  // waits for a table lock in this database; 0 when none waits.
  int64_t WaitingForLock(const std::string& prefix);

 private:
  DbLoginSettings login_;
  MYSQL* db_ = nullptr;
};

// Rows of a test database locked by a transaction on a connection of its
// own, until this ends: locking_select names them and the kind of lock
// ("... for update" or "... lock in share mode").
class RowLock {
 public:
  RowLock(const TestDatabase& db, const std::string& locking_select);
  ~RowLock();
  RowLock(const RowLock&) = delete;
  RowLock& operator=(const RowLock&) = delete;
  bool ok() const { return locked_; }

 private:
  MYSQL* db_ = nullptr;
  bool locked_ = false;
};

// bytes as an SQL blob literal (x'..', or '' when empty).
std::string SqlBlobLiteral(const std::vector<uint8_t>& bytes);

// A plain connection with the given login (dbname may be empty); null on failure.
MYSQL* OpenTestConnection(const DbLoginSettings& login);

// A table of a test database locked for writing by a connection of its
// own, until this ends (also when an assertion ends the test early, so
// that the database can still be dropped).
class TableWriteLock {
 public:
  TableWriteLock(const TestDatabase& db, const std::string& table);
  ~TableWriteLock() { Release(); }
  TableWriteLock(const TableWriteLock&) = delete;
  TableWriteLock& operator=(const TableWriteLock&) = delete;
  bool ok() const { return locked_; }
  void Release();

 private:
  MYSQL* db_ = nullptr;
  bool locked_ = false;
};
