// Per-user records beside the account: the detail record (171, 173, 741),
// comments (307, 309) and root groups (295, 297).
#include <algorithm>
#include <cstring>
#include <set>

#include "database/commands/users/login.h"
#include "database/commands/users/records.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdDetailAnswer = 172, kCmdSetDetailAnswer = 174, kCmdRootGroupsAnswer = 296,
                   kCmdSetRootGroupsAnswer = 298, kCmdCommentsAnswer = 308, kCmdSetCommentAnswer = 310;
// A root group record holds the group id at 0 and the flag at 4; the other 16 bytes are sent as
// zeros and ignored when received.
constexpr size_t kRootGroupRecSize = 24;
constexpr size_t kCommentRecSize = 10016;
constexpr size_t kMaxComment = 9999;
constexpr size_t kMaxRootGroups = 1000;

}  // namespace

// Answers one user's detail record, with value 1 when it was read and 0 when not. The role is
// checked at once, but whether the user lies in the caller's scope needs the database and so is
// checked after Release; that refusal must take the session back before it can answer.
void DealGetUserDetailCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdDetailAnswer);
    return;
  }
  const int32_t id = LoadI32(body.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!caller.ReachesUser(db, id)) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdDetailAnswer);
    return;
  }
  UserDetailRec rec;
  const bool read = GetOneUserDetail(db, id, &rec);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDetailAnswer, read ? 1 : 0, rec);
}

// Replaces a user's detail record with the one from the console, except for the synchronisation
// time, which is carried over from the stored record. The answer returns the record as it was
// written, so the console sees the time that was kept.
void DealSetUserDetailCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdSetDetailAnswer);
    return;
  }
  UserDetailRec rec;
  std::copy(body.begin(), body.begin() + kUserDetailSize, rec.begin());
  const int32_t id = LoadI32(rec.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Ids below kFirstUserId are refused before the scope is asked, for the system administrator
  // too.
  if (id < kFirstUserId || !caller.ReachesUser(db, id)) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdSetDetailAnswer);
    return;
  }
  // The last synchronisation time is the client's to report, not the console's.
  UserDetailRec stored;
  if (GetOneUserDetail(db, id, &stored)) {
    std::copy_n(stored.begin() + kDetailSyncTimeOffset, 4, rec.begin() + kDetailSyncTimeOffset);
  }
  const bool ok = SetUserDetail(db, id, rec);
  if (ok) LoginServiceLog(ctx, "Administrator[%lld] changed the user's(%d) detail", static_cast<long long>(caller.id()), id);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetDetailAnswer, ok ? 1 : 0, rec);
}

// A user's own client reports when it last synchronised: the body holds the user id and then the
// time, 4 bytes each. No outcome is answered.
void DealSetAutoSyncTimeCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t caller = ctx.request().user_id;
  // The id in the body must be that of the requesting user, so nobody can set the time of another.
  if (caller < kFirstUserId || LoadI32(body.data()) != caller) return;
  const uint32_t time = LoadU32(body.data() + 4);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  UserDetailRec rec;
  // The record is read, changed in 4 bytes and written back whole. If the read fails nothing is
  // written, since that would replace the other details with an unread record.
  if (!GetOneUserDetail(db, static_cast<int32_t>(caller), &rec)) return;
  StoreU32(rec.data() + kDetailSyncTimeOffset, time);
  SetUserDetail(db, static_cast<int32_t>(caller), rec);
}

// Lists a user's root groups. A caller who is not an administrator gets its own, whatever the body
// says, and needs no scope check.
void DealGetRootGroupsCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  // An administrator names the user (its row asks for the 8 bytes).
  const int64_t user = caller.administrator() ? LoadI64(body.data()) : caller.id();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (caller.administrator() && !caller.ReachesUser(db, user)) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdRootGroupsAnswer);
    return;
  }
  std::string sql = "select gid,flag from ugroot where uid=";
  AppendSqlInt(sql, user);
  std::vector<uint8_t> out;
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    uint8_t rec[kRootGroupRecSize] = {};
    StoreI32(rec, ParseIntText(RowText(row, 0)));
    StoreI32(rec + 4, ParseIntText(RowText(row, 1)));
    out.insert(out.end(), rec, rec + sizeof(rec));
  });
  // Roots that cannot be read are not "none": a console saving that back
  // would remove them.
  if (n < 0) PrintLog(1, "DsDbManager::GetUserRootGroups,failed(%s)", SqlError(db));
  if (!ctx.TakeBack()) return;
  // The value tells a failed read (-4) from a user who has no roots (0 with an empty body).
  ctx.Answer(1, kCmdRootGroupsAnswer, n < 0 ? static_cast<uint32_t>(-4) : 0, out);
}

