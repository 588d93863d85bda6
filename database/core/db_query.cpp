/*
 * Runs SQL on a connection the caller owns and turns the outcome into values, byte buffers or
 * status codes, calling the MySQL client through g_mysqlApi. Text queries take one of two paths:
 * the one-value readers stream through FirstRow, while the row readers go through ForEachRowBytes,
 * which buffers the whole result first. Blobs travel in prepared statements, bound whole when
 * small and sent in pieces when large. A connection carries one pending result at a time, so each
 * path consumes or frees its result before returning.
 */
#include "database/core/db_query.h"

#include <cstdlib>
#include <cstring>

#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Runs sql and reads the first row with mysql_use_result; the callback sees
// the row (or null) and the column count. -1 when the query fails, 0 when no
// row came back, 1 when one did.
template <typename OnRow>
int FirstRow(MYSQL* db, const std::string& sql, OnRow&& on_row) {
  const MysqlApiTable& api = g_mysqlApi;
  if (db == nullptr || api.mysql_query(db, sql.c_str()) != 0) return -1;
  MYSQL_RES* res = api.mysql_use_result(db);
  // Null also comes back for a statement that yields no result set, so an update passed here
  // counts as failed although it ran.
  if (res == nullptr) return -1;
  MYSQL_ROW row = api.mysql_fetch_row(res);
  int found = 0;
  if (row != nullptr) {
    found = 1;
    // The result is still streaming at this point, so the callback must copy what it needs and
    // must not run another query on db.
    on_row(row);
    // Drain the rest so the connection is ready for the next statement.
    while (api.mysql_fetch_row(res) != nullptr) {
    }
  }
  api.mysql_free_result(res);
  return found;
}

// Closes a prepared statement when it leaves scope.
struct StmtCloser {
  void operator()(MYSQL_STMT* stmt) const { g_mysqlApi.mysql_stmt_close(stmt); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

MYSQL_BIND BlobParam(const void* data, unsigned long length) {
  MYSQL_BIND bind;
  memset(&bind, 0, sizeof bind);
  bind.buffer_type = MYSQL_TYPE_BLOB;
  bind.buffer = const_cast<void*>(data);
  bind.buffer_length = length;
  return bind;
}

// Prepares sql with exactly count parameters; logs under prefix on failure.
StmtPtr PrepareParams(MYSQL* db, const std::string& sql, unsigned long count, const char* prefix) {
  const MysqlApiTable& api = g_mysqlApi;
  StmtPtr stmt(db != nullptr ? api.mysql_stmt_init(db) : nullptr);
  // A null db takes this branch too, which keeps mysql_stmt_error from being called without a
  // statement.
  if (!stmt) {
    PrintLog(1, "%smysql_stmt_init(), out of memory", prefix);
    return nullptr;
  }
  if (api.mysql_stmt_prepare(stmt.get(), sql.c_str(), sql.size()) != 0) {
    PrintLog(1, "%smysql_stmt_prepare() failed ,%s", prefix, api.mysql_stmt_error(stmt.get()));
    return nullptr;
  }
  const unsigned long found = api.mysql_stmt_param_count(stmt.get());
  // mysql_stmt_bind_param takes no array size and reads one MYSQL_BIND per "?" in the statement.
  // With two markers and one bind it would read past the array, so a mismatch ends here.
  if (found != count) {
    PrintLog(1, "%sparam_count != %lu,%d", prefix, count, static_cast<int>(found));
    return nullptr;
  }
  return stmt;
}

}  // namespace

int ForEachRowBytes(MYSQL* db, const std::string& sql,
                    const std::function<void(MYSQL_ROW row, const unsigned long* lengths)>& on_row) {
  const MysqlApiTable& api = g_mysqlApi;
  if (db == nullptr || api.mysql_query(db, sql.c_str()) != 0) return -1;
  // Buffering the full result on the client leaves the connection free, which is what lets on_row
  // issue queries of its own.
  MYSQL_RES* res = api.mysql_store_result(db);
  if (res == nullptr) return -1;
  int count = 0;
  while (MYSQL_ROW row = api.mysql_fetch_row(res)) {
    // The lengths belong to the row fetched last, so they are asked for after each fetch and hold
    // only during this call.
    on_row(row, api.mysql_fetch_lengths(res));
    ++count;
  }
  api.mysql_free_result(res);
  return count;
}

bool ReadSqlIds(MYSQL* db, const std::string& sql, std::vector<int64_t>* out) {
  return ForEachRow(db, sql, [&](MYSQL_ROW row) { out->push_back(ParseInt64Text(RowText(row, 0))); }) >= 0;
}

bool ReadBlob(MYSQL* db, const std::string& sql, std::vector<uint8_t>* out) {
  out->clear();
  return ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
           // The copy ends at the reported length, not at a terminator, so zero bytes inside the
           // value survive.
           if (out->empty() && row[0] != nullptr && lengths != nullptr) out->assign(row[0], row[0] + lengths[0]);
         }) >= 0;
}

