// A chat group's members: the list (545), adding and removing them (547,
// 549, the owner's), a member's own settings (551) and its position
// reports (577).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "database/commands/messages/messages.h"
#include "database/commands/messages/qun.h"
#include "database/commands/users/login.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Handles requests that read or change the rows of user_qun_member. The handlers share one path:
// check the body size, copy out what is needed, release the context, work on the database, and
// take the context back before answering. A caller without the right gets no answer at all.
// Changes to membership or settings are also told to the other members, while position reports are
// written silently. The member record has one layout for the list answer and the settings request,
// so the offsets used on both sides must stay in step.
constexpr uint16_t kCmdMembersAnswer = 546, kCmdAddAnswer = 548, kCmdDelAnswer = 550, kCmdSetAnswer = 552,
                   kCmdQunNotice = 560;
constexpr size_t kPositionReportSize = 32;
// A bound device shared with every group.
constexpr int64_t kShareAllGroups = 1;

// The group's QunMemberRec records (lldev left 0); false when the query failed.
bool GetQunMembers(MYSQL* db, int64_t qid, std::vector<std::vector<uint8_t>>* out) {
  std::string sql =
      "select qid,uid,name,sta_flag,msg_flag,pic_flag,lastlltime,lastlng,lastlat,lastalt,lastlldiff,ctime,lstime,"
      "showflag,showalpha,lineclr,circleclr from user_qun_member where qid=";
  AppendSqlInt(sql, qid);
  // The callback reads columns by position, so the select list and the row indexes must change
  // together. Rows are appended to out as they arrive.
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
           std::vector<uint8_t> rec(kQunMemberRecSize, 0);
           uint8_t* p = rec.data();
           StoreI64(p, QunColInt(row, 0));
           StoreI64(p + 8, QunColInt(row, 1));
           // At most kQunMemberNameSize - 1 bytes are copied into a zeroed record, so the name is
           // always terminated.
           memcpy(p + kQunMemberNameOffset, RowText(row, 2), strnlen(RowText(row, 2), kQunMemberNameSize - 1));
           StoreI32(p + 48, static_cast<int32_t>(QunColInt(row, 3)));
           StoreI32(p + 52, static_cast<int32_t>(QunColInt(row, 4)));
           StoreI32(p + 56, static_cast<int32_t>(QunColInt(row, 5)));
           StoreU32(p + 60, static_cast<uint32_t>(QunColInt(row, 6)));
           StoreF64(p + 64, strtod(RowText(row, 7), nullptr));
           StoreF64(p + 72, strtod(RowText(row, 8), nullptr));
           StoreI32(p + 80, static_cast<int32_t>(QunColInt(row, 9)));
           StoreI32(p + 84, static_cast<int32_t>(QunColInt(row, 10)));
           StoreU32(p + 88, static_cast<uint32_t>(QunColInt(row, 11)));
           StoreU32(p + 92, static_cast<uint32_t>(QunColInt(row, 12)));
           p[97] = static_cast<uint8_t>(static_cast<int32_t>(QunColInt(row, 13)));
           p[98] = static_cast<uint8_t>(static_cast<int32_t>(QunColInt(row, 14)));
           StoreU32(p + 100, static_cast<uint32_t>(QunColInt(row, 15)));
           StoreU32(p + 104, static_cast<uint32_t>(QunColInt(row, 16)));
           out->push_back(std::move(rec));
         }) >= 0;
}

