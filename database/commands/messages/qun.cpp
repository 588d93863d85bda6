// Chat groups themselves: the caller's groups (537), creating or changing
// one (541) and deleting one with its members, display settings and
// messages (543).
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

constexpr uint16_t kCmdGetAnswer = 538, kCmdSetAnswer = 542, kCmdDelAnswer = 544, kCmdQunNotice = 560;
constexpr int32_t kNewQunLimit = 100000;

constexpr const char* kQunColumns =
    "select user_qun.qid,ownerid,user_qun.name,limittime,limitcnt,limitmb,usercnt,share_flag,table_idx,bulletin,"
    "user_qun_member.ctime,user_qun.lstime,sta_flag,msg_flag,pic_flag,usebytes,lldev,user_qun_member.lstime "
    "from user_qun,user_qun_member where ";

void PutText(std::vector<uint8_t>& rec, size_t offset, size_t size, const char* text) {
  if (text != nullptr) memcpy(rec.data() + offset, text, strnlen(text, size - 1));
}

// One QunRec of a row of kQunColumns.
std::vector<uint8_t> QunRecOfRow(MYSQL_ROW row) {
  auto num = [&](int i) { return QunColInt(row, i); };
  std::vector<uint8_t> rec(kQunRecSize, 0);
  uint8_t* p = rec.data();
  StoreI64(p, num(0));
  StoreI64(p + 8, num(1));
  PutText(rec, kQunNameOffset, kQunNameSize, row[2]);
  StoreU32(p + 80, static_cast<uint32_t>(num(3)));
  StoreI32(p + 84, static_cast<int32_t>(num(4)));
  StoreI32(p + 88, static_cast<int32_t>(num(5)));
  StoreI32(p + 92, static_cast<int32_t>(num(6)));
  StoreI32(p + 96, static_cast<int32_t>(num(7)));
  StoreI32(p + 100, static_cast<int32_t>(num(8)));
  PutText(rec, kQunBulletinOffset, kQunBulletinSize, row[9]);
  StoreU32(p + 104, static_cast<uint32_t>(num(10)));
  StoreU32(p + 108, static_cast<uint32_t>(num(11)));
  p[4208] = static_cast<uint8_t>(num(12));
  p[4209] = static_cast<uint8_t>(num(13));
  p[4210] = static_cast<uint8_t>(num(14));
  StoreI64(p + 4216, num(15));
  StoreI64(p + 4224, num(16));
  StoreU32(p + 4144, static_cast<uint32_t>(num(17)));
  return rec;
}

// Who owns a chosen group id: kNoQun when it is free, kQunUnread when the
// question failed.
constexpr int64_t kNoQun = -1, kQunUnread = -2;
int64_t ChosenQunOwner(MYSQL* db, int64_t qid) {
  std::string sql = "select ownerid from user_qun where qid=";
  AppendSqlInt(sql, qid);
  int64_t owner = kNoQun;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { owner = ParseInt64Text(RowText(row, 0)); }) < 0) return kQunUnread;
  return owner;
}

// A new group's row: with the record's qid, or the database's next id for 0.
// Its id, or 0 when it was not made.
int64_t InsertQun(MYSQL* db, int64_t qid, int64_t owner, const std::string& name, const std::string& bulletin,
                  int32_t share_flag, uint32_t now) {
  std::string sql =
      "insert into user_qun(qid,ownerid,ctime,name,limittime,limitcnt,limitmb,usercnt,share_flag,init_flag,table_idx,"
      "lstime,usebytes,bulletin) values(";
  if (qid == 0) {
    sql += "null";
  } else {
    AppendSqlInt(sql, qid);
  }
  sql += ",";
  AppendSqlInt(sql, owner);
  sql += ",";
  AppendSqlUint(sql, now);
  sql += ",";
  AppendSqlText(sql, name);
  sql += ",0," + std::to_string(kNewQunLimit) + "," + std::to_string(kNewQunLimit) + ",0,";
  AppendSqlInt(sql, share_flag);
  sql += ",0,0,";
  AppendSqlUint(sql, now);
  sql += ",0,";
  AppendSqlText(sql, bulletin);
  sql += ")";
  if (!RunSql(db, sql)) {
    PrintLog(1, "DsDbManager::DealCmd CMD_SET_USER_QUN,Error,MYSQL_QUERY,%s", SqlError(db));
    return 0;
  }
  return qid != 0 ? qid : static_cast<int64_t>(g_mysqlApi.mysql_insert_id(db));
}

