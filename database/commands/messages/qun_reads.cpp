// What members read of their groups: new-message counts (553), the group's
// messages (555), the keep-alive of a group view (557) and the members'
// last positions (585).
#include <algorithm>
#include <cstring>
#include <map>

#include "database/commands/messages/messages.h"
#include "database/commands/messages/qun.h"
#include "database/core/db_host.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Answers group reads from the database. The handlers that query first copy what they need from
// the request, call Release before using the worker's connection, and call TakeBack before
// answering; if TakeBack fails, the command ends unanswered. GetUserQunLsTimes serves two of them
// as the membership filter: a group missing from its map is not one of the caller's. The
// keep-alive handler runs no query and answers directly.
constexpr uint16_t kCmdCountAnswer = 554, kCmdMsgAnswer = 556, kCmdNopAnswer = 558, kCmdStaAnswer = 586;
constexpr size_t kMsgListHead = 40, kMsgListItemHead = 64;
constexpr int32_t kDefaultMsgCount = 100;
constexpr size_t kMaxStaRows = 1000;

// The caller's groups with its last-seen time in each; false when the
// query failed.
bool GetUserQunLsTimes(MYSQL* db, int64_t user, std::map<int64_t, uint32_t>* out) {
  // A user without groups is a success with an empty map, since only a negative row count means
  // failure.
  std::string sql = "select qid,lstime from user_qun_member where uid=";
  AppendSqlInt(sql, user);
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
           (*out)[QunColInt(row, 0)] = static_cast<uint32_t>(QunColInt(row, 1));
         }) >= 0;
}

// The answer body of 556 after its head; the number of messages, -1 when
// the query failed.
int GetQunMsgList(MYSQL* db, int64_t qid, uint32_t from, uint32_t before, int32_t count, int64_t after_id,
                  std::vector<uint8_t>* out) {
  std::string sql =
      "select msgid,senderid,time,msg,type,exttype,extsize,extzip,extorgsize from msgnew_1 where ownerid=";
  AppendSqlInt(sql, qid);
  // A positive after_id replaces the time window entirely, so from and before are then ignored.
  // Otherwise the window is half open: from 100 and before 200 select times 100 to 199, and a zero
  // leaves that side open.
  if (after_id <= 0) {
    if (from != 0) {
      sql += " and time>=";
      AppendSqlUint(sql, from);
    }
    if (before != 0) {
      sql += " and time<";
      AppendSqlUint(sql, before);
    }
    sql += " order by time desc limit 0,";
  } else {
    sql += " and msgid>";
    AppendSqlInt(sql, after_id);
    // Newest first, so the limit drops the oldest matches: after_id 10 with count 2 and stored ids
    // 11 to 15 yields 15 and 14, not 11 and 12.
    sql += " order by msgid desc limit 0,";
  }
  AppendSqlInt(sql, count);
  ByteWriter w(out);
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
    const char* text = RowText(row, 3);
    // The text ends at its first zero byte, and the same length goes into the head and governs the
    // copy below.
    const size_t length = strlen(text);
    const size_t head_at = w.size();
    w.I64(QunColInt(row, 0));
    w.I64(QunColInt(row, 1));
    w.U32(static_cast<uint32_t>(QunColInt(row, 2)));
    // Columns 4 to 8 are type, exttype, extsize, extzip and extorgsize, each written as 32 bits;
    // the column order in the select fixes their order in the record.
    for (int i = 4; i <= 8; ++i) w.I32(ParseIntText(RowText(row, i)));
    w.I32(static_cast<int32_t>(length));
    // The fields take 8+8+4+20+4 = 44 bytes, so 20 zeros follow. The padding is measured from
    // head_at because the variable texts of earlier records leave no fixed alignment.
    w.Zeros(head_at + kMsgListItemHead - w.size());  // the head's reserved tail
    w.Bytes(text, length);
  });
}

}  // namespace

// Each entry is updated in place, with the group id at 0, the time at 8 and the count at 12, so
// the answer keeps the order of the request.
void DealGetQunNewMsgCntCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kQunCounterSize) return;
  // Whole entries only, and no more than one request may ask about.
  const size_t count = std::min(req.body.size() / kQunCounterSize, kMaxQunIdsPerRequest);
  std::vector<uint8_t> entries(req.body.begin(), req.body.begin() + static_cast<ptrdiff_t>(count * kQunCounterSize));
  const int64_t caller = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::map<int64_t, uint32_t> seen;
  if (!GetUserQunLsTimes(db, caller, &seen)) {
    PrintLog(1, "CDbShare::GetUserQunLsTime,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    uint8_t* entry = entries.data() + i * kQunCounterSize;
    auto it = seen.find(LoadI64(entry));
    // Only the caller's own groups are counted; other entries go back as sent.
    if (it == seen.end()) continue;
    // Counting starts from the later of the client's time and the stored one, and at least from 1:
    // an entry time of 500 with a stored 800 counts messages after 800. The time used is written
    // back so that the client knows what the count refers to.
    const uint32_t time = std::max(std::max(LoadU32(entry + 8), it->second), 1u);
    StoreU32(entry + 8, time);
    std::string sql = "select count(*) from msgnew_1 where ownerid=";
    AppendSqlInt(sql, it->first);
    sql += " and time>";
    AppendSqlUint(sql, time);
    StoreI32(entry + 12, static_cast<int32_t>(DoAndGetSqlInt(db, sql)));
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdCountAnswer, 0, entries);
}

