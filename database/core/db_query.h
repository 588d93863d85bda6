// One-value queries and blob statements on a MySQL connection. The free
// forms take the connection; DMySql offers them on its own connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"
#include "foundation/sys/dm_alloc.h"

// A blob read from the database; freed with DmFree.
using DmBlob = std::unique_ptr<uint8_t, DmFreeDeleter>;

// Largest blob the workers store or read (the packet size they ask the
// server to accept).
constexpr int64_t kMaxBlobBytes = 0x10000000;
// Blobs up to this size go in one bound parameter...
constexpr uint64_t kBlobOnePieceMax = 1024000;
// ...longer ones in pieces of this size, at most kBlobMaxPieces of them.
constexpr uint64_t kBlobPieceBytes = 819200;
constexpr int kBlobMaxPieces = 1000;

// First column of the first row as int64; 0 for no row or NULL; -1 when the
// query fails (nothing logged).
int64_t DoAndGetSqlInt(MYSQL* db, const std::string& sql);
// True when a row came back, its first column in out (empty for NULL).
bool DoAndGetSqlString(MYSQL* db, const std::string& sql, std::string* out);
// True when a row came back: first column as int32, second (when asked) as int64.
bool DoAndGetSqlTowValue2(MYSQL* db, const std::string& sql, int32_t* first, int64_t* second);

// Runs sql, which must hold exactly one "?", with data bound as a blob. 0 or -1.
int SaveBlobOpt(MYSQL* db, const std::string& sql, const void* data, uint64_t length);
// Runs sql, which must hold one "?" per blob, with the blobs bound in order
// (together at most kBlobOnePieceMax bytes): one round trip for several
// rows. 0 or -1; failures logged under prefix.
int SaveBlobsOpt(MYSQL* db, const std::string& sql, std::span<const std::span<const uint8_t>> blobs,
                 const char* prefix);
// As SaveBlobOpt, sending more than 1024000 bytes in 819200-byte pieces.
int __SaveBlobOpt(MYSQL* db, const std::string& sql, const void* data, uint64_t length);
// Reads one blob column of known length (1 to 268435456) into a new zeroed
// buffer of blob_length + 64 bytes. 0 with *out set, or -1 with *out empty.
int __GetBlobData(MYSQL* db, const std::string& sql, DmBlob* out, int64_t blob_length);

// Column i of a fetched row as text, "" for NULL.
inline const char* RowText(MYSQL_ROW row, int i) { return row[i] != nullptr ? row[i] : ""; }

// Runs a query and hands each row to on_row (NULL columns as null); the
// row count, or -1 when the query failed (nothing logged). The whole result
// is fetched first, so on_row may run queries of its own.
int ForEachRow(MYSQL* db, const std::string& sql, const std::function<void(MYSQL_ROW row)>& on_row);
// As ForEachRow, with each column's length in bytes beside the row, for
// binary columns that may hold zero bytes.
int ForEachRowBytes(MYSQL* db, const std::string& sql,
                    const std::function<void(MYSQL_ROW row, const unsigned long* lengths)>& on_row);

// The first column of every row as ids, appended to out; false when the
// query failed.
bool ReadSqlIds(MYSQL* db, const std::string& sql, std::vector<int64_t>* out);

// The bytes of the first row's first column (empty for no row or NULL);
// false when the query failed.
bool ReadBlob(MYSQL* db, const std::string& sql, std::vector<uint8_t>* out);

// Runs a statement whose result does not matter beyond success (schema
// statements, seeds). True on success.
bool RunSql(MYSQL* db, const std::string& sql);
// Runs a statement that changes rows: how many it changed, or -1 when it
// failed.
int64_t RunSqlCount(MYSQL* db, const std::string& sql);

// One transaction on a connection: rolled back when it ends without a
// successful Commit (a failed COMMIT is rolled back too).
class SqlTransaction {
 public:
  explicit SqlTransaction(MYSQL* db) : db_(db), open_(RunSql(db, "START TRANSACTION")) {}
  ~SqlTransaction() {
    if (open_) RunSql(db_, "ROLLBACK");
  }
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  bool ok() const { return open_; }
  bool Commit() {
    if (!open_ || !RunSql(db_, "COMMIT")) return false;
    open_ = false;
    return true;
  }

 private:
  MYSQL* db_;
  bool open_;
};

// mysql_error of db, or "" when there is no connection.
const char* SqlError(MYSQL* db);

// Base of the database layer: the connection handle is its first member.
class DMySql {
 public:
  DMySql() = default;
  virtual ~DMySql() = default;
  DMySql(const DMySql&) = delete;
  DMySql& operator=(const DMySql&) = delete;

  MYSQL* db() const { return m_pMysql; }

  int64_t DoAndGetSqlInt(const std::string& sql) { return ::DoAndGetSqlInt(m_pMysql, sql); }
  bool DoAndGetSqlString(const std::string& sql, std::string* out) {
    return ::DoAndGetSqlString(m_pMysql, sql, out);
  }
  bool DoAndGetSqlTowValue2(const std::string& sql, int32_t* first, int64_t* second) {
    return ::DoAndGetSqlTowValue2(m_pMysql, sql, first, second);
  }
  int SaveBlobOpt(const std::string& sql, const void* data, uint64_t length) {
    return ::__SaveBlobOpt(m_pMysql, sql, data, length);
  }
  int GetBlobData(const std::string& sql, DmBlob* out, int64_t blob_length, MYSQL* other = nullptr) {
    return ::__GetBlobData(other != nullptr ? other : m_pMysql, sql, out, blob_length);
  }

 protected:
  MYSQL* m_pMysql = nullptr;
};
