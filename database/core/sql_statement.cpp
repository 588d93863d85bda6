/*
 * Wraps one MySQL prepared statement for repeated runs. The constructor prepares it and counts its
 * marks, Int, Text and Blob queue values in mark order, and Run binds and executes them. The queue
 * is emptied by each Run, so every run needs its full set of values. g_mysqlApi must be loaded
 * before an object is made on a connection.
 */
#include "database/core/sql_statement.h"

#include <cstring>

#include "database/core/db_query.h"
#include "foundation/sys/debug_log.h"

PreparedSql::PreparedSql(MYSQL* db, const std::string& sql) {
  const MysqlApiTable& api = g_mysqlApi;
  MYSQL_STMT* stmt = db != nullptr ? api.mysql_stmt_init(db) : nullptr;
  if (stmt == nullptr) {
    PrintLog(1, "PreparedSql,mysql_stmt_init(), out of memory");
    return;
  }
  // The error text belongs to the statement, so it is logged before the close. stmt_ stays null,
  // which makes ok() and Run give false.
  if (api.mysql_stmt_prepare(stmt, sql.c_str(), sql.size()) != 0) {
    PrintLog(1, "PreparedSql,mysql_stmt_prepare() failed ,%s", api.mysql_stmt_error(stmt));
    api.mysql_stmt_close(stmt);
    return;
  }
  stmt_ = stmt;
  marks_ = api.mysql_stmt_param_count(stmt);
  params_.reserve(marks_);
}

PreparedSql::~PreparedSql() {
  if (stmt_ != nullptr) g_mysqlApi.mysql_stmt_close(stmt_);
}

PreparedSql& PreparedSql::Int(int64_t value) {
  params_.push_back({MYSQL_TYPE_LONGLONG, value, nullptr, 0});
  return *this;
}

PreparedSql& PreparedSql::Text(std::string_view value) {
  params_.push_back({MYSQL_TYPE_STRING, 0, value.data(), static_cast<unsigned long>(value.size())});
  return *this;
}

PreparedSql& PreparedSql::Blob(const void* data, size_t length) {
  // Longer blobs would need pieces; none of the callers sends one here.
  if (length > kBlobOnePieceMax) {
    // The null type is only a marker: it keeps the count of values right, and Run refuses the
    // whole run when it meets it.
    params_.push_back({MYSQL_TYPE_NULL, 0, nullptr, 0});
  } else {
    params_.push_back({MYSQL_TYPE_BLOB, 0, data, static_cast<unsigned long>(length)});
  }
  return *this;
}

bool PreparedSql::Run() {
  const MysqlApiTable& api = g_mysqlApi;
  std::vector<Param> params;
  // Taking the values out first means that every return below, early ones included, leaves the
  // queue empty for the next run. The swap also takes the reserved space away, hence the new
  // reserve.
  params.swap(params_);
  params_.reserve(marks_);
  if (stmt_ == nullptr || params.size() != marks_) return false;
  static const char kEmpty = 0;  // an empty text or blob still needs a buffer
  std::vector<MYSQL_BIND> binds(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    Param& p = params[i];
    MYSQL_BIND& b = binds[i];
    memset(&b, 0, sizeof b);
    if (p.kind == MYSQL_TYPE_NULL) return false;  // a blob past the limit
    b.buffer_type = static_cast<enum_field_types>(p.kind);
    if (p.kind == MYSQL_TYPE_LONGLONG) {
      // The bind points into params, which must therefore neither grow nor go away before the
      // execute.
      b.buffer = &p.number;
    } else {
      // The client library takes a non-const buffer, though it only reads parameters.
      b.buffer = const_cast<void*>(p.length > 0 ? p.bytes : &kEmpty);
      b.buffer_length = p.length;
    }
  }
  if (api.mysql_stmt_bind_param(stmt_, binds.data()) != 0) {
    PrintLog(1, "PreparedSql,mysql_stmt_bind_param err,%s", api.mysql_stmt_error(stmt_));
    return false;
  }
  if (api.mysql_stmt_execute(stmt_) != 0) {
    PrintLog(1, "PreparedSql,mysql_stmt_execute err,%s", api.mysql_stmt_error(stmt_));
    return false;
  }
  return true;
}