int ForEachRow(MYSQL* db, const std::string& sql, const std::function<void(MYSQL_ROW row)>& on_row) {
  return ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long*) { on_row(row); });
}

const char* SqlError(MYSQL* db) { return db != nullptr ? g_mysqlApi.mysql_error(db) : ""; }

bool RunSql(MYSQL* db, const std::string& sql) {
  if (db == nullptr || g_mysqlApi.mysql_query(db, sql.c_str()) != 0) return false;
  // A statement that returns rows (none of ours should) must not leave them pending.
  MYSQL_RES* res = g_mysqlApi.mysql_store_result(db);
  // Null is the normal case here: a statement such as an insert has no result set to free.
  if (res != nullptr) g_mysqlApi.mysql_free_result(res);
  return true;
}

int64_t RunSqlCount(MYSQL* db, const std::string& sql) {
  if (!RunSql(db, sql)) return -1;
  // row_count() describes the previous statement on the same connection, so nothing may run on db
  // between the two calls.
  return DoAndGetSqlInt(db, "select row_count()");
}

int64_t DoAndGetSqlInt(MYSQL* db, const std::string& sql) {
  int64_t value = 0;
  int found = FirstRow(db, sql, [&](MYSQL_ROW row) {
    if (row[0] != nullptr) value = strtoll(row[0], nullptr, 10);
  });
  // A stored -1 reads the same as a failed query, so this suits counts and ids that cannot be
  // negative.
  return found < 0 ? -1 : value;
}

bool DoAndGetSqlString(MYSQL* db, const std::string& sql, std::string* out) {
  out->clear();
  int found = FirstRow(db, sql, [&](MYSQL_ROW row) {
    // Assigned as a C string, so the text stops at the first zero byte; ReadBlob is the way to
    // read binary columns.
    if (row[0] != nullptr) *out = row[0];
  });
  if (found < 0) {
    PrintLog(1, "DoAndGetSqlString,err=%s", SqlError(db));
    return false;
  }
  // False covers both a failed query and an empty result; only the failure is logged.
  return found == 1;
}

bool DoAndGetSqlTowValue2(MYSQL* db, const std::string& sql, int32_t* first, int64_t* second) {
  *first = 0;
  if (second != nullptr) *second = 0;
  int found = FirstRow(db, sql, [&](MYSQL_ROW row) {
    if (row[0] != nullptr) *first = static_cast<int32_t>(strtoll(row[0], nullptr, 10));
    // Passing second obliges sql to select at least two columns, because row[1] is read without
    // checking the column count.
    if (second != nullptr && row[1] != nullptr) *second = strtoll(row[1], nullptr, 10);
  });
  if (found < 0) {
    PrintLog(1, "DoAndGetSqlTowValue2,err=%s", SqlError(db));
    return false;
  }
  return found == 1;
}

