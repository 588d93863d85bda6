// Each viewer's display settings of the members it sees on the map (nick,
// colours, visibility): always the caller's own rows.
#include <algorithm>
#include <cstring>

#include "database/commands/messages/qun.h"
#include "database/commands/users/login.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Stores, reads and deletes rows of user_qun_sta_show, which are addressed by viewer, group and
// member. All three handlers take the viewer from the request's user_id and put it into their SQL,
// so a uid inside a sent record has no effect. Setting runs one statement per record, while
// deleting covers all its pairs with one. Reading rebuilds the same record layout that setting
// takes in, so the offsets and casts on both sides must change together.
constexpr uint16_t kCmdSetAnswer = 580, kCmdGetAnswer = 582, kCmdDelAnswer = 584;
constexpr size_t kNickOffset = 24, kNickSize = 32;
constexpr size_t kShowEntrySize = 16;

// One record's statement: an insert, or an update of the viewer's row.
// The byte and colour fields go into signed columns, so they are stored as
// their signed equivalents and every value reads back as it was sent.
std::string SetStaShowSql(const uint8_t* rec, bool update, int64_t viewer) {
  std::string nick;
  // Reads at most 31 of the 32 bytes, leaving room for the closing zero that the record has when
  // it is read back.
  AppendSqlText(nick, FieldText(rec + kNickOffset, kNickSize - 1));
  // A byte of 200 is written as -56 and a colour of 0xFF000000 as -16777216; DealGetQunStaShowCmd
  // casts them back to 200 and 0xFF000000.
  const std::pair<const char*, std::string> fields[] = {
      {"nick", nick},
      {"showflag", std::to_string(static_cast<int8_t>(rec[64]))},
      {"showalpha", std::to_string(static_cast<int8_t>(rec[65]))},
      {"fillclr", std::to_string(static_cast<int32_t>(LoadU32(rec + 56)))},
      {"circleclr", std::to_string(static_cast<int32_t>(LoadU32(rec + 60)))},
      {"shownick", std::to_string(static_cast<int8_t>(rec[66]))},
  };
  // Viewer, group (offset 8) and member (offset 16), in the order of uid, qid, fid in both
  // statements.
  const std::string key[] = {std::to_string(viewer), std::to_string(LoadI64(rec + 8)), std::to_string(LoadI64(rec + 16))};
  std::string sql;
  if (!update) {
    std::string values = key[0] + "," + key[1] + "," + key[2];
    sql = "insert into user_qun_sta_show(uid,qid,fid";
    // Columns and values grow in the same pass, so the two lists of the insert cannot get out of
    // step.
    for (const auto& [column, value] : fields) {
      sql += std::string(",") + column;
      values += "," + value;
    }
    return sql + ") values(" + values + ")";
  }
  sql = "update user_qun_sta_show set ";
  for (const auto& [column, value] : fields) sql += std::string(column) + "=" + value + ",";
  // Every assignment ends in a comma; the last one becomes the space before the where clause, as
  // in "shownick=1 where uid=".
  sql.back() = ' ';
  return sql + "where uid=" + key[0] + " and qid=" + key[1] + " and fid=" + key[2];
}

}  // namespace

// The request's value chooses the statement for all its records: 0 inserts, anything else updates.
void DealSetQunStaShowCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kQunStaShowRecSize) return;
  const size_t count = std::min(req.body.size() / kQunStaShowRecSize, kMaxQunIdsPerRequest);
  // Bytes after the last whole record are left out, both from the work and from the answer.
  const std::vector<uint8_t> recs(req.body.begin(), req.body.begin() + static_cast<ptrdiff_t>(count * kQunStaShowRecSize));
  const bool update = req.value != 0;
  const int64_t viewer = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  for (size_t i = 0; i < count; ++i) {
    const std::string sql = SetStaShowSql(recs.data() + i * kQunStaShowRecSize, update, viewer);
    // A failed record is logged and the rest still run. The count in the answer is the number of
    // records taken from the request, not of those stored.
    if (!RunSql(db, sql)) PrintLog(0x20, "CDbShare::SetQunStaShow,Error,%s", SqlError(db));
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetAnswer, static_cast<uint32_t>(count), recs);
}

