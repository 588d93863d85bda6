/*
 * Translates between MySQL rows and the fixed-layout byte records and structs the callers work
 * with. Detail records pass through base64 text in both directions. Settings rows go through one
 * converter, StaSetFromRow, which serves both the plain listing and the combined report query;
 * GetUserStaSetInfo then unpacks its bytes into named fields. Nothing is kept between calls, and
 * each reader with an out parameter resets it before querying, so a false return never leaves
 * values of an earlier call behind.
 */
#include "database/commands/users/records.h"

#include <cstdlib>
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

// Three outcomes return false: no text, a failed query, and text that is not a record. Only the
// failed query sets *failed, so a caller about to write the record back can tell "nothing stored"
// from "could not read".
bool GetOneUserDetail(MYSQL* db, int32_t user_id, UserDetailRec* out, bool* failed) {
  out->fill(0);
  StoreI32(out->data(), user_id);
  if (failed != nullptr) *failed = false;
  std::string sql = "select detail from user_detail where id=";
  AppendSqlInt(sql, user_id);
  std::string text;
  // The null test comes first because mysql_errno needs a handle.
  if (!DoAndGetSqlString(db, sql, &text)) {
    // No row and a failed query (logged) look alike here; the error tells.
    if (failed != nullptr) *failed = db == nullptr || g_mysqlApi.mysql_errno(db) != 0;
    return false;
  }
  // 184 bytes make 246 base64 characters without padding and 248 with it, so a valid record fits
  // the limit of 250.
  if (text.empty() || text.size() > kMaxDetailText) return false;
  std::vector<uint8_t> bytes;
  Base64DecodeLoose(text.c_str(), bytes);
  if (bytes.size() != kUserDetailSize) return false;
  memcpy(out->data(), bytes.data(), kUserDetailSize);
  // The copy has just overwritten the id set at the start; the id asked for wins over whatever the
  // stored text carries.
  StoreI32(out->data(), user_id);
  return true;
}

bool SetUserDetail(MYSQL* db, int32_t user_id, const UserDetailRec& rec) {
  std::string text;
  Base64UrlEncode(rec.data(), static_cast<int>(rec.size()), text);
  // The empty comment applies only to a new row, as the update part names detail alone.
  std::string sql = "insert into user_detail(id,detail,comment) values (";
  AppendSqlInt(sql, user_id);
  sql += ",";
  AppendSqlText(sql, text);
  sql += ",'') ON DUPLICATE KEY UPDATE detail=";
  AppendSqlText(sql, text);
  return RunSql(db, sql);
}

namespace {

// StaSetFromRow reads these columns by position, so a change of order or number must be made there
// and in kStaSetColumnCount too. The text stops before "from" so that a query can append columns
// of its own.
constexpr const char* kStaSetColumns =
    "select id,llgetday,llgetinterval,llsaveday,llshowflag,llshowtrack,llcircle,llline,lllinealpha,llshownick,"
    "llstatus,llline1,llline2,llline3,llline4";
constexpr int kStaSetColumnCount = 15;

// One row of kStaSetColumns. Signed columns may hold negative values;
// unsigned ones are decimal text of at most 10 digits.
UserStaSetRec StaSetFromRow(MYSQL_ROW row) {
  // A NULL column reads as 0. Values stored into one byte keep their low eight bits, so -1 becomes
  // 255.
  auto num = [](MYSQL_ROW r, int i) { return r[i] != nullptr ? strtoll(r[i], nullptr, 10) : 0LL; };
  auto unum = [](MYSQL_ROW r, int i) { return static_cast<uint32_t>(ParseIntText(RowText(r, i))); };
  UserStaSetRec rec{};
  uint8_t* p = rec.data();
  StoreI32(p, static_cast<int32_t>(num(row, 0)));
  p[kStaSetGetDay] = static_cast<uint8_t>(num(row, 1));
  StoreI32(p + kStaSetInterval, static_cast<int32_t>(num(row, 2)));
  StoreI32(p + kStaSetSaveDay, static_cast<int32_t>(num(row, 3)));
  p[kStaSetShow] = static_cast<uint8_t>(num(row, 4));
  StoreI32(p + kStaSetShowTrack, static_cast<int32_t>(num(row, 5)));
  StoreU32(p + 32, unum(row, 6));
  StoreU32(p + 28, unum(row, 7));
  // One column feeds two places: the low byte goes to offset 36, the next byte to offset 68, and
  // higher bits are dropped. For 4660 (0x1234) that is 52 and 18.
  const uint32_t alpha = unum(row, 8);
  StoreU32(p + 36, alpha & 0xff);
  p[68] = static_cast<uint8_t>(alpha >> 8);
  p[6] = static_cast<uint8_t>(num(row, 9));
  p[kStaSetStatus] = static_cast<uint8_t>(num(row, 10));
  for (int i = 0; i < 4; ++i) StoreU32(p + 52 + 4 * i, unum(row, 11 + i));
  return rec;
}

}  // namespace

