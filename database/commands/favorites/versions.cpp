// Listing the versions of a favourite or of a folder's children (273),
// counting and purging backups (353).
#include <algorithm>
#include <cstring>

#include "database/commands/favorites/favorite.h"
#include "database/commands/favorites/history.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"

namespace {

// Records one history answer holds.
constexpr size_t kMaxVersions = 10000;
// CommonVersion and BakVersion read these columns by position, so the order is fixed: 0 to 6 are
// shared with kLiveColumns, and 7, 8 and 9 are bkuser, bktype and bktime.
constexpr const char* kBakColumns = "id,pid,userid,name,type,mtime,datalen,bkuser,bktype,bktime";
constexpr const char* kLiveColumns = "id,pid,userid,name,type,mtime,datalen,optuid";

// A backup row (kBakColumns) with its status; the version time is the
// backup's mtime or, with by_bktime, its bktime.
// The seven columns kBakColumns and kLiveColumns share, in that order.
VersionRec CommonVersion(MYSQL_ROW row) {
  VersionRec v;
  v.id = ParseInt64Text(RowText(row, 0));
  v.pid = ParseInt64Text(RowText(row, 1));
  v.userid = ParseInt64Text(RowText(row, 2));
  v.name = RowText(row, 3);
  v.type = ParseIntText(RowText(row, 4));
  v.mtime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 5)));
  v.datalen = ParseIntText(RowText(row, 6));
  return v;
}

// A negative status means the row's own bktype is reported; otherwise the caller's status replaces
// it.
VersionRec BakVersion(MYSQL_ROW row, int32_t status, bool by_bktime) {
  VersionRec v = CommonVersion(row);
  v.oper = ParseInt64Text(RowText(row, 7));
  v.status = status < 0 ? ParseIntText(RowText(row, 8)) : status;
  v.vtime = by_bktime ? static_cast<uint32_t>(ParseInt64Text(RowText(row, 9))) : v.mtime;
  return v;
}

// A live row (kLiveColumns): the operator is the last writer, or the owner.
VersionRec LiveVersion(MYSQL_ROW row, int32_t status) {
  VersionRec v = CommonVersion(row);
  const int64_t optuid = ParseInt64Text(RowText(row, 7));
  v.oper = optuid != 0 ? optuid : v.userid;
  v.status = status;
  v.vtime = v.mtime;
  v.live = 1;
  return v;
}

std::string Q(const char* head, int64_t a) {
  std::string sql = head;
  AppendSqlInt(sql, a);
  return sql;
}

// Adds the backups a query gives; false when it failed.
bool AddBackups(MYSQL* db, const std::string& sql, int32_t status, bool by_bktime, std::vector<VersionRec>* list,
                bool first_only = false) {
  bool taken = false;
  // A query that gives no rows still counts as success; only a negative result from ForEachRow
  // makes this false.
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
           if (first_only && taken) return;
           taken = true;
           InsertVersionSorted(BakVersion(row, status, by_bktime), list);
         }) >= 0;
}

// Callers first find mtime with a min or max query, then use this to fetch the whole row.
std::string BakAt(int64_t id, int64_t mtime) {
  std::string sql = std::string("select ") + kBakColumns + " from favorite_bak where id=";
  AppendSqlInt(sql, id);
  sql += " and mtime=";
  AppendSqlInt(sql, mtime);
  return sql;
}

// One present child of folder (mode bit 0).
bool AddPresentChild(MYSQL* db, int64_t folder, const VersionRec& child, std::vector<VersionRec>* list) {
  // A negative result stands for a failed query and stops the listing; 0 is taken as no backup.
  const int64_t first = DoAndGetSqlInt(db, Q("select min(mtime) from favorite_bak where id=", child.id));
  if (first < 0) return false;
  // No backup is older than the live row, so the live row itself is the first version. With a
  // child mtime of 500, an oldest backup of 500 or none ends here, while one of 300 goes on.
  if (first == 0 || first >= child.mtime) {
    VersionRec v = child;
    v.status = 0;
    InsertVersionSorted(v, list);
    return true;
  }
  // Stays -1 when the backup is gone by the second query; that matches no folder, as the command
  // refuses negative ids.
  int64_t first_pid = -1;
  if (ForEachRow(db, BakAt(child.id, first), [&](MYSQL_ROW row) { first_pid = ParseInt64Text(RowText(row, 1)); }) < 0) {
    return false;
  }
  // The item's oldest version already lay in this folder, so that backup is listed with its own
  // bktype, placed by bktime.
  if (first_pid == folder) return AddBackups(db, BakAt(child.id, first), -1, true, list);
  // It came from another folder: its first change here, or the live row.
  std::string sql = Q("select min(mtime) from favorite_bak where pid=", folder);
  sql += " and bktype=0 and id=";
  AppendSqlInt(sql, child.id);
  const int64_t here = DoAndGetSqlInt(db, sql);
  if (here < 0) return false;
  if (here > 0) return AddBackups(db, BakAt(child.id, here), 3, true, list);
  VersionRec v = child;
  v.status = 3;
  InsertVersionSorted(v, list);
  return true;
}