// Takes exactly one group id; zero or a negative id lists the viewer's settings in all groups.
void DealGetQunStaShowCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 8) return;
  const int64_t qid = LoadI64(req.body.data());
  std::string sql = "select uid,qid,fid,nick,showflag,showalpha,fillclr,circleclr,shownick from user_qun_sta_show "
                    "where uid=";
  AppendSqlInt(sql, req.user_id);
  if (qid > 0) {
    sql += " and qid=";
    AppendSqlInt(sql, qid);
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    std::vector<uint8_t> rec(kQunStaShowRecSize, 0);
    uint8_t* p = rec.data();
    // The viewer, group and member ids go to offsets 0, 8 and 16.
    for (int i = 0; i < 3; ++i) StoreI64(p + 8 * i, ParseInt64Text(RowText(row, i)));
    // The record starts zeroed and at most 31 bytes are copied, so the nick always ends in a zero.
    memcpy(p + kNickOffset, RowText(row, 3), strnlen(RowText(row, 3), kNickSize - 1));
    // The narrowing cast undoes the signed storage: -56 read from the column becomes the byte 200
    // again.
    p[64] = static_cast<uint8_t>(static_cast<int32_t>(QunColInt(row, 4)));
    p[65] = static_cast<uint8_t>(static_cast<int32_t>(QunColInt(row, 5)));
    StoreU32(p + 56, static_cast<uint32_t>(QunColInt(row, 6)));
    StoreU32(p + 60, static_cast<uint32_t>(QunColInt(row, 7)));
    p[66] = static_cast<uint8_t>(static_cast<int32_t>(QunColInt(row, 8)));
    out.insert(out.end(), rec.begin(), rec.end());
  });
  // A failed query ends without an answer, whereas a viewer without settings gets one with a count
  // of 0.
  if (n < 0) {
    PrintLog(1, "CDbShare::GetQunStaShow,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdGetAnswer, static_cast<uint32_t>(n), out);
}

// Takes pairs of group and member ids, 16 bytes each, and returns the pairs it handled.
void DealDelQunStaShowCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kShowEntrySize) return;
  const std::vector<int64_t> flat = ReadQunIds(req.body, 0, 2 * kMaxQunIdsPerRequest);
  const size_t count = flat.size() / 2;
  std::string sql = "delete from user_qun_sta_show where uid=";
  AppendSqlInt(sql, req.user_id);
  // A single pair may omit the member: (7, 0) alone removes all the viewer's settings in group 7.
  // Among several pairs both ids must match, so there (7, 0) touches only rows whose fid is 0.
  if (count == 1) {
    sql += " and qid=";
    AppendSqlInt(sql, flat[0]);
    if (flat[1] > 0) {
      sql += " and fid=";
      AppendSqlInt(sql, flat[1]);
    }
  } else {
    // The outer brackets keep the viewer condition applied to every pair. Since "and" binds
    // tighter than "or", without them only the first pair would be limited to the viewer's own
    // rows.
    sql += " and (";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) sql += " or ";
      sql += "(qid=";
      AppendSqlInt(sql, flat[2 * i]);
      sql += " and fid=";
      AppendSqlInt(sql, flat[2 * i + 1]);
      sql += ")";
    }
    sql += ")";
  }
  const std::vector<uint8_t> entries(req.body.begin(), req.body.begin() + static_cast<ptrdiff_t>(count * kShowEntrySize));
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!RunSql(db, sql)) {
    PrintLog(1, "CDbShare::DelQunStaShow,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelAnswer, static_cast<uint32_t>(count), entries);
}
