// Device events: read by user, organisation group or device (621) and
// deleted by the system administrator (623).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "database/commands/checkin/checkin.h"
#include "database/commands/gps/gps.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdGetEventsAnswer = 622, kCmdDelEventsAnswer = 624;
constexpr int64_t kLastOrgGroup = 8999;
constexpr size_t kMaxEventUsers = 1000;
constexpr size_t kEventInfoSize = 128;

struct DevEventQuery {
  int64_t id = 0;      // a user, or an organisation group (1 to 8999)
  int64_t device = 0;  // 0 any
  uint32_t from = 0;
  uint32_t to = 0;
  int32_t event = 0;   // 0 any (621 only)
};

DevEventQuery ReadQuery(const std::vector<uint8_t>& body) {
  ByteReader r(body);
  DevEventQuery q;
  q.id = r.I64();
  q.device = r.I64();
  q.from = r.U32();
  q.to = r.U32();
  q.event = r.I32();
  return q;
}

// " and macid=...", " and ctime>... and ctime<..." as the query asks.
void AppendDeviceAndTime(std::string& sql, const DevEventQuery& q) {
  if (q.device > 0) {
    sql += " and macid=";
    AppendSqlInt(sql, q.device);
  }
  if (q.from != 0 || q.to != 0) {
    sql += " and ctime>";
    AppendSqlUint(sql, q.from);
    sql += " and ctime<";
    AppendSqlUint(sql, q.to);
  }
}

// One GpsEventRec from a row of the event query.
void AppendEventRec(std::vector<uint8_t>* out, MYSQL_ROW row, const unsigned long* lengths) {
  ByteWriter w(out);
  w.I64(ParseInt64Text(RowText(row, 0)));
  w.I64(ParseInt64Text(RowText(row, 1)));
  w.U32(static_cast<uint32_t>(ParseInt64Text(RowText(row, 2))));
  w.I32(ParseIntText(RowText(row, 3)));
  w.U32(static_cast<uint32_t>(ParseInt64Text(RowText(row, 4))));
  w.I32(ParseIntText(RowText(row, 7)));
  w.F64(strtod(RowText(row, 6), nullptr));  // lat
  w.F64(strtod(RowText(row, 5), nullptr));  // lng
  w.I32(ParseIntText(RowText(row, 9)));
  w.U8(static_cast<uint8_t>(ParseIntText(RowText(row, 8))));
  w.Zeros(3);
  uint8_t info[kEventInfoSize] = {};
  if (row[10] != nullptr) memcpy(info, row[10], std::min<size_t>(lengths[10], kEventInfoSize - 1));
  w.Bytes(info, sizeof info);
  w.Zeros(16);
}

}  // namespace

void DealGetUserDevEventCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const DevEventQuery q = ReadQuery(req.body);
  const CallerScope& caller = ctx.scope().login();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // An area administrator limited to some groups reads only its users'
  // events, whatever id it names (0 meaning all of its users) and whoever
  // it acts for.
  const bool scoped = caller.area_admin() && !caller.whole_organisation();
  const bool group = scoped || (q.id >= 1 && q.id <= kLastOrgGroup);
  std::vector<int64_t> ids{q.id};
  if (scoped) {
    GetScopeUserIds(db, req.body.data(), caller, &ids);
    if (ids.size() > kMaxEventUsers) ids.resize(kMaxEventUsers);
  } else if (group && !CollectGroupUsers(db, static_cast<int32_t>(q.id), kMaxEventUsers, &ids)) {
    ids.clear();
  }
  std::vector<uint8_t> out;
  // A group without users has no events (no filter would mean everyone's).
  if (!ids.empty()) {
    std::string sql = "select userid,macid,ctime,event,lltime,lng,lat,alt,isgcj02,speed,info from user_gps_event where 1";
    if (group) {
      sql += " and userid in" + SqlIdList(ids);
    } else if (q.id > 0) {
      sql += " and userid=";
      AppendSqlInt(sql, q.id);
    }
    AppendDeviceAndTime(sql, q);
    if (q.event > 0) {
      sql += " and event=";
      AppendSqlInt(sql, q.event);
    }
    if (ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
          AppendEventRec(&out, row, lengths);
        }) < 0) {
      PrintLog(1, "CDbShare::CmdGetUserDevEvent,MYSQL_QUERY,%s", SqlError(db));
      out.clear();
    }
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdGetEventsAnswer, 0, out);
}

void DealDelUserDevEventCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const DevEventQuery q = ReadQuery(req.body);
  const bool allowed = ctx.scope().login().system_admin();
  ctx.Release();
  if (allowed) {
    std::string sql = "delete from user_gps_event where userid=";
    AppendSqlInt(sql, q.id);
    AppendDeviceAndTime(sql, q);
    RunSql(ctx.worker()->db(), sql);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelEventsAnswer, 0);
}