// Replaces all root groups of the user named by the request's value. Every check runs before the
// first statement, so a refused request changes nothing; the delete and the inserts then form one
// transaction. An empty body only deletes, which leaves the user with no roots.
void DealSetRootGroupsCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t user = ctx.request().value;
  if (!caller.administrator()) return;  // nothing done, nothing answered
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // A partial last record is dropped and at most 1000 are taken: 50 bytes give 2 records.
  const size_t count = std::min(body.size() / kRootGroupRecSize, kMaxRootGroups);
  bool any_zero = false;
  bool allowed = caller.ReachesUser(db, user);
  for (size_t i = 0; i < count && allowed; ++i) {
    const int32_t gid = LoadI32(body.data() + i * kRootGroupRecSize);
    any_zero = any_zero || gid == 0;
    // A gid of 0 names no group and so needs no scope check. The first group out of reach ends the
    // loop and refuses the whole request.
    allowed = gid == 0 || caller.ReachesGroup(db, gid);
  }
  if (!allowed) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdSetRootGroupsAnswer);
    return;
  }
  // The old roots go only together with the new ones in place: a user left
  // without roots by a failed insert would see the whole organisation.
  bool ok = RunLogged(ctx, "start transaction", "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_ROOT_GROUP");
  std::string sql = "delete from ugroot where uid=";
  AppendSqlInt(sql, user);
  ok = ok && RunLogged(ctx, sql, "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_ROOT_GROUP");
  // A 0 anywhere leaves the user with no root groups.
  for (size_t i = 0; ok && !any_zero && i < count; ++i) {
    const uint8_t* rec = body.data() + i * kRootGroupRecSize;
    sql = "insert into ugroot(uid,gid,flag) values(";
    AppendSqlInt(sql, user);
    sql += ",";
    AppendSqlInt(sql, LoadI32(rec));
    sql += ",";
    // The flag is narrowed to a signed byte: 1 stays 1, but 200 is stored as -56.
    AppendSqlInt(sql, static_cast<int8_t>(LoadI32(rec + 4)));
    // Where the key already exists, as when a list repeats a group, the later flag wins.
    sql += ") ON DUPLICATE KEY UPDATE flag=values(flag)";
    ok = RunLogged(ctx, sql, "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_ROOT_GROUP");
  }
  ok = ok && RunLogged(ctx, "commit", "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_ROOT_GROUP");
  // Sent after a failure at any step, even of the start itself; without an open transaction a
  // rollback changes nothing.
  if (!ok) RunSql(db, "rollback");
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetRootGroupsAnswer, ok ? 0 : static_cast<uint32_t>(-1));
}

// Sends every non-empty user comment the caller may see, one fixed-size record each. For an area
// administrator the groups it may see are collected first, so each row needs only a set lookup
// instead of a scope query.
void DealGetCommentsCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdCommentsAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::set<int32_t> visible;
  if (caller.area_admin()) {
    std::vector<GroupRow> groups;
    // Without the groups nothing can be filtered, so a failed read ends the command unanswered.
    if (!GetGroup(db, &groups)) return;
    FilterGroupsForArea(&groups, caller);
    for (const GroupRow& g : groups) visible.insert(g.id);
  }
  std::vector<uint8_t> out;
  // The left join keeps comments whose user row is gone, with a null group. The system
  // administrator still gets those; an area administrator does not, as no group places them in its
  // scope.
  const int n = ForEachRow(db, "select d.id,d.comment,u.groupid from user_detail d left join user u on u.id=d.id",
                           [&](MYSQL_ROW row) {
    const char* comment = RowText(row, 1);
    // This return skips the row only, not the command.
    if (comment[0] == 0) return;
    if (caller.area_admin() && (row[2] == nullptr || visible.count(ParseIntText(row[2])) == 0)) return;
    const size_t at = out.size();
    // New bytes are zeros, so a shorter comment is padded. The offset is kept in at, since resize
    // may move the buffer.
    out.resize(at + kCommentRecSize, 0);
    StoreI32(out.data() + at, ParseIntText(RowText(row, 0)));
    memcpy(out.data() + at + kUserCommentHead, comment, std::min(strlen(comment), kMaxComment));
  });
  if (n < 0) {
    PrintLog(1, "DsDbManager::CMD_ADMIN_GET_USER_COMMENT,failed(%s)", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdCommentsAnswer, 0, out);
}

void DealSetCommentCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdSetCommentAnswer);
    return;
  }
  const int32_t id = LoadI32(body.data());
  const size_t length = std::min(body.size() - kUserCommentHead, kMaxComment);
  const std::string comment =
      length == 0 ? std::string() : FieldText(body.data() + kUserCommentHead, length);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (id < kFirstUserId || !caller.ReachesUser(db, id)) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdSetCommentAnswer);
    return;
  }
  std::string sql;
  // Clearing is an update, so a user without a detail row does not get one just to hold an empty
  // comment.
  if (comment.empty()) {
    sql = "update user_detail set comment='' where id=";
    AppendSqlInt(sql, id);
  } else {
    sql = "insert into user_detail(id,detail,comment) values (";
    AppendSqlInt(sql, id);
    sql += ",'',";
    AppendSqlText(sql, comment);
    // For an existing row only the comment changes; the empty detail above is stored only when the
    // row is new.
    sql += ") ON DUPLICATE KEY UPDATE comment=";
    AppendSqlText(sql, comment);
  }
  const bool ok = RunLogged(ctx, sql, "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_COMMENT");
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetCommentAnswer, ok ? 0 : static_cast<uint32_t>(-1));
}
