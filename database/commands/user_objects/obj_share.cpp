// Sharing object folders and the attachment list with friends.
#include "database/commands/user_objects/obj_share.h"

#include <string>
#include <vector>

#include "database/commands/user_objects/user_obj_tree.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// An attachment entry is the friend id in bytes 0 to 7, the flag in 8 to 11 and four bytes that
// are left zero in answers and not read in requests.
constexpr size_t kAttaShareEntrySize = 16;
// A folder entry keeps its first eight bytes zero, with the friend id at 8 and the flag at 16.
constexpr size_t kFolderShareEntrySize = 24;
// 999 whole entries of 16 bytes are 15984; the other 15 bytes leave room for a partial entry,
// which the loop over the body does not read.
constexpr size_t kMaxAttaShareBody = 15999;
constexpr size_t kMaxFriendIds = 999;
constexpr size_t kDelFolderShareHead = 16;

// While the attachment store is being converted its share commands wait.
bool AttaStoreBusy() { return g_dbShared.m_AttaTransfer.state.load() != 0; }

// A flag as lists show it: "explicitly not shared" reads as 0.
int32_t ListedFlag(int64_t stored) { return stored == kShareRefused ? 0 : static_cast<int32_t>(stored); }

// A client's flag as stored: 0 becomes "explicitly not shared".
int32_t StoredFlag(int32_t flag) { return flag == 0 ? static_cast<int32_t>(kShareRefused) : flag; }

// The entries of the (friend id, flag) rows sql selects: entry_size bytes
// each, the friend id at id_offset and the flag behind it; false when the
// query failed.
bool ListShares(MYSQL* db, const std::string& sql, size_t entry_size, size_t id_offset, std::vector<uint8_t>* out) {
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
           // The position is taken before the resize, while the size still marks where the new
           // entry starts. The pointers are taken after it, since growing may move the buffer. The
           // zero fill covers the bytes no field writes.
           const size_t at = out->size() + id_offset;
           out->resize(out->size() + entry_size, 0);
           StoreI64(out->data() + at, ParseInt64Text(RowText(row, 0)));
           StoreI32(out->data() + at + 8, ListedFlag(ParseInt64Text(RowText(row, 1))));
         }) >= 0;
}

// Reads whole ids and leaves a remainder alone: 20 bytes give two ids, fewer than 8 give none.
std::vector<int64_t> ReadFriendIds(std::span<const uint8_t> bytes) {
  std::vector<int64_t> ids;
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) ids.push_back(LoadI64(bytes.data() + at));
  return ids;
}

// folder_clause goes into the statement as it stands, so it must start with " and " or be empty,
// as it is for the attachment table.
std::string SelectFlag(const char* table, int64_t owner, const std::string& folder_clause, int64_t fnd) {
  std::string sql = std::string("select shareflag from ") + table + " where userid=";
  AppendSqlInt(sql, owner);
  sql += folder_clause + " and fndid=";
  AppendSqlInt(sql, fnd);
  return sql;
}

// Asks for the friend's own row first and reads the row of friend id 0 only when the own row
// settles nothing, so a decided friend costs one query.
int64_t LookUpFlag(MYSQL* db, const char* table, int64_t owner, int64_t fnd, const std::string& folder_clause) {
  const int64_t own = DoAndGetSqlInt(db, SelectFlag(table, owner, folder_clause, fnd));
  if (own == kShareRefused || own > 0) return ShareFlagFromRows(own, 0);
  return ShareFlagFromRows(own, DoAndGetSqlInt(db, SelectFlag(table, owner, folder_clause, 0)));
}

// head must end just before the flag's value, with its comma. The flag is written twice, for a new
// row and for one whose key exists, so setting a share again replaces the old flag.
std::string Upsert(const std::string& head, int32_t flag) {
  std::string sql = head;
  AppendSqlInt(sql, flag);
  sql += ") ON DUPLICATE KEY UPDATE shareflag=";
  AppendSqlInt(sql, flag);
  return sql;
}

}  // namespace

// A refusal in the own row beats a grant to everybody: (128, 5) gives 0, (4, 1) gives 4, (0, 5)
// gives 5, and (0, 128) or (0, -1) gives 0.
int64_t ShareFlagFromRows(int64_t own_row, int64_t every_row) {
  if (own_row == kShareRefused) return 0;
  if (own_row > 0) return own_row;
  return every_row >= 0 && every_row != kShareRefused ? every_row : 0;
}

int64_t GetAttaShareFlag(MYSQL* db, int64_t owner, int64_t fnd) { return LookUpFlag(db, "user_atta_share", owner, fnd, ""); }

int64_t GetObjGrpShareFlag(MYSQL* db, int64_t owner, int64_t fnd, int64_t folder) {
  std::string clause = " and uoid=";
  AppendSqlInt(clause, folder);
  return LookUpFlag(db, "user_objgrp_share", owner, fnd, clause);
}

