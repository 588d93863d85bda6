// Creating, changing (131) and deleting (135) user accounts.
#include <algorithm>
#include <cstring>

#include "database/commands/users/admin_broadcast.h"
#include "database/commands/users/area_admin_live.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/log_text.h"
#include "server/web/ws_login_end.h"
#include "server/web/ws_token.h"

namespace {

constexpr uint16_t kCmdSetUserAnswer = 132, kCmdDelUsersAnswer = 136;
constexpr uint32_t kKeepLimitForm = 10000;  // header value of the form that keeps the login limit
constexpr size_t kMaxDeleteIds = 1000;

// The statement of 131. Texts are escaped; an empty password field keeps
// the stored password (an empty one would let anybody in under the name).
std::string SetUserSql(int32_t id, const std::string& name, const std::string& passwd, int32_t group,
                       const std::string& limit, uint32_t validity, uint32_t now, bool keep_limit) {
  std::string sql = "insert into user(id,name,passwd,groupid,loginlimit,tel,secflag,authflag,staflag,ctime,unitcnt,"
                    "validity) values (";
  AppendSqlInt(sql, id);
  sql += ",";
  AppendSqlText(sql, name);
  sql += ",";
  AppendSqlText(sql, passwd);
  sql += ",";
  AppendSqlInt(sql, group);
  sql += ",";
  AppendSqlText(sql, keep_limit ? std::string() : limit);
  sql += ",'',0,0,0,";
  AppendSqlUint(sql, now);
  sql += ",0,";
  AppendSqlUint(sql, validity);
  sql += ") ON DUPLICATE KEY UPDATE name=";
  AppendSqlText(sql, name);
  sql += ",groupid=";
  AppendSqlInt(sql, group);
  sql += ",validity=";
  AppendSqlUint(sql, validity);
  if (!keep_limit) {
    sql += ",loginlimit=";
    AppendSqlText(sql, limit);
  }
  if (!passwd.empty()) {
    sql += ",passwd=";
    AppendSqlText(sql, passwd);
  }
  return sql;
}

}  // namespace

void DealSetUserCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  // A console keeps its login's reach whoever it acts for.
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdSetUserAnswer);
    return;
  }
  std::vector<uint8_t> rec(body.begin(), body.begin() + kUserRecordSize);
  const int32_t id = LoadI32(rec.data());
  const int32_t group = LoadI32(rec.data() + 4);
  const std::string name = FieldText(rec.data() + 8, 32);
  const std::string passwd = FieldText(rec.data() + kUserPasswdOffset, kUserPasswdSize);
  const uint32_t validity = LoadU32(rec.data() + 104);
  const bool keep_limit = ctx.request().value == kKeepLimitForm;
  const size_t machines = std::min((body.size() - kUserRecordSize) / 8, kMaxLoginMachines);
  std::string limit;
  if (machines > 0) EncodeIdHex(body.data() + kUserRecordSize, static_cast<int>(machines * 8), limit);
  // The echo never carries the password.
  std::fill(rec.begin() + kUserPasswdOffset, rec.begin() + kUserPasswdOffset + kUserPasswdSize, 0);
  ctx.Release();

  MYSQL* db = ctx.worker()->db();
  const int32_t current_group = UserGroupOf(db, id);
  const bool exists = current_group != kNoSuchUser;
  // Ids below 10000 are the administrators'; an area administrator places
  // users only inside its groups and takes none from outside them. A user
  // whose group cannot be read is not taken for a new one: the statement
  // would change it wherever it is.
  const bool allowed = id >= kFirstUserId && current_group != kUserGroupUnread && !name.empty() &&
                       (exists || !passwd.empty()) &&
                       !(caller.area_admin() && group == 0) && caller.ReachesGroup(db, group) &&
                       (!exists || caller.ReachesGroup(db, current_group));
  if (!allowed) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdSetUserAnswer);
    return;
  }
  LoginServiceLog(ctx, "Administrator[%lld] created or modifyed the user,id=%d,name=%s",
                  static_cast<long long>(caller.id()), id, LogSafeText(name).c_str());
  const std::string sql = SetUserSql(id, name, passwd, group, limit, validity, ctx.now(), keep_limit);
  const bool ok = RunSql(db, sql);
  // The statement holds the password digest: the log names the user only.
  if (!ok) PrintLog(1, "DsDbManager::DealCmd,CMD_ADMIN_SET_USER,id=%d,%s", id, SqlError(db));
  // A new password ends the web logins made with the old one.
  DsCommu* engine = ctx.host()->Engine();
  // Tokens first, so that none resumes the login while its sessions end.
  if (ok && exists && !passwd.empty() && engine != nullptr) {
    RevokeWsTokensOf(*engine, id);
    EndWebLoginsOf(*engine, id, WsLoginEnd::kPasswordChanged, ctx.request().fd, ctx.request().conn_id);
  }
  // An area administrator acting for the user may be left outside its groups.
  if (ok && exists && current_group != group && engine != nullptr) {
    RecheckActingAreaAdmins(ctx, *engine, id);
  }
  // The consoles of the group it left hear of it too.
  std::vector<int32_t> groups = GroupChainOf(db, group);
  if (exists && current_group != group) {
    const std::vector<int32_t> left = GroupChainOf(db, current_group);
    groups.insert(groups.end(), left.begin(), left.end());
  }
  ScopedBroadcast told;
  told.Add(std::move(groups), rec);
  told.Send(ctx.request(), 1, kCmdSetUserAnswer, ok ? 1 : 0);
}

void DealDeleteUsersCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  const std::vector<int32_t> ids = ReadIdList(body, kMaxDeleteIds);
  DsCommu* engine = ctx.host()->Engine();
  if (!caller.administrator() || ids.empty() || engine == nullptr) {
    AnswerRefused(ctx, kCmdDelUsersAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  for (int32_t id : ids) {
    if (id < kFirstUserId || !caller.ReachesUser(db, id)) {
      if (ctx.TakeBack()) AnswerRefused(ctx, kCmdDelUsersAnswer);
      return;
    }
  }
  // Where they were, read before they go.
  ScopedBroadcast told;
  GroupChains chains(db);
  for (int32_t id : ids) {
    uint8_t part[4];
    StoreI32(part, id);
    told.Add(chains.OfUser(id), part);
  }
  LoginServiceLog(ctx, "Administrator[%lld] deleted a user, userid=%d", static_cast<long long>(caller.id()), ids[0]);
  const std::string list = SqlIdList(ids);
  // The account, its details, positions and check-in events; its root
  // groups and device binding stay, shown and changed by the consoles.
  static constexpr const char* kStatements[] = {
      "delete from user where id in",         "delete from user_detail where id in",
      "delete from user_sta_set where id in", "delete from user_sta where id in",
      "delete from checkin_ev where userid in",
  };
  bool ok = true;
  for (const char* statement : kStatements) ok = RunLogged(ctx, statement + list, "DsDbManager::DeleteUsers") && ok;
  // Tokens first: a web login resumed while the sessions are being ended
  // would otherwise be missed by both.
  for (int32_t id : ids) RevokeWsTokensOf(*engine, id);
  DropOnlineSessions(ctx, *engine, std::vector<int64_t>(ids.begin(), ids.end()));
  told.Send(ctx.request(), 1, kCmdDelUsersAnswer, ok ? 1 : 0);
}
