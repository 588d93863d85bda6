// A device's report (499): the position of the user the device is bound
// to, stored and evaluated against the user's check-in relations, with the
// status change recorded and alarmed, the live position pushed to the
// consoles and the user's last position in its shared chat groups, where an
// SOS also becomes a message.
#include <cstdio>
#include <string>
#include <vector>

#include "database/commands/checkin/positions.h"
#include "database/commands/gps/gps.h"
#include "database/commands/messages/messages.h"
#include "database/commands/users/records.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_host.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdReportReply = 500, kCmdCheckinAlarm = 300, kCmdStaPush = 725;
constexpr int32_t kFirstDeviceEvent = 11;
constexpr uint32_t kSameEventSeconds = 30;
constexpr int64_t kSosSender = 1000;
constexpr int32_t kSosClientVersion = 600;
constexpr int32_t kShareEveryGroup = 1;
constexpr size_t kStaPushSize = 56;
// Where clients open a map sign.
constexpr char kMapSignLink[] = "https://www.dravik-map.com/mapsign";

struct GpsReport {
  int64_t device = 0;
  double lat = 0;
  double lng = 0;
  int32_t alt = 0;
  int32_t speed = 0;
  uint32_t time = 0;   // 0 or 1: no position
  uint8_t event = 0;   // 0 to 10: no event
  uint8_t gcj02 = 0;
};

GpsReport ReadReport(std::span<const uint8_t> b) {
  GpsReport r;
  r.device = LoadI64(b.data());
  r.lat = LoadF64(b.data() + 8);
  r.lng = LoadF64(b.data() + 16);
  r.alt = LoadI32(b.data() + 24);
  r.speed = LoadI32(b.data() + 28);
  r.time = LoadU32(b.data() + 36);
  r.event = b[40];
  r.gcj02 = b[41];
  return r;
}

GpsEventFields EventOf(const GpsReport& r, int32_t event) {
  return GpsEventFields{event, r.time, r.lng, r.lat, r.alt, r.gcj02, r.speed};
}

std::string Sql(const char* head, int64_t id) {
  std::string sql = head;
  AppendSqlInt(sql, id);
  return sql;
}

// A device event replaces one of the same kind from the last 30 s without a position.
void StoreDeviceEvent(MYSQL* db, int64_t user, const GpsReport& r, uint32_t now) {
  std::string sql = Sql("delete from user_gps_event where userid=", user);
  sql += " and macid=";
  AppendSqlInt(sql, r.device);
  sql += " and ctime>";
  AppendSqlUint(sql, now - kSameEventSeconds);
  sql += " and event=";
  AppendSqlInt(sql, r.event);
  sql += " and lltime=0";
  RunSql(db, sql);
  AddUserGpsEvent(db, user, r.device, EventOf(r, r.event), "", now);
}

void StorePosition(MYSQL* db, int64_t user, const GpsReport& r) {
  std::string sql = Sql("insert into user_sta(id,lltime,lng,lat,alt,isgcj02,diff,speed) values(", user);
  sql += ",";
  AppendSqlUint(sql, r.time);
  sql += ",";
  if (!AppendSqlDouble(sql, r.lng)) return;
  sql += ",";
  if (!AppendSqlDouble(sql, r.lat)) return;
  sql += ",0,0,0,";
  AppendSqlInt(sql, r.speed);
  sql += ")";
  RunSql(db, sql);  // a repeated time is refused by the key
}

// The site a check-in alarm names: the one entered, else the last one left.
int64_t AlarmSite(MYSQL* db, int64_t user, int64_t site) {
  if (site > 0) return site;
  const int64_t left = DoAndGetSqlInt(db, Sql("select max(tmcheckout) from checkin_ev where userid=", user));
  if (left <= 0) return 0;
  std::string sql = Sql("select cpid from checkin_ev where userid=", user);
  sql += " and tmcheckout=";
  AppendSqlInt(sql, left);
  return DoAndGetSqlInt(db, sql);
}

void SendCheckinAlarm(MYSQL* db, DbHost* host, int64_t user, const GpsReport& r, int32_t status, int64_t site) {
  site = AlarmSite(db, user, site);
  std::string name;
  if (site <= 0 || !DoAndGetSqlString(db, Sql("select name from checkin_point where id=", site), &name)) return;
  std::vector<uint8_t> alarm;
  ByteWriter w(&alarm);
  w.I64(r.device);
  w.I32(status == 0 ? 1 : 2);
  w.Zeros(20);
  w.Text(name);
  host->SendToGpsServer(kCmdCheckinAlarm, 0, alarm);
}

