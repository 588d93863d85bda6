// Organisation groups: the lists (125 for consoles, 449 for users), create
// or change (129) and delete (133).
#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <set>

#include "database/commands/users/admin_broadcast.h"
#include "database/commands/users/area_admin_live.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/log_text.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdAdminGroups = 125, kCmdSetGroupAnswer = 130, kCmdDelGroupsAnswer = 134;
constexpr int32_t kFirstGroupId = 100, kLastLowGroupId = 999, kRandomGroupBase = 1000, kRandomGroupSpan = 8000;
constexpr unsigned kDuplicateKey = 1062;
constexpr int kNewGroupTries = 10;
constexpr size_t kMaxDeleteIds = 1000;

// The lowest free id from 100 to 999, else a random one from 1000 to 8999;
// 0 when the ids cannot be read.
int32_t PickGroupId(MYSQL* db, int attempt) {
  if (attempt == 0) {
    std::vector<int32_t> taken;
    if (ForEachRow(db, "select id from ugroup where id between 100 and 999 order by id",
                   [&](MYSQL_ROW row) { taken.push_back(ParseIntText(row[0])); }) < 0) {
      return 0;
    }
    int32_t id = kFirstGroupId;
    for (int32_t t : taken) {
      if (t != id) break;
      ++id;
    }
    if (id <= kLastLowGroupId) return id;
  }
  return kRandomGroupBase + rand() % kRandomGroupSpan;
}

// Creates (id 0) or changes a group; its id, or 0 when that failed.
int32_t SetGroup(DbCmdContext& ctx, int32_t id, const std::string& name, int32_t parent) {
  MYSQL* db = ctx.worker()->db();
  if (id != 0) {
    std::string sql = "update ugroup set parentid=";
    AppendSqlInt(sql, parent);
    sql += ",name=";
    AppendSqlText(sql, name);
    sql += " where id=";
    AppendSqlInt(sql, id);
    return RunLogged(ctx, sql, "DsDbManager::SetGroup") ? id : 0;
  }
  // Two workers may pick the same id: the loser draws again.
  for (int attempt = 0; attempt < kNewGroupTries; ++attempt) {
    const int32_t pick = PickGroupId(db, attempt);
    if (pick == 0) return 0;
    std::string sql = "insert into ugroup(id,parentid,name,secflag,staflag) values (";
    AppendSqlInt(sql, pick);
    sql += ",";
    AppendSqlInt(sql, parent);
    sql += ",";
    AppendSqlText(sql, name);
    sql += ",0,0)";
    if (RunSql(db, sql)) return pick;
    if (g_mysqlApi.mysql_errno(db) != kDuplicateKey) {
      PrintLog(1, "DsDbManager::SetGroup,err,strSql=[%s],%s", sql.c_str(), SqlError(db));
      return 0;
    }
  }
  return 0;
}

// True when parent is group itself or lies below it (the change would make a loop).
bool MakesLoop(MYSQL* db, int32_t group, int32_t parent) {
  std::set<int32_t> seen;
  while (parent > 0 && seen.insert(parent).second) {
    if (parent == group) return true;
    parent = ParentGroupOf(db, parent);
  }
  // A failed read, or a stored tree that loops already: do not risk it.
  return parent != 0;
}

}  // namespace

void DealGetGroupsCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const uint16_t cmd = ctx.request().cmd;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const uint16_t answer = static_cast<uint16_t>(cmd + 1);
  std::vector<GroupRow> groups;
  // A list that cannot be read, or narrowed, is answered as a failure.
  if (!GetGroup(db, &groups)) {
    if (ctx.TakeBack()) AnswerListFailed(ctx, answer);
    return;
  }
  if (caller.area_admin()) {
    FilterGroupsForArea(&groups, caller);
  } else if (cmd != kCmdAdminGroups) {
    if (FilterGroupsByRoot(db, caller.id(), &groups) < 0) {
      if (ctx.TakeBack()) AnswerListFailed(ctx, answer);
      return;
    }
  } else if (!caller.system_admin()) {
    groups.clear();  // the consoles' list is for administrators
  }
  std::vector<uint8_t> body;
  body.reserve(groups.size() * kGroupRecSize);
  for (const GroupRow& g : groups) body.insert(body.end(), g.rec.begin(), g.rec.end());
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, answer, static_cast<uint32_t>(groups.size()), body);
}

void DealSetGroupCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  // A console keeps its login's reach whoever it acts for.
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdSetGroupAnswer);
    return;
  }
  std::vector<uint8_t> rec(body.begin(), body.begin() + kGroupRecSize);
  const int32_t id = LoadI32(rec.data());
  const int32_t parent = LoadI32(rec.data() + 4);
  const std::string name = FieldText(rec.data() + 8, 32);
  // An area administrator never works at the top: such a request is not answered.
  if (caller.area_admin() && parent == 0) return;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // An area administrator works below its own groups, never on a group, or
  // under a parent, outside them.
  const bool allowed = id >= 0 && parent >= 0 && caller.ReachesGroup(db, parent) &&
                       (id == 0 || caller.ReachesGroup(db, id)) &&
                       (id == 0 || !MakesLoop(db, id, parent));
  if (!allowed) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdSetGroupAnswer);
    return;
  }
  // The consoles of where it was hear of a move too.
  std::vector<int32_t> groups = id != 0 ? GroupChainOf(db, id) : std::vector<int32_t>{};
  const int32_t old_parent = id != 0 ? ParentGroupOf(db, id) : 0;
  LoginServiceLog(ctx, id != 0 ? "Administrator[%lld] modified the group[%s] attribute"
                               : "Administrator[%lld] created a new group:%s",
                  static_cast<long long>(caller.id()), LogSafeText(name).c_str());
  const int32_t result = SetGroup(ctx, id, name, parent);
  if (result >= 1) StoreI32(rec.data(), result);
  // The users below a moved group may have left an acting area
  // administrator's groups (any user: the subtree is not read again here).
  DsCommu* engine = ctx.host()->Engine();
  if (id != 0 && result >= 1 && old_parent != parent && engine != nullptr) {
    RecheckActingAreaAdmins(ctx, *engine, 0);
  }
  groups.push_back(result >= 1 ? result : id);
  const std::vector<int32_t> under = GroupChainOf(db, parent);
  groups.insert(groups.end(), under.begin(), under.end());
  ScopedBroadcast told;
  told.Add(std::move(groups), rec);
  told.Send(ctx.request(), 1, kCmdSetGroupAnswer, result >= 1 ? 1 : 0);
}

void DealDeleteGroupsCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  const std::vector<int32_t> ids = ReadIdList(body, kMaxDeleteIds);
  if (!caller.administrator() || ids.empty()) {
    AnswerRefused(ctx, kCmdDelGroupsAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  for (int32_t id : ids) {
    if (id <= 0 || !caller.ReachesGroup(db, id)) {
      if (ctx.TakeBack()) AnswerRefused(ctx, kCmdDelGroupsAnswer);
      return;
    }
  }
  // Where they were, read before they go.
  ScopedBroadcast told;
  for (int32_t id : ids) {
    uint8_t part[4];
    StoreI32(part, id);
    told.Add(GroupChainOf(db, id), part);
  }
  LoginServiceLog(ctx, "Administrator[%lld] deleted a user group, groupid=%d", static_cast<long long>(caller.id()),
                  ids[0]);
  // Only empty groups go: no subgroup and no user (a count that cannot be
  // read keeps the group).
  std::vector<int32_t> empty;
  for (int32_t id : ids) {
    std::string children = "select count(*) from ugroup where parentid=";
    AppendSqlInt(children, id);
    std::string users = "select count(*) from user where groupid=";
    AppendSqlInt(users, id);
    if (DoAndGetSqlInt(db, children) == 0 && DoAndGetSqlInt(db, users) == 0) empty.push_back(id);
  }
  bool ok = true;
  if (!empty.empty()) ok = RunLogged(ctx, "delete from ugroup where id in" + SqlIdList(empty), "DsDbManager::DeleteGroups");
  told.Send(ctx.request(), 1, kCmdDelGroupsAnswer, ok ? 1 : 0);
}
