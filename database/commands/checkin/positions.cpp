// The administrators' commands on users' location settings and tracks: read
// settings (139, 143), write them (141), the latest positions (145) and a
// track between two times (147). An area administrator reaches only the
// users of its scope.
#include <algorithm>
#include <set>

#include "database/commands/checkin/checkin.h"
#include "database/commands/checkin/positions.h"
#include "database/commands/users/admin_broadcast.h"
#include "database/commands/users/records.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "server/admin/admin_scope.h"
#include "server/admin/area_rights.h"
#include "server/session/ds_connect.h"

namespace {

// Serves the administrators' reading and writing of location settings and stored tracks. Each
// handler takes what it needs from the request, gives up its slot with Release, works on the
// worker's database connection, and answers only if TakeBack succeeds. The caller's reach is
// checked before a named user's data is read or changed. Both track commands share ReadTrack,
// which appends records behind a head that is already in the buffer. A stored change of settings
// is also pushed to the administrators who may read the user's positions.
constexpr uint16_t kCmdSetAnswer = 142, kCmdStaSetPush = 144, kCmdLatestAnswer = 725, kCmdHistoryAnswer = 148;
// Positions one answer carries at most.
constexpr const char* kTrackLimit = " order by lltime limit 0,100000";

// Rows of "lltime,lng,lat,alt,isgcj02,diff,speed" as UserStaRec; -1 when the
// query failed.
int ReadTrack(MYSQL* db, const std::string& sql, int status, std::vector<uint8_t>* out) {
  // Rows are appended, so a head the caller has put in the buffer stays in front of the records.
  // The result is the row count, which the callers send as the answer's value. The select list
  // must keep the column order read here.
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
    UserSta s;
    s.time = ColUint(row, 0);
    s.lng = ColDouble(row, 1);
    s.lat = ColDouble(row, 2);
    s.alt = static_cast<int32_t>(ColInt(row, 3));
    s.gcj02 = static_cast<uint8_t>(ColInt(row, 4));
    s.diff = static_cast<int16_t>(ColInt(row, 5));
    s.speed = static_cast<int32_t>(ColInt(row, 6));
    // A status outside 0 to 4 is sent as 0, so both -1 and 7 become 0.
    s.status = static_cast<uint8_t>(status >= 0 && status <= 4 ? status : 0);
    // The buffer grows first and the address is taken afterwards, because growing may move the
    // data.
    out->resize(out->size() + kUserStaRecSize, 0);
    EncodeUserSta(s, out->data() + out->size() - kUserStaRecSize);
  });
}

}  // namespace

void SendToAdminsSeeing(const int32_t chain[kGroupChainSize], int flags, uint16_t cmd, uint32_t value,
                        std::span<const uint8_t> body) {
  // The body goes out as given; the callback only picks the receivers, by the reading right on a
  // group of the chain.
  SendToAdminsPicked(flags, cmd, value, body, [&](const AdminListener& admin, std::span<const uint8_t>*) {
    return admin.scope.HearsOfGroup(std::span(chain, kGroupChainSize), kAreaDataRead);
  });
}

void SendToAdminsSeeingUser(MYSQL* db, int64_t user, int flags, uint16_t cmd, uint32_t value,
                            std::span<const uint8_t> body) {
  // The chain is read afresh from the database, so a caller that already has it should use
  // SendToAdminsSeeing and save these queries.
  int32_t chain[kGroupChainSize];
  ReadGroupChain(db, UserGroupOf(db, user), chain);
  SendToAdminsSeeing(chain, flags, cmd, value, body);
}

void DealGetUserStaSetCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // A body too short for an id counts as user 0, which asks for the settings of all users in
  // reach.
  const int64_t user = req.body.size() >= 4 ? LoadI32(req.body.data()) : 0;
  const CallerScope& caller = ctx.scope().login();
  // 139 is answered with 140 and 143 with 144.
  const auto answer_cmd = static_cast<uint16_t>(req.cmd + 1);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (user > 0 && !caller.ReachesUser(db, user)) {
    if (ctx.TakeBack()) AnswerRefused(ctx, answer_cmd);
    return;
  }
  std::vector<UserStaSetRec> recs;
  GetUserStaSetRecs(db, user, &recs);
  // Only a request for one user gets the figures of the stored track; the list of all users goes
  // out as GetUserStaSetRecs filled it.
  if (user > 0 && !recs.empty()) {
    uint8_t* p = recs[0].data();
    const std::string id = std::to_string(user);
    const int64_t last = std::max<int64_t>(0, DoAndGetSqlInt(db, "select max(lltime) from user_sta where id=" + id));
    StoreU32(p + kStaSetLastTime, static_cast<uint32_t>(last));
    StoreU32(p + kStaSetFirstTime,
             static_cast<uint32_t>(std::max<int64_t>(0, DoAndGetSqlInt(db, "select min(lltime) from user_sta where id=" + id))));
    // Without a newest position there is nothing to count, so the query is spared.
    if (last != 0) {
      StoreI32(p + kStaSetTotal, static_cast<int32_t>(std::max<int64_t>(
                                     0, DoAndGetSqlInt(db, "select count(lltime) from user_sta where id=" + id))));
    }
    StoreI64(p + kStaSetDevice, std::max<int64_t>(0, GetUserDevId(db, user)));
  } else if (user > 0) {
    // A user without stored settings still gets one record, all zero but for the id, so the
    // answer's count is 1 and not 0.
    UserStaSetRec zero{};
    StoreI32(zero.data(), static_cast<int32_t>(user));
    recs.push_back(zero);
  } else if (std::vector<int64_t> reached; ReachedUsers(db, caller, &reached)) {
    // All users: those of the caller's scope.
    const std::set<int64_t> seen(reached.begin(), reached.end());
    // ReachedUsers is true only for a caller with a limited scope. If that scope holds no users,
    // the set is empty and every record is dropped.
    std::erase_if(recs, [&](const UserStaSetRec& r) { return seen.count(LoadI32(r.data())) == 0; });
  }
  std::vector<uint8_t> out;
  for (const UserStaSetRec& r : recs) out.insert(out.end(), r.begin(), r.end());
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, answer_cmd, static_cast<uint32_t>(recs.size()), out);
}

void DealSetUserStaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  UserStaSetRec rec;
  std::copy(req.body.begin(), req.body.end(), rec.begin());
  const CallerScope& caller = ctx.scope().login();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  uint8_t* p = rec.data();
  const int32_t user = LoadI32(p);
  // A save day of -1 is an order to delete the stored track, not a value to keep. It is turned
  // into 0 before the record is stored and pushed.
  const bool delete_track = LoadI32(p + kStaSetSaveDay) == -1;
  if (delete_track) StoreI32(p + kStaSetSaveDay, 0);
  int32_t chain[kGroupChainSize] = {};
  bool stored = false;
  if (user > 0 && caller.ReachesUser(db, user)) {
    const std::string i32[] = {std::to_string(p[kStaSetGetDay]), std::to_string(LoadI32(p + kStaSetInterval)),
                               std::to_string(LoadI32(p + kStaSetSaveDay)), std::to_string(p[kStaSetShow]),
                               std::to_string(LoadI32(p + kStaSetShowTrack))};
    // Byte 68 goes above the low eight bits of the alpha value: 2 there and 128 at offset 36 give
    // 2 * 256 + 128 = 640.
    const uint32_t alpha = (static_cast<uint32_t>(p[68]) << 8) | LoadU32(p + 36);
    const std::string u32[] = {std::to_string(LoadU32(p + 32)), std::to_string(LoadU32(p + 28)), std::to_string(alpha)};
    const std::string nick = std::to_string(p[6]);
    std::string lines[4];
    for (int i = 0; i < 4; ++i) lines[i] = std::to_string(LoadU32(p + 52 + 4 * i));
    // llstatus is set to 0 only when the row is new. The update part leaves it out, so changing
    // the settings keeps the status an existing row has.
    std::string sql =
        "insert into user_sta_set(id,llgetday,llgetinterval,llsaveday,llshowflag,llshowtrack,llcircle,llline,"
        "lllinealpha,llshownick,llstatus,llline1,llline2,llline3,llline4) values(" +
        std::to_string(user) + "," + i32[0] + "," + i32[1] + "," + i32[2] + "," + i32[3] + "," + i32[4] + "," +
        u32[0] + "," + u32[1] + "," + u32[2] + "," + nick + ",0," + lines[0] + "," + lines[1] + "," + lines[2] + "," +
        lines[3] + ") ON DUPLICATE KEY UPDATE llgetday=" + i32[0] + ",llgetinterval=" + i32[1] +
        ",llsaveday=" + i32[2] + ",llshowflag=" + i32[3] + ",llshowtrack=" + i32[4] + ",llcircle=" + u32[0] +
        ",llline=" + u32[1] + ",lllinealpha=" + u32[2] + ",llshownick=" + nick + ",llline1=" + lines[0] +
        ",llline2=" + lines[1] + ",llline3=" + lines[2] + ",llline4=" + lines[3];
    stored = RunSql(db, sql);
    if (!stored) PrintLog(0x20, "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_STA,strSql=[%s],%s", sql.c_str(), SqlError(db));
    // The track is deleted only once the settings are stored; a failed statement leaves the
    // positions in place.
    if (stored && delete_track) RunSql(db, "delete from user_sta where id=" + std::to_string(user));
    if (stored) {
      DbServiceLog("Administrator[" + std::to_string(caller.id()) + "] has set the user's(" + std::to_string(user) +
                   ") location attribute");
      const int32_t group = UserGroupOf(db, user);
      ReadGroupChain(db, group, chain);
      SendToAdminsSeeing(chain, 1, kCmdStaSetPush, 1, rec);
    }
  }
  if (!ctx.TakeBack()) return;
  uint8_t id[4];
  StoreI32(id, user);
  // The value is 1 when the settings were stored, and 0 when the user is invalid or out of reach
  // or the statement failed. The body names the user in both cases.
  ctx.Answer(1, kCmdSetAnswer, stored ? 1 : 0, id);
}

void DealGetUserStaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const int32_t user = LoadI32(req.body.data());
  const int32_t minutes = LoadI32(req.body.data() + 4);
  const CallerScope& caller = ctx.scope().login();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // A user out of reach gets no answer at all, and neither does one without positions.
  if (!caller.ReachesUser(db, user)) return;
  const std::string id = std::to_string(user);
  const int64_t newest = DoAndGetSqlInt(db, "select max(lltime) from user_sta where id=" + id);
  if (newest <= 0) return;
  const int64_t status = DoAndGetSqlInt(db, "select llstatus from user_sta_set where id=" + id);
  std::string sql = "select lltime,lng,lat,alt,isgcj02,diff,speed from user_sta where id=" + id;
  if (minutes <= 0) {
    sql += " and lltime=" + std::to_string(newest);
  } else {
    // The window counts back from the newest stored position, not from the present time. With the
    // newest at 10000 and 5 minutes, rows after 9700 are read, 9700 itself left out. The product
    // is taken in 64 bits so that a large number of minutes cannot overflow.
    sql += " and lltime>" + std::to_string(std::max<int64_t>(0, newest - int64_t{minutes} * 60));
  }
  sql += kTrackLimit;
  // The head holds the user in bytes 0 to 7 and the minutes in 8 to 11; the last four bytes stay
  // zero.
  std::vector<uint8_t> out(kLatestHeadSize, 0);
  StoreI64(out.data(), user);
  StoreI32(out.data() + 8, minutes);
  const int n = ReadTrack(db, sql, static_cast<int>(status), &out);
  if (n < 0) {
    PrintLog(0x20, "DsDbManager::DealCmd,CMD_ADMIN_GET_USER_STA,strSql=[%s],%s", sql.c_str(), SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdLatestAnswer, static_cast<uint32_t>(n), out);
}

void DealGetUserHistoryStaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // The request's body becomes the head of the answer, and the records follow it.
  std::vector<uint8_t> out(req.body.begin(), req.body.end());
  const int64_t user = LoadI64(out.data());
  const uint32_t from = LoadU32(out.data() + 8), to = LoadU32(out.data() + 12);
  const CallerScope& caller = ctx.scope().login();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // A window that runs backwards, or a user out of the caller's reach: the
  // request comes back with a count of -1.
  if (from > to || !caller.ReachesUser(db, user)) {
    if (ctx.TakeBack()) ctx.Answer(1, kCmdHistoryAnswer, static_cast<uint32_t>(-1), out);
    return;
  }
  // Both ends are left out: 100 to 200 reads 101 to 199. Equal ends pass the check above and give
  // an answer with no records. The order is ascending, so a window with more rows than the limit
  // keeps its oldest ones.
  const std::string sql = "select lltime,lng,lat,alt,isgcj02,diff,speed from user_sta where id=" +
                          std::to_string(user) + " and lltime>" + std::to_string(from) + " and lltime<" +
                          std::to_string(to) + kTrackLimit;
  // The user's current status is not looked up for a history; its records carry 0.
  const int n = ReadTrack(db, sql, 0, &out);
  if (n < 0) {
    PrintLog(0x20, "DsDbManager::DealCmd,CMD_ADMIN_GET_USER_HISTORY_STA,strSql=[%s],%s", sql.c_str(), SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdHistoryAnswer, static_cast<uint32_t>(n), out);
}
