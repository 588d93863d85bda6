// Each user's list of the attachments he holds: listing it (363), adding an
// entry (365) and removing entries (367), for himself or, as far as the
// owner's attachment share flag allows, in a friend's list (an area
// administrator's session only in the lists of the users of its groups).
// Every entry holds one reference to the stored attachment.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/commands/attachments/atta.h"
#include "database/commands/attachments/gate.h"
#include "database/commands/user_objects/friend.h"
#include "database/commands/user_objects/obj_share.h"
#include "database/commands/users/login.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdListAnswer = 364, kCmdAddAnswer = 366, kCmdDelAnswer = 368;
// The 136-byte list entry.
constexpr size_t kEntrySize = 136;
constexpr size_t kEntryOwnerOffset = 16, kEntryNameOffset = 26, kEntryNameSize = 100;
constexpr size_t kEntryExtOffset = 126, kEntryExtSize = 10;
constexpr int32_t kNotUploaded = -3, kNoRight = -4;
constexpr size_t kMaxDeleteIds = 1000;

// True when user may do what right asks in owner's list: another owner's
// list must lie within the session's reach and be shared with the right.
bool MayUseList(MYSQL* db, const RequestScope& scope, int64_t owner, int64_t user, int64_t right) {
  return owner == user || (scope.ReadsTreeOf(db, owner) && (GetAttaShareFlag(db, owner, user) & right) != 0);
}

std::string WhereUser(int64_t owner) {
  std::string sql = " where userid=";
  AppendSqlInt(sql, owner);
  return sql;
}

// The owner's count and size from his list as it now is.
void RecountUserAtta(MYSQL* db, int64_t owner) {
  int32_t count = 0;
  int64_t size = 0;
  DoAndGetSqlTowValue2(db, "select count(datalen),sum(datalen) from user_atta" + WhereUser(owner), &count, &size);
  if (count <= 0) count = 0, size = 0;
  std::string sql = "update user_atta_info set atta_cnt=";
  AppendSqlInt(sql, count);
  sql += ",atta_size=";
  AppendSqlInt(sql, std::max<int64_t>(size, 0));
  RunSql(db, sql + WhereUser(owner));
}

// Adds or renames the entry in owner's list; false when a statement failed
// (nothing is then written).
bool AddListEntry(MYSQL* db, const AttaStore& store, int64_t owner, const uint8_t* entry, uint32_t now) {
  const int64_t oid = LoadI64(entry);
  const uint32_t mtime = LoadU32(entry + 8);
  const int32_t datalen = LoadI32(entry + 12);
  const std::string name = FieldText(entry + kEntryNameOffset, kEntryNameSize - 1);
  const std::string ext = FieldText(entry + kEntryExtOffset, kEntryExtSize - 1);
  std::string where = WhereUser(owner) + " and oid=";
  AppendSqlInt(where, oid);
  std::string header_where = " where oid=";
  AppendSqlInt(header_where, oid);
  SqlTransaction t(db);
  const int64_t known = DoAndGetSqlInt(db, "select count(*) from user_atta" + where + " for update");
  if (!t.ok() || known < 0) {
    PrintLog(1, "CDbShare::CmdSetObjAttaList::CMD_SET_OBJ_ATTA_LIST Error,MYSQL_QUERY,%s", SqlError(db));
    return false;
  }
  std::string sql;
  if (known > 0) {
    sql = "update user_atta set mtime=";
    AppendSqlUint(sql, mtime);
    sql += ",name=";
    AppendSqlText(sql, name);
    sql += ",extname=";
    AppendSqlText(sql, ext);
    if (!RunSql(db, sql + where)) return false;
    sql = std::string("update ") + store.header_table() + " set lasttime=";
    AppendSqlUint(sql, now);
    if (!RunSql(db, sql + header_where)) return false;
    return t.Commit();
  }
  sql = "insert into user_atta(userid,oid,mtime,name,extname,datalen) values(";
  AppendSqlInt(sql, owner);
  sql += ",";
  AppendSqlInt(sql, oid);
  sql += ",";
  AppendSqlUint(sql, mtime);
  sql += ",";
  AppendSqlText(sql, name);
  sql += ",";
  AppendSqlText(sql, ext);
  sql += ",";
  AppendSqlInt(sql, datalen);
  // The reference and the totals count only an entry that was written.
  if (RunSqlCount(db, sql + ")") != 1) return false;
  sql = std::string("update ") + store.header_table() + " set lasttime=";
  AppendSqlUint(sql, now);
  if (!RunSql(db, sql + ",ref=ref+1" + header_where)) return false;
  sql = "insert into user_atta_info(userid,atta_cnt,atta_size) values(";
  AppendSqlInt(sql, owner);
  sql += ",1,";
  AppendSqlInt(sql, datalen);
  sql += ") ON DUPLICATE KEY UPDATE atta_cnt=atta_cnt+1,atta_size=atta_size+";
  AppendSqlInt(sql, datalen);
  if (!RunSql(db, sql)) return false;
  return t.Commit();
}