// One item once kept in folder (mode bit 1).
bool AddRemovedChild(MYSQL* db, int64_t folder, int64_t id, std::vector<VersionRec>* list) {
  // Takes the latest bktype 1 backup kept in this folder, as status 2; none is no error.
  std::string sql = std::string("select ") + kBakColumns + " from favorite_bak where pid=";
  AppendSqlInt(sql, folder);
  sql += " and bktype=1 and id=";
  AppendSqlInt(sql, id);
  sql += " order by bktime desc limit 1";
  if (!AddBackups(db, sql, 2, true, list)) return false;
  // Finds out whether the item is still live under another parent. If so, its newest bktype 0
  // backup from this folder is listed too, as status 4.
  sql = Q("select 1 from favorite where id=", id) + " and pid!=";
  AppendSqlInt(sql, folder);
  const int64_t elsewhere = DoAndGetSqlInt(db, sql);
  if (elsewhere < 0) return false;
  if (elsewhere == 0) return true;
  sql = Q("select max(mtime) from favorite_bak where pid=", folder) + " and bktype=0 and id=";
  AppendSqlInt(sql, id);
  const int64_t last = DoAndGetSqlInt(db, sql);
  if (last < 0) return false;
  return last == 0 || AddBackups(db, BakAt(id, last), 4, true, list);
}

}  // namespace

// Four 8-byte numbers fill offsets 0 to 31, six 4-byte ones 32 to 55, and the name starts at 56.
// The name is cut to 99 bytes, so it ends by offset 154, and the bytes after it keep the zeros of
// the memset.
void StoreVersionRec(const VersionRec& v, uint8_t* out) {
  memset(out, 0, kVersionRecSize);
  StoreI64(out, v.id);
  StoreI64(out + 8, v.pid);
  StoreI64(out + 16, v.userid);
  StoreI64(out + 24, v.oper);
  StoreI32(out + 32, v.status);
  StoreU32(out + 36, v.vtime);
  StoreU32(out + 40, v.mtime);
  StoreI32(out + 44, v.type);
  StoreI32(out + 48, v.datalen);
  StoreI32(out + 52, v.live);
  memcpy(out + 56, v.name.data(), std::min<size_t>(v.name.size(), 99));
}

// Keeps the list newest first by vtime. A version with mtime 0 is dropped, and of two with the
// same id and mtime the first one added stays, so the order in which callers add matters.
void InsertVersionSorted(const VersionRec& v, std::vector<VersionRec>* list) {
  if (v.mtime == 0) return;
  for (const VersionRec& r : *list) {
    if (r.id == v.id && r.mtime == v.mtime) return;
  }
  // The strict comparison puts equal times after those already listed: adding 700 to 900, 700, 500
  // places it just before 500.
  const auto at = std::find_if(list->begin(), list->end(), [&](const VersionRec& r) { return r.vtime < v.vtime; });
  list->insert(at, v);
}