int GetUserStaSetRecs(MYSQL* db, int64_t user, std::vector<UserStaSetRec>* out) {
  out->clear();
  std::string sql = std::string(kStaSetColumns) + " from user_sta_set";
  // A user of 0 or below leaves the condition out and so selects everybody's rows.
  if (user > 0) {
    sql += " where id=";
    AppendSqlInt(sql, user);
  }
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) { out->push_back(StaSetFromRow(row)); });
  if (n < 0) PrintLog(0x20, "DsDbManager::GetUserStaSetInfo,strSql=[%s],%s", sql.c_str(), SqlError(db));
  return n;
}

bool GetStaReportState(MYSQL* db, int64_t user, StaReportState* out) {
  *out = {};
  const std::string id = std::to_string(user);
  // One round trip instead of three: every report reads all of them.
  const std::string sql = std::string(kStaSetColumns) + ",(select max(lltime) from user_sta where id=" + id +
                          "),(select devid from user_dev_bind where uid=" + id +
                          " limit 1) from user_sta_set where id=" + id;
  // The two subqueries follow the settings columns, so they arrive at indexes 15 and 16. Both are
  // NULL when nothing matches, which reads as 0.
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    out->settings = StaSetFromRow(row);
    out->newest = row[kStaSetColumnCount] != nullptr ? strtoll(row[kStaSetColumnCount], nullptr, 10) : 0;
    out->device = row[kStaSetColumnCount + 1] != nullptr ? strtoll(row[kStaSetColumnCount + 1], nullptr, 10) : 0;
  });
  if (n < 0) PrintLog(0x20, "DsDbManager::GetUserStaSetInfo,strSql=[%s],%s", sql.c_str(), SqlError(db));
  out->has_settings = n > 0;
  return out->has_settings;
}

bool GetUserStaSetInfo(MYSQL* db, int64_t user_id, UserStaSet* out) {
  *out = {};
  std::vector<UserStaSetRec> recs;
  // The id test must stay: an id of 0 would fetch all rows, and recs[0] would be some other user's
  // settings. The count test covers both no row and -1, and makes recs[0] valid.
  if (user_id <= 0 || GetUserStaSetRecs(db, user_id, &recs) <= 0) return false;
  const uint8_t* p = recs[0].data();
  out->llgetday = p[kStaSetGetDay];
  out->llgetinterval = LoadI32(p + kStaSetInterval);
  out->llsaveday = LoadI32(p + kStaSetSaveDay);
  out->llshowflag = p[kStaSetShow];
  out->llshowtrack = LoadI32(p + kStaSetShowTrack);
  out->llstatus = p[kStaSetStatus];
  return true;
}

int64_t GetUserDevId(MYSQL* db, int64_t user_id) {
  std::string sql = "select devid from user_dev_bind where uid=";
  AppendSqlInt(sql, user_id);
  return DoAndGetSqlInt(db, sql);
}

bool AddUserGpsEvent(MYSQL* db, int64_t user_id, int64_t device_id, const GpsEventFields& f, const std::string& info,
                     uint32_t now) {
  // The values below are appended in exactly this column order; ctime takes now, lltime the
  // position's own time.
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
  // A coordinate that cannot be written as SQL ends the call before any query runs, so false does
  // not always mean a database error.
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