void DealGetObjAttaShareCmd(DbCmdContext& ctx) {
  // A busy store ends the command without an answer, here and in the set and delete commands.
  if (AttaStoreBusy()) return;
  const int64_t user = ctx.request().user_id;
  // The query runs between Release and TakeBack, so the session is not held while the database
  // works. Answer needs a TakeBack that succeeded; otherwise the result is dropped.
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select fndid,shareflag from user_atta_share where userid=";
  AppendSqlInt(sql, user);
  std::vector<uint8_t> out;
  if (!ListShares(db, sql, kAttaShareEntrySize, 0, &out)) {
    PrintLog(0x20, "CDbSrv::CMD_GET_OBJ_ATTA_SHARE Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  // The value carries the number of entries; a user without shares gets 0 and an empty body.
  ctx.Answer(3, 384, static_cast<uint32_t>(out.size() / kAttaShareEntrySize), out);
}

void DealSetObjAttaShareCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  if (AttaStoreBusy() || body.size() < kAttaShareEntrySize || body.size() > kMaxAttaShareBody) return;
  const int64_t user = ctx.request().user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Each entry on its own: one that fails leaves the others standing.
  for (size_t at = 0; at + kAttaShareEntrySize <= body.size(); at += kAttaShareEntrySize) {
    std::string head = "insert into user_atta_share(userid,fndid,shareflag) values(";
    AppendSqlInt(head, user);
    head += ",";
    AppendSqlInt(head, LoadI64(body.data() + at));
    head += ",";
    // A flag of 0 is stored as 128, so the row still decides in LookUpFlag and shuts this friend
    // out even when the row for friend id 0 grants something.
    RunSql(db, Upsert(head, StoredFlag(LoadI32(body.data() + at + 8))));
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 386, 0);
}

void DealDelObjAttaShareCmd(DbCmdContext& ctx) {
  if (AttaStoreBusy()) return;
  const std::vector<int64_t> ids = ReadFriendIds(ctx.request().body);
  // An empty list has to stop here, because MySQL does not accept "in ()".
  if (ids.empty() || ids.size() > kMaxFriendIds) return;
  const int64_t user = ctx.request().user_id;
  ctx.Release();
  std::string sql = "delete from user_atta_share where userid=";
  AppendSqlInt(sql, user);
  // Deleting a row is not the same as setting flag 0: without an own row the friend falls back on
  // what the row for friend id 0 grants.
  RunSql(ctx.worker()->db(), sql + " and fndid in " + SqlIdList(ids));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 388, 0);
}

void DealGetUserObjShareCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t user = ctx.request().user_id;
  const int64_t folder = LoadI64(body.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select fndid,shareflag from user_objgrp_share where userid=";
  AppendSqlInt(sql, user);
  sql += " and uoid=";
  AppendSqlInt(sql, folder);
  std::vector<uint8_t> out;
  if (!ListShares(db, sql, kFolderShareEntrySize, 8, &out)) {
    PrintLog(0x20, "CDbShare::CMD_GET_OBJ_ATTA_SHARE Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, 392, static_cast<uint32_t>(out.size() / kFolderShareEntrySize), out);
}

void DealSetUserObjShareCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t folder = LoadI64(body.data());
  const int64_t fnd = LoadI64(body.data() + 8);
  // The body holds the folder at 0, the friend id at 8 and the flag at 16.
  const int32_t flag = StoredFlag(LoadI32(body.data() + 16));
  // The root is never shared.
  if (folder < 2) return;
  const int64_t user = ctx.request().user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Only a folder of the user's own tree is shared: one he does not have
  // gets no row (and the answer all the same).
  if (HasFolderRow(db, user, folder)) {
    std::string head = "insert into user_objgrp_share(userid,uoid,fndid,shareflag) values(";
    // Leaves "user,folder,fnd," behind the bracket, the open end that Upsert completes with the
    // flag.
    for (const int64_t v : {user, folder, fnd}) {
      AppendSqlInt(head, v);
      head += ",";
    }
    RunSql(db, Upsert(head, flag));
  }
  // Shares of folders the user no longer has go.
  std::string purge = "delete from user_objgrp_share where userid=";
  AppendSqlInt(purge, user);
  // The subquery lists the folders the user has now. The purge runs on each set command that gets
  // this far, whether or not a share was written above.
  purge += std::string(" and uoid not in(select uoid from ") + kUserObjGroupTable + " where userid=";
  AppendSqlInt(purge, user);
  RunSql(db, purge + ")");
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 394, 0);
}

void DealDelUserObjShareCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  // 1 to 999 whole ids after the head (a partial id at the end is not read).
  if (body.size() < kDelFolderShareHead + 8 || body.size() > kDelFolderShareHead + 8 * kMaxFriendIds + 7) return;
  // The ids start at byte 16, so a body of 32 bytes names two friends.
  const std::vector<int64_t> ids = ReadFriendIds(std::span<const uint8_t>(body).subspan(kDelFolderShareHead));
  const int64_t user = ctx.request().user_id;
  const int64_t folder = LoadI64(body.data());
  // The 16 head bytes go back unchanged in the answer; of these only the folder id in the first
  // eight is used here.
  const std::vector<uint8_t> head(body.begin(), body.begin() + kDelFolderShareHead);
  ctx.Release();
  std::string sql = "delete from user_objgrp_share where userid=";
  AppendSqlInt(sql, user);
  sql += " and uoid=";
  AppendSqlInt(sql, folder);
  RunSql(ctx.worker()->db(), sql + " and fndid in " + SqlIdList(ids));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 396, 0, head);
}