// Mode 0 lists the versions of one item; otherwise id is a folder, and bits 0 and 1 may be
// combined into one list. When a query fails, the versions gathered so far are returned.
std::vector<VersionRec> GetFavoriteHistory(MYSQL* db, int64_t id, uint8_t mode) {
  std::vector<VersionRec> list;
  if (mode == 0) {
    std::string sql = std::string("select ") + kBakColumns + " from favorite_bak where id=";
    AppendSqlInt(sql, id);
    // 9999 backups leave room for the live row within kMaxVersions.
    sql += " order by mtime desc limit 9999";
    if (!AddBackups(db, sql, 1, false, &list)) return list;
    sql = std::string("select ") + kLiveColumns + " from favorite where id=";
    AppendSqlInt(sql, id);
    if (ForEachRow(db, sql, [&](MYSQL_ROW row) { InsertVersionSorted(LiveVersion(row, 1), &list); }) < 0) return list;
    // Both sources use mtime as vtime here, so the last entry is the oldest one listed; it gets
    // status 0 and the rest keep 1.
    if (!list.empty()) list.back().status = 0;
    return list;
  }
  if ((mode & 1) != 0) {
    // The children are gathered first, so the queries AddPresentChild runs for each come after
    // this one's rows are read.
    std::vector<VersionRec> children;
    std::string sql = std::string("select ") + kLiveColumns + " from favorite where pid=";
    AppendSqlInt(sql, id);
    if (ForEachRow(db, sql, [&](MYSQL_ROW row) { children.push_back(LiveVersion(row, 0)); }) < 0) return list;
    for (VersionRec& child : children) {
      child.live = 1;
      if (list.size() >= kMaxVersions || !AddPresentChild(db, id, child, &list)) return list;
    }
  }
  if ((mode & 2) != 0) {
    std::vector<int64_t> ids;
    if (!ReadSqlIds(db, Q("select distinct(id) from favorite_bak where pid=", id), &ids)) return list;
    for (const int64_t removed : ids) {
      if (list.size() >= kMaxVersions || !AddRemovedChild(db, id, removed, &list)) return list;
    }
  }
  return list;
}

// The request's fields are copied before Release, and the SQL runs between Release and TakeBack.
// If TakeBack fails, nothing is answered.
void DealFavoriteHistoryCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const int64_t id = LoadI64(req.body.data());
  const uint8_t mode = req.body[8];
  const bool count_all = req.body[9] != 0;
  if (id < 0) return;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> body;
  int32_t value = 0;
  if (count_all) {
    const int64_t n = DoAndGetSqlInt(db, "select count(*) from favorite_bak");
    // An empty table and a failed count both give -1; a larger count is capped at INT32_MAX.
    value = n > 0 ? static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)) : -1;
  } else {
    const std::vector<VersionRec> list = GetFavoriteHistory(db, id, mode);
    body.assign(list.size() * kVersionRecSize, 0);
    for (size_t i = 0; i < list.size(); ++i) StoreVersionRec(list[i], body.data() + i * kVersionRecSize);
    value = static_cast<int32_t>(list.size());
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 274, static_cast<uint32_t>(value), body);
}

// The 32-byte request is copied and sent back as the answer, with the total written at offset 16
// and the matching count at 20.
void DealFavoritePurgeCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 32) return;
  std::vector<uint8_t> body(req.body.begin(), req.body.end());
  const uint32_t limit = LoadU32(body.data());
  const bool purge = body[4] != 0;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string where;
  // A limit of 0 means no time bound, so the count and the purge cover the whole table.
  if (limit != 0) {
    where = " where bktime<";
    AppendSqlUint(where, limit);
  }
  // Both counts are taken before the delete, so they tell the state before the purge, and the
  // second includes rows the purge keeps.
  const int64_t total = DoAndGetSqlInt(db, "select count(*) from favorite_bak");
  const int64_t counted = limit == 0 ? total : DoAndGetSqlInt(db, "select count(*) from favorite_bak" + where);
  if (purge) {
    // The backup that records a live row's version (the row a restore
    // brought back) is the current version: it stays.
    std::string sql = "delete from favorite_bak" + (where.empty() ? std::string(" where ") : where + " and ");
    // With limit 1000 the statement reads "where bktime<1000 and not exists(...)"; with 0 the
    // condition stands alone after "where".
    sql += "not exists(select 1 from favorite f where f.id=favorite_bak.id and f.mtime=favorite_bak.mtime)";
    RunSql(db, sql);
  }
  // The clamp keeps -1 for a failed count and stops a huge one from wrapping in 32 bits.
  StoreI32(body.data() + 16, static_cast<int32_t>(std::clamp<int64_t>(total, -1, INT32_MAX)));
  StoreI32(body.data() + 20, static_cast<int32_t>(std::clamp<int64_t>(counted, -1, INT32_MAX)));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 354, 0, body);
}