// The group a create request asked for, the caller its owner and first
// member: the record's qid, or the database's next one for qid 0. A qid of
// the caller's own group only has its limits reset; another's group, or an
// id outside the chat groups, is never touched. The group's id, or 0.
int64_t CreateQun(MYSQL* db, int64_t qid, int64_t owner, const std::string& owner_name, const std::string& name,
                  const std::string& bulletin, int32_t share_flag, uint32_t now) {
  const int64_t holder = qid == 0 ? kNoQun : ChosenQunOwner(db, qid);
  if (qid != 0 && (!IsChatGroup(qid) || (holder != kNoQun && holder != owner))) return 0;
  if (holder == owner) {
    std::string sql = "update user_qun set limittime=0,limitcnt=" + std::to_string(kNewQunLimit) +
                      ",limitmb=" + std::to_string(kNewQunLimit) + " where qid=";
    AppendSqlInt(sql, qid);
    sql += " and ownerid=";
    AppendSqlInt(sql, owner);
    if (!RunSql(db, sql)) {
      PrintLog(1, "DsDbManager::DealCmd CMD_SET_USER_QUN,Error,MYSQL_QUERY,%s", SqlError(db));
      return 0;
    }
  } else {
    qid = InsertQun(db, qid, owner, name, bulletin, share_flag, now);
    if (qid == 0) return 0;
  }
  // The creator is the first member, with colour index 1 (an owner of the
  // group already is one and stays as it was).
  QunMemberInit init;
  init.lineclr = 1;
  if (!InsertQunMember(db, qid, owner, owner_name, now, init) && holder != owner) {
    PrintLog(1, "DsDbManager::DealCmd CMD_SET_USER_QUN,Error,member,%s", SqlError(db));
  }
  SendQunSysMsg(db, qid, owner, kQunSysCreated, "", now);
  return qid;
}

// Runs the statements that remove a group; false when the group row stays.
bool DeleteQunRows(MYSQL* db, int64_t qid) {
  const std::string id = std::to_string(qid);
  if (!RunSql(db, "delete from user_qun where qid=" + id)) return false;
  for (const char* statement : {"delete from user_qun_member where qid=", "delete from user_qun_sta_show where qid=",
                                "delete from msgnew_1 where ownerid=", "delete from msgext_1 where ownerid="}) {
    if (!RunSql(db, statement + id)) PrintLog(1, "DsDbManager::DealCmd CMD_DEL_USER_QUN,Error,%s", SqlError(db));
  }
  return true;
}

}  // namespace

void DealGetUserQunCmd(DbCmdContext& ctx) {
  const int64_t user = ctx.request().user_id;
  ctx.Release();
  std::string sql = kQunColumns;
  if (user == kSystemAdminId) {
    sql += "uid=ownerid and user_qun.qid=user_qun_member.qid";
  } else {
    sql += "uid=";
    AppendSqlInt(sql, user);
    sql += " and user_qun.qid=user_qun_member.qid";
  }
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  uint32_t count = 0;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        const std::vector<uint8_t> rec = QunRecOfRow(row);
        out.insert(out.end(), rec.begin(), rec.end());
        ++count;
      }) < 0) {
    PrintLog(1, "CMD_GET_USER_QUN err=%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdGetAnswer, count, out);
}

void DealSetUserQunCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kQunRecSize) return;
  std::vector<uint8_t> rec = req.body;
  const int64_t caller = req.user_id;
  const uint32_t value = req.value;
  const std::string owner_name = req.user_name;
  const int64_t qid = LoadI64(rec.data());
  const std::string name = FieldText(rec.data() + kQunNameOffset, kQunNameSize - 1);
  const std::string bulletin = FieldText(rec.data() + kQunBulletinOffset, kQunBulletinSize - 1);
  const int32_t share_flag = LoadI32(rec.data() + 96);
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (value == 0) {
    // Only the owner (or the system administrator, who may delete any
    // group) changes a group.
    if (caller != kSystemAdminId && !IsQunOwner(db, qid, caller)) return;
    std::string sql = "update user_qun set name=";
    AppendSqlText(sql, name);
    sql += ",share_flag=";
    AppendSqlInt(sql, share_flag);
    sql += ",bulletin=";
    AppendSqlText(sql, bulletin);
    sql += " where qid=";
    AppendSqlInt(sql, qid);
    if (!RunLogged(ctx, sql, "DsDbManager::DealCmd CMD_SET_USER_QUN")) return;
  } else {
    const int64_t created = CreateQun(db, qid, caller, owner_name, name, bulletin, share_flag, now);
    if (created == 0) return;
    StoreI64(rec.data(), created);
    StoreI64(rec.data() + 8, caller);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetAnswer, value, rec);
}

void DealDelUserQunCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 8) return;
  const int64_t qid = LoadI64(req.body.data());
  const int64_t caller = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (caller != kSystemAdminId && !IsQunOwner(db, qid, caller)) return;
  bool ok = false;
  const std::vector<int64_t> members = GetQunMemberIds(db, qid, &ok);
  if (!ok || !DeleteQunRows(db, qid)) {
    PrintLog(1, "DsDbManager::DealCmd CMD_DEL_USER_QUN,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  const std::vector<uint8_t> notice = QunNotice(qid, kQunGone);
  SendCmdToMembers(db, members, caller, caller, 3, kCmdQunNotice, 0, notice);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelAnswer, 0);
  ctx.Answer(1, kCmdQunNotice, 0, notice);
}
