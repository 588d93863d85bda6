/*
 * Builds and runs the SQL for per-user rows on a connection the caller passes in, keeping no state
 * between calls. Numbers and texts go into each statement through the Append helpers, and results
 * come back as a return value or through an out parameter. The detail record makes a round trip:
 * it is encoded to base64 text when written, and checked for length and decoded when read.
 */
#include "database/commands/db_user_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {
// A stored detail text longer than this is not a record.
constexpr size_t kMaxDetailText = 250;
}  // namespace

bool GetOneUserDetail(MYSQL* db, int32_t user_id, UserDetailRec* out, bool* failed) {
  out->fill(0);
  StoreI32(out->data(), user_id);
  if (failed != nullptr) *failed = false;
  std::string sql = "select detail from user_detail where id=";
  AppendSqlInt(sql, user_id);
  std::string text;
  // The error number is read before anything else uses the connection, because a later call would
  // replace it. A null db counts as failed without being asked.
  if (!DoAndGetSqlString(db, sql, &text)) {
    // No row and a failed query (logged) look alike here; the error tells.
    if (failed != nullptr) *failed = db == nullptr || g_mysqlApi.mysql_errno(db) != 0;
    return false;
  }
  // 184 bytes make 246 base64 characters without padding, or 248 with it, so a whole record passes
  // this limit.
  if (text.empty() || text.size() > kMaxDetailText) return false;
  std::vector<uint8_t> bytes;
  Base64DecodeLoose(text.c_str(), bytes);
  if (bytes.size() != kUserDetailSize) return false;
  memcpy(out->data(), bytes.data(), kUserDetailSize);
  // The stored bytes carry an id of their own in the first four; the id asked for replaces it.
  StoreI32(out->data(), user_id);
  return true;
}

// One statement inserts or updates, so no earlier read is needed. The record's leading id is
// stored as given; only user_id picks the row.
bool SetUserDetail(MYSQL* db, int32_t user_id, const UserDetailRec& rec) {
  std::string text;
  Base64UrlEncode(rec.data(), static_cast<int>(rec.size()), text);
  std::string sql = "insert into user_detail(id,detail,comment) values (";
  AppendSqlInt(sql, user_id);
  sql += ",";
  AppendSqlText(sql, text);
  sql += ",'') ON DUPLICATE KEY UPDATE detail=";
  AppendSqlText(sql, text);
  return RunSql(db, sql);
}

bool GetUserStaSetInfo(MYSQL* db, int64_t user_id, UserStaSet* out) {
  *out = {};
  std::string sql =
      "select llgetday,llgetinterval,llsaveday,llshowflag,llshowtrack,llstatus from user_sta_set where id=";
  AppendSqlInt(sql, user_id);
  const MysqlApiTable& api = g_mysqlApi;
  MYSQL_RES* res = nullptr;
  if (db == nullptr || api.mysql_query(db, sql.c_str()) != 0 || (res = api.mysql_store_result(db)) == nullptr) {
    PrintLog(0x20, "DsDbManager::GetUserStaSetInfo,strSql=[%s],%s", sql.c_str(), SqlError(db));
    return false;
  }
  MYSQL_ROW row = api.mysql_fetch_row(res);
  if (row != nullptr) {
    out->llgetday = ParseIntText(RowText(row, 0));
    out->llgetinterval = ParseIntText(RowText(row, 1));
    out->llsaveday = ParseIntText(RowText(row, 2));
    out->llshowflag = ParseIntText(RowText(row, 3));
    out->llshowtrack = ParseIntText(RowText(row, 4));
    out->llstatus = ParseIntText(RowText(row, 5));
  }
  // The row's texts live inside the result, so it is freed only after they are parsed; afterwards
  // row is only compared with null.
  api.mysql_free_result(res);
  return row != nullptr;
}

int64_t GetUserDevId(MYSQL* db, int64_t user_id) {
  std::string sql = "select devid from user_dev_bind where uid=";
  AppendSqlInt(sql, user_id);
  return DoAndGetSqlInt(db, sql);
}

bool AddUserGpsEvent(MYSQL* db, int64_t user_id, int64_t device_id, const GpsEventFields& f, const std::string& info,
                     uint32_t now) {
  // The values below must keep the order of this column list: now fills ctime, while the event's
  // own time fills lltime.
  std::string sql = "insert into user_gps_event(userid,macid,ctime,event,lltime,lng,lat,alt,isgcj02,speed,info) values(";
  AppendSqlInt(sql, user_id);
  sql += ",";
  AppendSqlInt(sql, device_id);
  sql += ",";
  AppendSqlUint(sql, now);
  sql += ",";
  AppendSqlInt(sql, f.event);
  sql += ",";
  AppendSqlUint(sql, f.time);
  sql += ",";
  // A refused coordinate ends the call before any statement has run, so no partial row is left.
  if (!AppendSqlDouble(sql, f.lng)) return false;
  sql += ",";
  if (!AppendSqlDouble(sql, f.lat)) return false;
  sql += ",";
  AppendSqlInt(sql, f.alt);
  sql += ",";
  AppendSqlInt(sql, f.gcj02);
  sql += ",";
  AppendSqlInt(sql, f.speed);
  sql += ",";
  AppendSqlText(sql, info);
  sql += ")";
  return RunSql(db, sql);
}
