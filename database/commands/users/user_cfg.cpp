// The users' configuration blobs.
#include "database/commands/users/user_cfg.h"

#include <string>

#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdGetAnswer = 646, kCmdSetAnswer = 648;

// Starts with a space because it is appended directly to a statement. The delete, the lookup and
// the update in SetUserCfg share it, so all three address the same row.
std::string WhereUserType(int64_t user, int32_t type) {
  std::string sql = " where uid=";
  AppendSqlInt(sql, user);
  sql += " and type=";
  AppendSqlInt(sql, type);
  return sql;
}

}  // namespace

// The request must hold at least kUserCfgHeaderSize bytes: the type at 0 and the with-data flag at
// 4 are read unconditionally. A type of 0 or below asks for all the user's entries.
std::vector<uint8_t> GetUserCfg(MYSQL* db, int64_t user, std::span<const uint8_t> request) {
  // The answer opens with the request's own header; the entries found follow it.
  std::vector<uint8_t> out(request.begin(), request.begin() + kUserCfgHeaderSize);
  const int32_t type = LoadI32(request.data());
  const bool with_data = LoadI32(request.data() + 4) != 0;
  std::string sql = "select type,mtime,md5,len";
  if (with_data) sql += ",data";
  sql += " from user_cfg where uid=";
  AppendSqlInt(sql, user);
  if (type > 0) {
    sql += " and type=";
    AppendSqlInt(sql, type);
  }
  const int n = ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    const int32_t row_type = ParseIntText(RowText(row, 0));
    const int64_t len = ParseInt64Text(RowText(row, 3));
    // Returning here skips this row only; the remaining rows are still answered.
    if (row_type == 0 || len < 0 || len > kUserCfgMaxLen) return;
    // The stored bytes must be what the length column says, or the answer
    // would carry bytes that are not there.
    if (with_data && (row[4] == nullptr || lengths == nullptr || static_cast<int64_t>(lengths[4]) != len)) return;
    // An offset rather than a pointer, since resizing may move the buffer. An entry with 100 data
    // bytes puts the next one kUserCfgHeaderSize + 100 further on. Without data the length is
    // still given, though no bytes follow the header.
    const size_t at = out.size();
    out.resize(at + kUserCfgHeaderSize, 0);
    StoreI32(out.data() + at, row_type);
    StoreU32(out.data() + at + 4, static_cast<uint32_t>(ParseInt64Text(RowText(row, 1))));
    StoreU32(out.data() + at + 8, static_cast<uint32_t>(ParseInt64Text(RowText(row, 2))));
    StoreI32(out.data() + at + 12, static_cast<int32_t>(len));
    if (with_data) out.insert(out.end(), row[4], row[4] + len);
  });
  // Entries gathered before the failure are dropped, so the answer is the bare header, just as
  // when nothing is stored.
  if (n < 0) {
    PrintLog(0x20, "CDbShare::GetUserCfg,err,strSql=[%s],%s", sql.c_str(), SqlError(db));
    out.resize(kUserCfgHeaderSize);
  }
  return out;
}

// Relies on the checks in DealSetUserCfgCmd: the type is positive, and the request holds the
// header plus len bytes.
bool SetUserCfg(MYSQL* db, int64_t user, std::span<const uint8_t> request, uint32_t now) {
  const int32_t type = LoadI32(request.data());
  const uint32_t md5 = LoadU32(request.data() + 8);
  const int32_t len = LoadI32(request.data() + 12);
  const std::string where = WhereUserType(user, type);
  // A length of zero is the request to delete; it also succeeds when no such row exists.
  if (len == 0) return RunSql(db, "delete from user_cfg" + where);
  // Gives 1 for an existing row. A failed lookup must stop here, or it would be taken for a
  // missing row and lead to an insert.
  const int64_t existing = DoAndGetSqlInt(db, "select 1 from user_cfg" + where);
  if (existing < 0) return false;
  std::string sql;
  if (existing == 1) {
    sql = "update user_cfg set mtime=";
    AppendSqlUint(sql, now);
    sql += ",md5=";
    AppendSqlUint(sql, md5);
    sql += ",len=";
    AppendSqlInt(sql, len);
    sql += ",data=?" + where;
  } else {
    sql = "insert into user_cfg(uid,type,mtime,md5,len,data) values(";
    AppendSqlInt(sql, user);
    sql += ",";
    AppendSqlInt(sql, type);
    sql += ",";
    AppendSqlUint(sql, now);
    sql += ",";
    AppendSqlUint(sql, md5);
    sql += ",";
    AppendSqlInt(sql, len);
    sql += ",?)";
  }
  // The blob is bound to the "?" of either statement instead of being written into the SQL text.
  // Bytes after len are ignored.
  return __SaveBlobOpt(db, sql, request.data() + kUserCfgHeaderSize, static_cast<uint64_t>(len)) == 0;
}

// The user id and body are taken before the release, and the query runs without holding the
// session. If the session cannot be taken back, there is nobody to answer.
void DealGetUserCfgCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t> request = ctx.request().body;
  const int64_t user = ctx.request().user_id;
  ctx.Release();
  const std::vector<uint8_t> out = GetUserCfg(ctx.worker()->db(), user, request);
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdGetAnswer, 0, out);
}

void DealSetUserCfgCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int32_t type = LoadI32(body.data());
  // The length is the client's claim, so it is compared with the bytes that really follow the
  // header: a claim of 100 needs a body of at least kUserCfgHeaderSize + 100.
  const int32_t len = LoadI32(body.data() + 12);
  // A negative length is refused like an oversize one: nothing is stored.
  if (type < 1 || len < 0 || len > kUserCfgMaxLen ||
      static_cast<int64_t>(len) > static_cast<int64_t>(body.size() - kUserCfgHeaderSize)) {
    PrintLog(1, "DsDbManager::DealCmd1,CMD_SET_USER_CFG,error, type=%d,len=%d", type, len);
    return;
  }
  const int64_t user = ctx.request().user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // A write that failed is not answered as stored: the client asks again.
  if (!SetUserCfg(db, user, body, ctx.now())) {
    PrintLog(1, "DsDbManager::DealCmd,CMD_SET_USER_CFG,err,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  // The answer's result is the type stored, and a deletion is confirmed the same way.
  ctx.Answer(1, kCmdSetAnswer, static_cast<uint32_t>(type));
}