// Removes the listed entries of owner's list; each attachment whose entry
// was there loses one reference.
bool DeleteListEntries(MYSQL* db, const AttaStore& store, int64_t owner, const std::vector<int64_t>& ids,
                       uint32_t now) {
  SqlTransaction t(db);
  const std::string where = WhereUser(owner) + " and oid in";
  std::vector<int64_t> held;
  if (!t.ok() || ForEachRow(db, "select oid from user_atta" + where + SqlIdList(ids) + " for update",
                            [&](MYSQL_ROW row) { held.push_back(ParseInt64Text(RowText(row, 0))); }) < 0) {
    PrintLog(1, "CDbShare::CmdDelObjAtta,Error,MYSQL_QUERY,%s", SqlError(db));
    return false;
  }
  if (!held.empty()) {
    const std::string list = SqlIdList(held);
    std::string sql = std::string("update ") + store.header_table() + " set ref=ref-1,lasttime=";
    AppendSqlUint(sql, now);
    if (!RunSql(db, "delete from user_atta" + where + list) || !RunSql(db, sql + " where oid in" + list)) return false;
  }
  RecountUserAtta(db, owner);
  return t.Commit();
}

}  // namespace

void DealGetObjAttaListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  AttaStoreUse use;
  if (!use.ok()) return;  // the store is being converted
  const int64_t user = req.user_id;
  const int64_t owner = req.body.size() == 8 ? NamedOwner(LoadI64(req.body.data()), user) : user;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  uint32_t value = 0;
  if (MayUseList(db, ctx.scope(), owner, user, kShareRead)) {
    const int n = ForEachRow(db, "select oid,mtime,name,extname,datalen from user_atta" + WhereUser(owner), [&](MYSQL_ROW row) {
      const size_t at = out.size();
      out.resize(at + kEntrySize, 0);
      uint8_t* p = out.data() + at;
      StoreI64(p, ParseInt64Text(RowText(row, 0)));
      StoreU32(p + 8, static_cast<uint32_t>(ParseInt64Text(RowText(row, 1))));
      StoreI32(p + 12, ParseIntText(RowText(row, 4)));
      const char* name = RowText(row, 2);
      memcpy(p + kEntryNameOffset, name, strnlen(name, kEntryNameSize - 1));
      const char* ext = RowText(row, 3);
      memcpy(p + kEntryExtOffset, ext, strnlen(ext, kEntryExtSize - 1));
    });
    if (n < 0) {
      PrintLog(1, "CDbShare::CmdGtObjAttaList::CMD_GET_OBJ_ATTA_LIST Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
    value = 1;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdListAnswer, value, out);
}

void DealSetObjAttaListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kEntrySize) return;
  AttaStoreUse use;
  if (!use.ok()) return;  // the store is being converted
  const int64_t user = req.user_id;
  const uint8_t* entry = req.body.data();
  const int64_t owner = NamedOwner(LoadI64(entry + kEntryOwnerOffset), user);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const AttaStore store = CurrentAttaStore();
  std::string sql = std::string("select rcvok from ") + store.header_table() + " where oid=";
  AppendSqlInt(sql, LoadI64(entry));
  int32_t value = 0;
  if (DoAndGetSqlInt(db, sql) != 1) {
    value = kNotUploaded;
  } else if (!MayUseList(db, ctx.scope(), owner, user, kShareWrite)) {
    value = kNoRight;
  } else if (!AddListEntry(db, store, owner, entry, ctx.now())) {
    return;  // nothing written; a failed statement gets no answer
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdAddAnswer, static_cast<uint32_t>(value));
}

void DealDelObjAttaListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  AttaStoreUse use;
  if (!use.ok()) return;  // the store is being converted
  const int64_t user = req.user_id;
  size_t count = req.body.size() / 8, first = 0;
  int64_t owner = user;
  if (req.value == 1 && count > 0) {
    owner = NamedOwner(LoadI64(req.body.data()), user);
    first = 1;
  }
  if (count - first < 1 || count - first > kMaxDeleteIds) return;
  std::vector<int64_t> ids;
  for (size_t i = first; i < count; ++i) ids.push_back(LoadI64(req.body.data() + 8 * i));
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  uint32_t value = 0;
  if (MayUseList(db, ctx.scope(), owner, user, kShareDelete)) {
    if (!DeleteListEntries(db, CurrentAttaStore(), owner, ids, ctx.now())) return;
    value = 1;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelAnswer, value);
}