// Adds every id that names a user, under its user name; a user who is
// already a member stays as he was.
void AddQunMembers(MYSQL* db, int64_t qid, const std::vector<int64_t>& ids, uint32_t now) {
  // The users are gathered first and inserted after the select has finished on this connection. An
  // id given twice still yields one row here, and an id without a user yields none.
  std::vector<std::pair<int64_t, std::string>> users;
  if (ForEachRow(db, "select id,name from user where id in" + SqlIdList(ids), [&](MYSQL_ROW row) {
        users.emplace_back(QunColInt(row, 0), RowText(row, 1));
      }) < 0) {
    PrintLog(1, "CDbShare::AddQunMembers,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  // Team members share their positions and each gets the next colour.
  const bool team = IsTeamGroup(qid);
  int64_t colour = 0;
  if (team) {
    std::string sql = "select max(lineclr) from user_qun_member where qid=";
    AppendSqlInt(sql, qid);
    sql += " and (showflag&1)=0";
    colour = std::max<int64_t>(DoAndGetSqlInt(db, sql), 0) + 1;
  }
  QunMemberInit init;
  // DealSetQunMemberStaCmd writes only to rows with sta_flag 1, so team members can report
  // positions from the start, while others must first turn this on in their settings.
  init.sta_flag = team ? 1 : 0;
  // One second before now, which puts the new member's lstime just before the system message about
  // the joining, stamped with now.
  init.lstime = now - 1;
  init.showflag = team ? 2 : 0;
  init.lineclr = colour;
  // The result of each insert is ignored, so one refused row does not stop the rest.
  for (const auto& [uid, name] : users) InsertQunMember(db, qid, uid, name, now, init);
}

}  // namespace

void DealGetQunMemberCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 8) return;
  const int64_t qid = LoadI64(req.body.data());
  const int64_t caller = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!MayReadQun(db, qid, caller)) return;
  std::vector<std::vector<uint8_t>> members;
  if (!GetQunMembers(db, qid, &members)) {
    PrintLog(1, "CDbShare::GetQunMembers,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  // A member whose bound device is shared with this group (or all) shows 2.
  std::vector<int64_t> device_sharers;
  // Reads the bindings of all groups and filters them here: for group 500, a shareqid of 1 or 500
  // counts and 501 does not. If the query fails the list stays empty and members keep their stored
  // sta_flag.
  ForEachRow(db, "select uid,shareqid from user_dev_bind where uid>0 and shareqid>0", [&](MYSQL_ROW row) {
    const int64_t share = QunColInt(row, 1);
    if (share == kShareAllGroups || share == qid) device_sharers.push_back(QunColInt(row, 0));
  });
  std::vector<uint8_t> out;
  for (auto& rec : members) {
    const int64_t uid = LoadI64(rec.data() + 8);
    // Only the outgoing record is changed; sta_flag in the database keeps its value.
    if (std::find(device_sharers.begin(), device_sharers.end(), uid) != device_sharers.end()) StoreI32(rec.data() + 48, 2);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdMembersAnswer, static_cast<uint32_t>(members.size()), out);
}

void DealAddQunMemberCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // Eight bytes of group id and at least one user id. A 32-byte body carries (32 - 8) / 8 = 3 ids.
  if (req.body.size() < 16) return;
  const int64_t qid = LoadI64(req.body.data());
  const std::vector<int64_t> ids = ReadQunIds(req.body, 8, kMaxQunIdsPerRequest);
  const int64_t caller = req.user_id;
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!IsQunOwner(db, qid, caller)) return;
  AddQunMembers(db, qid, ids, now);
  TellQunMembers(db, qid, caller, kQunChanged);
  // The names are read from the member rows, so this must follow the insert. Ids that name no user
  // are missing from the text, while those who were members before are listed too.
  SendQunSysMsg(db, qid, caller, kQunSysAdded, GetQunMemberNames(db, qid, ids), now);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdAddAnswer, 0);
}

void DealDelQunMemberCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 16) return;
  const int64_t qid = LoadI64(req.body.data());
  std::vector<int64_t> ids = ReadQunIds(req.body, 8, kMaxQunIdsPerRequest);
  const int64_t caller = req.user_id;
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!IsQunOwner(db, qid, caller)) return;
  // The owner stays, whatever the list says.
  ids.erase(std::remove(ids.begin(), ids.end(), caller), ids.end());
  bool ok = false;
  // Narrows the request to real members: with members 1, 2, 3 and 4, owner 1 and a request for 1,
  // 3 and 9, only 3 is left. Strangers thus get neither a message nor a notice.
  std::vector<int64_t> removed = GetQunMemberIds(db, qid, &ok);
  removed.erase(std::remove_if(removed.begin(), removed.end(),
                               [&](int64_t m) { return std::find(ids.begin(), ids.end(), m) == ids.end(); }),
                removed.end());
  if (ok && !removed.empty()) {
    // Must run before the delete, because the names come from the rows about to go.
    SendQunSysMsg(db, qid, caller, kQunSysRemoved, GetQunMemberNames(db, qid, removed), now);
    std::string sql = "delete from user_qun_member where qid=";
    AppendSqlInt(sql, qid);
    sql += " and uid in" + SqlIdList(removed) + " and uid!=";
    AppendSqlInt(sql, caller);
    // A failed delete ends the command without notices and without an answer.
    if (!RunSql(db, sql)) {
      PrintLog(1, "DsDbManager::DealCmd CMD_DEL_QUN_MEMBER,Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
    TellQunMembers(db, qid, caller, kQunChanged);
    // The removed users no longer have member rows in this group, so they are reached through the
    // list gathered earlier.
    SendCmdToMembers(db, removed, caller, caller, 1, kCmdQunNotice, 0, QunNotice(qid, kQunGone));
  }
  // Also reached when nobody was removed; the answer is the same then.
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelAnswer, 0);
}

void DealSetQunMemberCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kQunMemberRecSize) return;
  // Copied whole because the answer returns the record to the caller. Bytes past the record size
  // are dropped.
  const std::vector<uint8_t> rec(req.body.begin(), req.body.begin() + kQunMemberRecSize);
  const int64_t qid = LoadI64(rec.data());
  const int64_t uid = LoadI64(rec.data() + 8);
  const std::string name = FieldText(rec.data() + kQunMemberNameOffset, kQunMemberNameSize - 1);
  const int64_t caller = req.user_id;
  const uint32_t value = req.value;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // A member changes its own record; the owner any member's name.
  const bool own = uid == caller;
  // Being the owner is not enough for a change to one's own record: that path asks for a member
  // row.
  if (own ? !IsGroupMember(db, qid, caller) : !IsQunOwner(db, qid, caller)) return;
  std::string sql = "update user_qun_member set name=";
  AppendSqlText(sql, name);
  // Any other value changes the name alone. When owner 1 sends a record for member 7 with value 1,
  // again only the name is written, so flags stay in the member's own hands.
  if (own && value == 1) {
    for (auto [column, offset] : {std::pair{",sta_flag=", 48}, {",msg_flag=", 52}, {",pic_flag=", 56}}) {
      sql += column;
      AppendSqlInt(sql, LoadI32(rec.data() + offset));
    }
    sql += ",lldev=";
    AppendSqlInt(sql, LoadI64(rec.data() + 64));
  }
  sql += " where qid=";
  AppendSqlInt(sql, qid);
  sql += " and uid=";
  AppendSqlInt(sql, uid);
  if (!RunLogged(ctx, sql, "DsDbManager::DealCmd CMD_SET_QUN_MEMBER")) return;
  TellQunMembers(db, qid, caller, kQunChanged);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetAnswer, value, rec);
}

void DealSetQunMemberStaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // The fields read below add up to this size: 8 + 8 + 4 + 8 + 4 = 32.
  if (req.body.size() != kPositionReportSize) return;
  ByteReader r(req.body);
  const double lat = r.F64();
  const double lng = r.F64();
  const int32_t diff = r.I32();
  const double alt = r.F64();
  const uint32_t time = r.U32();
  std::string sql = "update user_qun_member set lastlltime=";
  AppendSqlUint(sql, time);
  sql += ",lastlat=";
  if (!AppendSqlDouble(sql, lat)) return;
  sql += ",lastlng=";
  // The altitude is checked here because it is cast to an integer below, and casting a value that
  // is not a number is undefined.
  if (!AppendSqlDouble(sql, lng) || !std::isfinite(alt)) return;
  sql += ",lastlldiff=";
  AppendSqlInt(sql, diff);
  sql += ",lastalt=";
  // Stored as a whole number; a value past the column's range is held at its end.
  AppendSqlInt(sql, static_cast<int64_t>(std::clamp(alt, -2147483648.0, 2147483647.0)));
  // No group is named, so one report updates the sender's row in every group where sta_flag is 1
  // and lldev is 0 or equals the reporting machine code.
  sql += " where uid=";
  AppendSqlInt(sql, req.user_id);
  sql += " and sta_flag=1 and (lldev=0 or lldev=";
  AppendSqlInt(sql, req.machine_code);
  sql += ")";
  ctx.Release();
  // The sender gets no answer, and no notice goes to the group.
  RunSql(ctx.worker()->db(), sql);
}
