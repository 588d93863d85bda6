// Reading (219) and deleting (221) the recorded check-in visits of a time
// window, for a user, a group or the caller's scope, at a site, below a
// folder or everywhere. Mode 2 of 219 answers the statistics instead.
#include <algorithm>
#include <cstring>

#include "database/commands/checkin/checkin.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/time_text.h"

namespace {

constexpr uint16_t kCmdGetAnswer = 220, kCmdDelAnswer = 222;
constexpr size_t kMaxScopeIds = 2000;
constexpr int32_t kModeNames = 1, kModeStatistics = 2;
// Events one answer carries: with site names as always, and in the other
// modes as well, so a long window cannot build an answer without bound.
constexpr const char* kNamesLimit = " limit 0,10000";
constexpr const char* kPlainLimit = " limit 0,100000";

struct EventRequest {
  std::vector<uint8_t> bytes;
  int64_t id = 0;
  int64_t site = 0;
  int32_t mode = 0;
  uint32_t from = 0;
  uint32_t to = 0;
};

EventRequest ReadEventRequest(const std::vector<uint8_t>& body) {
  EventRequest r;
  r.bytes = body;
  r.id = LoadI64(body.data());
  r.site = LoadI64(body.data() + 8);
  r.mode = LoadI32(body.data() + 16);
  r.from = LoadU32(body.data() + 20);
  r.to = LoadU32(body.data() + 24);
  return r;
}

// The window's overlap test: a visit that begins, ends or lies within it, or
// spans it.
std::string WindowCondition(uint32_t from, uint32_t to) {
  const std::string f = std::to_string(from), t = std::to_string(to);
  return "((tmcheckin>" + f + " and tmcheckin<" + t + ") or (tmcheckout>" + f + " and tmcheckout<" + t +
         ") or (tmcheckin>" + f + " and tmcheckout<" + t + ") or (tmcheckin<" + f + " and tmcheckout>" + t + "))";
}

enum class Filter { kNone, kSome, kNothing };

// The site and user filters of a request (219 steps 3 and 4); kNothing when
// the request concerns no site or no user the caller may see. The scope ids
// in *scope (empty: no user filter). Whoever owns the sites, the users decide.
Filter AppendFilters(MYSQL* db, const EventRequest& r, const CallerScope& caller, std::string* sql,
                     std::vector<int64_t>* scope) {
  if (!AppendCpidFilter(db, r.bytes.data(), sql)) return Filter::kNothing;
  if (!GetScopeUserIds(db, r.bytes.data(), caller, scope)) return Filter::kNone;
  if (scope->empty()) return Filter::kNothing;
  AppendUserFilter(sql, *scope, kMaxScopeIds);
  return Filter::kSome;
}

}  // namespace

void DealGetCheckinEventCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kCheckinEventReqSize) return;
  const EventRequest r = ReadEventRequest(req.body);
  const CallerScope& caller = ctx.scope().login();
  if (r.from > r.to) {
    AnswerRefused(ctx, kCmdGetAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = r.mode == kModeNames
                        ? "select idev,userid,cpid,idrelate,evtype,tmcheckin,tmcheckout,name from checkin_ev,"
                          "checkin_point where "
                        : "select idev,userid,cpid,idrelate,evtype,tmcheckin,tmcheckout from checkin_ev where ";
  sql += WindowCondition(r.from, r.to);
  std::vector<int64_t> scope;
  const Filter filter = AppendFilters(db, r, caller, &sql, &scope);
  std::vector<uint8_t> out;
  int n = 0;
  if (filter != Filter::kNothing) {
    sql += r.mode == kModeNames ? std::string(" and checkin_ev.cpid=checkin_point.id") + kNamesLimit : kPlainLimit;
    n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
      const size_t at = out.size();
      out.resize(at + kCheckinEventRecSize, 0);
      uint8_t* rec = out.data() + at;
      StoreI64(rec, ColInt(row, 0));
      StoreI64(rec + 8, ColInt(row, 1));
      StoreI64(rec + 16, ColInt(row, 2));
      if (r.mode == kModeNames) {
        const std::string name = RowText(row, 7);
        memcpy(rec + 24, name.data(), std::min<size_t>(name.size(), 99));
      }
      StoreI32(rec + 124, static_cast<int32_t>(ColInt(row, 3)));
      StoreI32(rec + 128, static_cast<int32_t>(ColInt(row, 4)));
      StoreU32(rec + 132, ColUint(row, 5));
      StoreU32(rec + 136, ColUint(row, 6));
    });
    if (n < 0) {
      PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_GET_CHECKIN_EVENT,Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
    if (r.mode == kModeStatistics) {
      out = StatCheckinEvent(db, r.bytes.data(), out, scope, GetTimeZoneOffset());
      n = static_cast<int>(out.size() / kCheckinEventRecSize);
    }
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdGetAnswer, static_cast<uint32_t>(n), out);
}

void DealDelCheckinEventCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kCheckinEventReqSize) return;
  const EventRequest r = ReadEventRequest(req.body);
  const CallerScope& caller = ctx.scope().login();
  if (r.from > r.to) {
    AnswerRefused(ctx, kCmdDelAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "delete from checkin_ev where " + WindowCondition(r.from, r.to);
  std::vector<int64_t> scope;
  if (AppendFilters(db, r, caller, &sql, &scope) != Filter::kNothing && !RunSql(db, sql)) {
    PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_DEL_CHECKIN_EVENT,Error,%s", SqlError(db));
  }
  std::string line = "Administrator[" + std::to_string(caller.id()) + "] deleted the check-in event,Condition:{userid=" +
                      std::to_string(r.id);
  if (r.site > 0) {
    std::string name;
    if (DoAndGetSqlString(db, "select name from checkin_point where id=" + std::to_string(r.site), &name)) {
      line += ",Site name:" + name;
    } else {
      line += ",Site ID:" + std::to_string(r.site);
    }
  }
  char from_text[kTimeTextSize], to_text[kTimeTextSize];
  line += std::string(",Time:") + FormatTimeText(r.from, from_text) + "-" + FormatTimeText(r.to, to_text);
  DbServiceLog(line);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelAnswer, 0);
}