// The 40-byte request head is returned in front of the messages. A caller refused by MayReadQun
// gets no answer.
void DealGetQunMsgCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kMsgListHead) return;
  std::vector<uint8_t> out(req.body.begin(), req.body.begin() + kMsgListHead);
  const int64_t qid = LoadI64(out.data());
  const uint32_t from = LoadU32(out.data() + 8);
  const uint32_t before = LoadU32(out.data() + 12);
  int32_t count = LoadI32(out.data() + 16);
  // Zero or a negative count selects the default of 100.
  if (count < 1) count = kDefaultMsgCount;
  const int64_t after_id = LoadI64(out.data() + 24);
  const int64_t caller = req.user_id;
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!MayReadQun(db, qid, caller)) return;
  const int n = GetQunMsgList(db, qid, from, before, count, after_id, &out);
  if (n < 0) {
    PrintLog(1, "CDbShare::GetQunMsgList,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  // Only a request without an upper time bound marks the group as seen; paging back through older
  // messages leaves the mark alone. This looks at before even when after_id made the list ignore
  // it.
  if (before == 0) SetQunMemberSeen(db, qid, caller, now);
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdMsgAnswer, static_cast<uint32_t>(n), out);
}

void DealQunNopCmd(DbCmdContext& ctx) {
  if (ctx.request().body.size() < 8) return;
  ctx.Answer(3, kCmdNopAnswer, 0);
}

// The request is a run of id pairs, group then member, and the answer holds one fixed-size record
// per row found.
void DealGetQunStaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 16) return;
  // Two ids form one pair, hence twice the usual limit.
  const std::vector<int64_t> flat = ReadQunIds(req.body, 0, 2 * kMaxQunIdsPerRequest);
  const int64_t caller = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::map<int64_t, uint32_t> mine;
  // The system administrator needs no membership map, and the loop below skips the filter for it
  // as well.
  if (caller != kSystemAdminId && !GetUserQunLsTimes(db, caller, &mine)) return;
  // Positions of the caller's own groups only.
  std::string where;
  // An unpaired id at the end is ignored.
  for (size_t i = 0; i + 1 < flat.size(); i += 2) {
    if (caller != kSystemAdminId && mine.count(flat[i]) == 0) continue;
    where += where.empty() ? "(qid=" : " or (qid=";
    AppendSqlInt(where, flat[i]);
    where += " and uid=";
    AppendSqlInt(where, flat[i + 1]);
    where += ")";
  }
  std::vector<uint8_t> out;
  uint32_t count = 0;
  // When no pair passes the filter, no statement is run and the answer carries zero records.
  if (!where.empty()) {
    const std::string sql = "select qid,uid,lastlltime,lastlldiff,lastlat,lastlng,lastalt from user_qun_member where " +
                            where + " limit " + std::to_string(kMaxStaRows);
    DbHost* host = GetDbHost();
    if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
          // The record's order differs from the select's: latitude and longitude come first at 16
          // and 24, then lastlltime at 32, lastalt at 36 and lastlldiff at 40.
          std::vector<uint8_t> rec(kQunStaRecSize, 0);
          const int64_t uid = QunColInt(row, 1);
          StoreI64(rec.data(), QunColInt(row, 0));
          StoreI64(rec.data() + 8, uid);
          StoreF64(rec.data() + 16, strtod(RowText(row, 4), nullptr));
          StoreF64(rec.data() + 24, strtod(RowText(row, 5), nullptr));
          StoreU32(rec.data() + 32, static_cast<uint32_t>(QunColInt(row, 2)));
          StoreI32(rec.data() + 36, static_cast<int32_t>(QunColInt(row, 6)));
          StoreI32(rec.data() + 40, static_cast<int32_t>(QunColInt(row, 3)));
          DbEvent online;
          // The online flag comes from the host's live users, not from the table, and stays 0 when
          // there is no host.
          rec[44] = host != nullptr && host->FindOnlineUser(uid, &online) ? 1 : 0;
          out.insert(out.end(), rec.begin(), rec.end());
          ++count;
        }) < 0) {
      PrintLog(1, "CDbShare::GetQunSta,MYSQL_QUERY,[%s], Error:%s", sql.c_str(), SqlError(db));
      // Records gathered before the failure are dropped, and the client still gets an answer with
      // a count of 0.
      out.clear();
      count = 0;
    }
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdStaAnswer, count, out);
}