int SaveBlobOpt(MYSQL* db, const std::string& sql, const void* data, uint64_t length) {
  if (length > kBlobOnePieceMax) return -1;
  const std::span<const uint8_t> blob(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  return SaveBlobsOpt(db, sql, std::span<const std::span<const uint8_t>>(&blob, 1), "CDbSrv::SaveBlobOpt,");
}

int SaveBlobsOpt(MYSQL* db, const std::string& sql, std::span<const std::span<const uint8_t>> blobs,
                 const char* prefix) {
  const MysqlApiTable& api = g_mysqlApi;
  uint64_t total = 0;
  for (const auto& blob : blobs) {
    if (blob.size() > kBlobOnePieceMax) return -1;
    total += blob.size();
  }
  // The cap applies to the sum as well: two blobs of 600000 bytes each pass the loop, but their
  // 1200000 together are refused. These refusals write no log line.
  if (blobs.empty() || total > kBlobOnePieceMax) return -1;
  StmtPtr stmt = PrepareParams(db, sql, blobs.size(), prefix);
  if (!stmt) return -1;
  std::vector<MYSQL_BIND> binds;
  binds.reserve(blobs.size());
  // Each bind points at the caller's bytes without copying them, so the blobs must stay alive
  // until the execute below returns.
  for (const auto& blob : blobs) binds.push_back(BlobParam(blob.data(), static_cast<unsigned long>(blob.size())));
  if (api.mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) {
    PrintLog(1, "%smysql_stmt_bind_param err,%s", prefix, api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  if (api.mysql_stmt_execute(stmt.get()) != 0) {
    PrintLog(1, "%smysql_stmt_execute err,%s", prefix, api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  return 0;
}

int __SaveBlobOpt(MYSQL* db, const std::string& sql, const void* data, uint64_t length) {
  if (length <= kBlobOnePieceMax) return SaveBlobOpt(db, sql, data, length);
  const MysqlApiTable& api = g_mysqlApi;
  const char* prefix = "__SaveBlobOpt,";
  // Only what the pieces can carry is ever stored; a longer blob is refused
  // rather than stored cut.
  if (length > kBlobPieceBytes * kBlobMaxPieces || static_cast<int64_t>(length) > kMaxBlobBytes) {
    PrintLog(1, "__SaveBlobOpt,err,len=%llu", static_cast<unsigned long long>(length));
    return -1;
  }
  StmtPtr stmt = PrepareParams(db, sql, 1, prefix);
  if (!stmt) return -1;
  // The parameter is bound without data; its type must be set before mysql_stmt_send_long_data
  // supplies the content.
  MYSQL_BIND bind = BlobParam(nullptr, 0);
  if (api.mysql_stmt_bind_param(stmt.get(), &bind) != 0) {
    PrintLog(1, "%smysql_stmt_bind_param err,%s", prefix, api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  const auto* bytes = static_cast<const char*>(data);
  uint64_t sent = 0;
  // The server appends the pieces in the order sent. For 2000000 bytes they are 819200, 819200 and
  // 361600. A failure on the way returns before the execute, so no part of the blob is stored.
  for (int piece = 0; sent < length && piece < kBlobMaxPieces; ++piece) {
    uint64_t n = std::min<uint64_t>(kBlobPieceBytes, length - sent);
    if (api.mysql_stmt_send_long_data(stmt.get(), 0, bytes + sent, static_cast<unsigned long>(n)) != 0) {
      PrintLog(1, "__SaveBlobOpt,mysql_stmt_send_long_data err,%s", api.mysql_stmt_error(stmt.get()));
      return -1;
    }
    sent += n;
  }
  if (api.mysql_stmt_execute(stmt.get()) != 0) {
    PrintLog(1, "%smysql_stmt_execute err,%s", prefix, api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  return 0;
}

int __GetBlobData(MYSQL* db, const std::string& sql, DmBlob* out, int64_t blob_length) {
  const MysqlApiTable& api = g_mysqlApi;
  // Releases a blob left from an earlier call, so each failure below leaves out empty.
  out->reset();
  if (blob_length < 1 || blob_length > kMaxBlobBytes) {
    PrintLog(1, "__GetBlobData err,nBlobLen=%lld", static_cast<long long>(blob_length));
    return -1;
  }
  StmtPtr stmt(db != nullptr ? api.mysql_stmt_init(db) : nullptr);
  if (!stmt) {
    PrintLog(1, "__GetBlobData,mysql_stmt_init(), out of memory");
    return -1;
  }
  if (api.mysql_stmt_prepare(stmt.get(), sql.c_str(), sql.size()) != 0) {
    PrintLog(1, "__GetBlobData,mysql_stmt_prepare() failed ,%s", api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  if (api.mysql_stmt_execute(stmt.get()) != 0) {
    PrintLog(1, "__GetBlobData,mysql_stmt_execute err,%s", api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  if (api.mysql_stmt_store_result(stmt.get()) != 0) {
    PrintLog(1, "__GetBlobData,mysql_stmt_store_result() failed ,%s", api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  // The bind below covers blob_length bytes only, so the 64 extra ones stay zero: for a length of
  // 100, 164 are allocated and at most 100 filled.
  DmBlob buffer(static_cast<uint8_t*>(DmMallocZero(static_cast<uint64_t>(blob_length) + 64)));
  if (!buffer) {
    PrintLog(1, "__GetBlobData,DmMalloc failed,%d", static_cast<int>(blob_length));
    return -1;
  }
  unsigned long got_length = 0;
  MYSQL_BIND bind = BlobParam(buffer.get(), static_cast<unsigned long>(blob_length));
  bind.length = &got_length;
  if (api.mysql_stmt_bind_result(stmt.get(), &bind) != 0) {
    PrintLog(1, "__GetBlobData,mysql_stmt_bind_param err,%s", api.mysql_stmt_error(stmt.get()));
    return -1;
  }
  int rc = api.mysql_stmt_fetch(stmt.get());
  // A column longer than blob_length counts as success, cut to that length. A query without a row
  // gives MYSQL_NO_DATA and so -1, with no log line.
  if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return -1;
  *out = std::move(buffer);
  return 0;
}