// The check-in status of the new position: recorded, alarmed, pushed.
void EvaluatePosition(DsDbManager* worker, DbHost* host, int64_t user, const GpsReport& r, uint32_t now) {
  MYSQL* db = worker->db();
  UserStaSet settings;
  if (!GetUserStaSetInfo(db, user, &settings)) settings = {};
  int32_t status = settings.llstatus;
  int64_t site = 0;
  if (CheckinEvaluateFn evaluate = g_evaluateCheckin.load()) {
    status = evaluate(worker, user, r.lat, r.lng, r.time, &site);
  }
  if (status != settings.llstatus && status >= 0 && status <= 2) {
    std::string sql = "update user_sta_set set llstatus=";
    AppendSqlInt(sql, status);
    sql += " where id=";
    AppendSqlInt(sql, user);
    RunSql(db, sql);
    AddUserGpsEvent(db, user, r.device, EventOf(r, kCheckinStatusEvents[status]), "", now);
    if (status <= 1 && host->GpsAlarmOn()) SendCheckinAlarm(db, host, user, r, status, site);
  }
  if (settings.llshowflag == 0) return;
  std::vector<uint8_t> push;
  ByteWriter w(&push);
  w.I64(user);
  w.I32(settings.llshowtrack);
  w.I32(0);
  w.F64(r.lat);
  w.F64(r.lng);
  w.I32(0);  // altitude
  w.I32(0);  // speed
  w.U32(r.time);
  w.U8(0);   // Gcj02
  w.U8(static_cast<uint8_t>(status));
  w.I16(0);  // diff
  w.F64(0);
  static_assert(kStaPushSize == 56);
  // Only the consoles allowed to read this user's positions get it.
  SendToAdminsSeeingUser(db, user, 1, kCmdStaPush, 1, push);
}

// The chat groups a share group stands for: 1 every chat group of the user.
std::vector<int64_t> SharedGroups(MYSQL* db, int64_t user, int32_t share) {
  if (share != kShareEveryGroup) return {share};
  std::vector<int64_t> groups;
  ForEachRow(db, Sql("select qid from user_qun_member where uid=", user), [&](MYSQL_ROW row) {
    const int64_t qid = ParseInt64Text(RowText(row, 0));
    if (IsChatGroup(qid)) groups.push_back(qid);
  });
  return groups;
}

void SendSosMessage(MYSQL* db, int64_t user, int32_t share, const GpsReport& r, uint32_t now) {
  std::string name;
  DoAndGetSqlString(db, Sql("select name from user where id=", user), &name);
  const std::string sos = "SOS: " + name;
  std::string tag;
  Base64UrlEncode(sos.data(), static_cast<int>(sos.size()), tag);
  char head[512];
  snprintf(head, sizeof head, "SOS: %lld(%s) <o t='27' s='%lf,%lf' s2='", static_cast<long long>(user),
           name.c_str(), r.lng, r.lat);
  char query[160];
  snprintf(query, sizeof query, "?lat=%lf&lng=%lf&r=1&name=", r.lat, r.lng);
  DecodedMsg msg;
  msg.text = std::string(head) + kMapSignLink + query + tag + "' />";
  for (const int64_t group : SharedGroups(db, user, share)) {
    SendQunMsg(db, kSosSender, now, kSosClientVersion, group, msg);
  }
}

void ShareLastPosition(MYSQL* db, int64_t user, int32_t share, const GpsReport& r) {
  std::string sql = "update user_qun_member set lastlltime=";
  AppendSqlUint(sql, r.time);
  sql += ",lastlat=";
  if (!AppendSqlDouble(sql, r.lat)) return;
  sql += ",lastlng=";
  if (!AppendSqlDouble(sql, r.lng)) return;
  sql += " where ";
  if (share != kShareEveryGroup) {
    sql += "qid=";
    AppendSqlInt(sql, share);
    sql += " and ";
  }
  sql += "uid=";
  AppendSqlInt(sql, user);
  RunSql(db, sql);
}

}  // namespace

void DealGpsReport(DsDbManager* worker, DbHost* host, std::span<const uint8_t> body, uint32_t now) {
  const GpsReport r = ReadReport(body);
  MYSQL* db = worker->db();
  int32_t share = 0;
  int64_t user = 0;
  if (!DoAndGetSqlTowValue2(db, Sql("select shareqid,uid from user_dev_bind where devid=", r.device), &share, &user) ||
      user < 1) {
    host->SendToGpsServer(kCmdReportReply, 0, {});
    return;
  }
  if (r.event >= kFirstDeviceEvent) StoreDeviceEvent(db, user, r, now);
  if (r.time > 1) {
    const int64_t newest = DoAndGetSqlInt(db, Sql("select max(lltime) from user_sta where id=", user));
    StorePosition(db, user, r);
    // An older or repeated position is kept but changes nothing now.
    if (static_cast<int64_t>(r.time) > newest) EvaluatePosition(worker, host, user, r, now);
    if (share > 0) {
      ShareLastPosition(db, user, share, r);
      if (r.event == kGpsEventSos) SendSosMessage(db, user, share, r, now);
    }
  }
  host->SendToGpsServer(kCmdReportReply, 1, {});
}
