// Each user's tree of map objects and folders.
#include "database/commands/user_objects/user_obj_tree.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/sys/random.h"
#include "foundation/text/text_number.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"

namespace {

// Keeps a user's tree consistent over two tables, one of object rows and one of folder rows. A
// folder row's md5 is the digest of the folder's own record XORed with the digest of its child
// list, so one half can be replaced when the other is known. Totals build on the stored totals of
// sub-folders, so a change alters the rows first, then recounts from the lowest folder upwards,
// then carries the digest up. The recycle folder's row keeps one of the two marks below in md5
// instead and is counted only when its totals are reported.
constexpr int32_t kRecycleRecount = 1, kRecycleCounted = 2;
constexpr int kMaxKeyTries = 10;

std::string WhereOwner(int64_t owner) {
  std::string sql = " where userid=";
  AppendSqlInt(sql, owner);
  return sql;
}

// The first row's two numbers; 0 and 0 when the query failed or no row came.
void TwoValues(MYSQL* db, const std::string& sql, int64_t* first, int64_t* second) {
  *first = *second = 0;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        *first = ParseInt64Text(RowText(row, 0));
        *second = ParseInt64Text(RowText(row, 1));
      }) < 0) {
    PrintLog(0x20, "__DoAndGetSqlTwoValue,err=%s", SqlError(db));
  }
}

bool StoreChildList(MYSQL* db, int64_t owner, int64_t folder, uint32_t md5, std::span<const uint8_t> list) {
  std::string sql = std::string("update ") + kUserObjGroupTable + " set md5=";
  AppendSqlUint(sql, md5);
  sql += ",datalen=";
  AppendSqlInt(sql, static_cast<int64_t>(list.size()));
  sql += ",data=?" + WhereOwnerId(owner, folder);
  return __SaveBlobOpt(db, sql, list.data(), list.size()) == 0;
}

}  // namespace

std::string WhereOwnerId(int64_t owner, int64_t id) {
  std::string sql = " where userid=";
  AppendSqlInt(sql, owner);
  sql += " and uoid=";
  AppendSqlInt(sql, id);
  return sql;
}

// Appends to whatever out already holds, so records can be encoded one behind the other. The new
// bytes start as zeros, and 43 to 51, which no field covers, stay so.
void EncodeFolderRecord(const UserObjFolder& f, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + kFolderRecordSize, 0);
  uint8_t* p = out.data() + at;
  StoreI64(p, f.uoid);
  StoreI64(p + 8, f.uoparentid);
  StoreI32(p + 16, f.childcnt);
  StoreI32(p + 20, f.allcnt);
  StoreI32(p + 24, f.allsize);
  StoreU32(p + 28, f.mtime);
  StoreU32(p + 32, f.childtime);
  StoreU32(p + 36, f.md5);
  p[40] = f.savemerge;
  p[41] = f.found;
  p[42] = f.share;
  // The name has 100 bytes from offset 52 on; copying at most 99 leaves the last one zero as
  // terminator. A longer name is cut by bytes.
  memcpy(p + 52, f.name.data(), std::min<size_t>(f.name.size(), 99));
}

bool HasFolderRow(MYSQL* db, int64_t owner, int64_t folder) {
  return DoAndGetSqlInt(db, std::string("select 1 from ") + kUserObjGroupTable + WhereOwnerId(owner, folder)) == 1;
}

void CreateUserObjTables(MYSQL* db) {
  static const char* const kStatements[] = {
      "create table user_obj_0(userid bigint not null, uoid bigint not null, uoparentid bigint not null, "
      "delflag int not null, cryptflag int not null, type int not null, mtime int unsigned not null, "
      "name char(100) not null, md5 int not null, datalen int not null, data mediumblob not null, "
      "primary key(userid, uoid))",
      "create index idx_uobj_uop on user_obj_0 (userid,uoparentid)",
      "create index idx_uobj_un on user_obj_0 (userid,name)",
      "create index idx_uobj_ud on user_obj_0 (userid,delflag)",
      "create table user_obj_group_0(userid bigint not null, uoid bigint not null, uoparentid bigint not null, "
      "savemerge int not null, shareflag int not null, childcnt int not null, allcnt int not null, "
      "allsize int not null, macid bigint not null, mtime int unsigned not null, childtime int unsigned not null, "
      "name char(100) not null, md5 int not null, datalen int not null, data mediumblob not null, "
      "primary key(userid, uoid))",
      "create index idx_uobj_group_uops on user_obj_group_0 (userid,uoparentid,shareflag)",
  };
  for (const char* sql : kStatements) RunSql(db, sql);
}

// For a non-negative draw the result runs from 1000 to INT64_MAX - 1, so it is never 0, which
// stands for no id, nor one of the fixed folders 1 and 9.
int64_t DrawUserObjKeyId() { return g_Random.Next63(true) % (INT64_MAX - 1000) + 1000; }

// Draws ids until the object table has no row for one. Nothing is reserved: the id is taken only
// once the caller has inserted its row.
int64_t GetUserObjKeyId(MYSQL* db, int64_t owner) {
  for (int n = 0; n < kMaxKeyTries; ++n) {
    const int64_t id = DrawUserObjKeyId();
    const std::string sql = std::string("select 1 from ") + kUserObjTable + WhereOwnerId(owner, id);
    if (DoAndGetSqlInt(db, sql) != 1) return id;
    PrintLog(0x20, "CDbShare::GetUserObjKeyId,nTry=%d, sql=%s", n, sql.c_str());
  }
  PrintLog(1, "CDbShare::GetUserObjKeyId,Error,nTry=10");
  return 0;
}

// Climbs through the stored parents until it meets ancestor or the parent is 0 or negative. With
// 1200 inside 1100 and 1100 inside 1, asking for ancestor 1 visits 1200, 1100 and 1 and answers
// true.
bool IsObjGroupParentId(MYSQL* db, int64_t owner, int64_t folder, int64_t ancestor) {
  std::set<int64_t> seen;
  for (int64_t at = folder; at > 0;) {
    if (at == ancestor) return true;
    // A chain that comes back on itself is no ancestry.
    if (!seen.insert(at).second) {
      PrintLog(1, "CDbSrv::IsObjGroupParentId, err loop");
      return false;
    }
    at = DoAndGetSqlInt(db, std::string("select uoparentid from ") + kUserObjGroupTable + WhereOwnerId(owner, at));
  }
  return false;
}

bool GetObjGroupInfo(MYSQL* db, int64_t owner, std::span<const int64_t> ids, std::vector<UserObjFolder>* out) {
  // Each slot gets its id up front, so the answer keeps the order of ids whatever order the rows
  // come in.
  out->assign(ids.size(), UserObjFolder{});
  for (size_t i = 0; i < ids.size(); ++i) (*out)[i].uoid = ids[i];
  if (ids.empty()) return true;
  std::string sql = std::string("select uoid,uoparentid,savemerge,childcnt,allcnt,allsize,mtime,childtime,name,md5 from ") +
                    kUserObjGroupTable + WhereOwner(owner) + " and uoid in" +
                    SqlIdList(std::vector<int64_t>(ids.begin(), ids.end()));
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    const int64_t id = ParseInt64Text(RowText(row, 0));
    // Goes through all slots instead of stopping at the first match, so an id asked for twice is
    // filled in both places.
    for (UserObjFolder& f : *out) {
      if (f.uoid != id || f.found) continue;
      f.uoparentid = ParseInt64Text(RowText(row, 1));
      f.savemerge = static_cast<uint8_t>(ParseIntText(RowText(row, 2)));
      f.childcnt = ParseIntText(RowText(row, 3));
      f.allcnt = ParseIntText(RowText(row, 4));
      f.allsize = ParseIntText(RowText(row, 5));
      f.mtime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 6)));
      f.childtime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 7)));
      f.name = RowText(row, 8);
      f.md5 = static_cast<uint32_t>(ParseInt64Text(RowText(row, 9)));
      f.found = 1;
    }
  });
  if (n < 0) PrintLog(0x20, "CDbSrv::GetObjGroupInfo Error,MYSQL_QUERY,%s", SqlError(db));
  return n >= 0;
}

bool ReadChildList(MYSQL* db, int64_t owner, int64_t folder, std::vector<uint8_t>* out) {
  if (!ReadBlob(db, std::string("select data from ") + kUserObjGroupTable + WhereOwnerId(owner, folder), out)) {
    return false;
  }
  // Cuts off a broken tail: 47 stored bytes become 40. Callers step through the list in 20-byte
  // strides and read without a further length check, so they depend on this.
  out->resize(out->size() / kChildEntrySize * kChildEntrySize);
  return true;
}

int32_t ChildListDigest(std::span<const uint8_t> list) {
  return HashItems(list, static_cast<int32_t>(list.size() / kChildEntrySize));
}

uint32_t FolderRecordDigest(MYSQL* db, int64_t owner, int64_t folder, int32_t count) {
  std::vector<uint8_t> record;
  if (!ReadBlob(db, std::string("select data from ") + kUserObjTable + WhereOwnerId(owner, folder), &record) ||
      record.empty()) {
    return 0;
  }
  FolderObj* f = nullptr;
  if (DecodeFolderObj(record, &f) <= 0 || f == nullptr) return 0;
  // The mark never falls below what the record's own Child() reports: with count 2 and Child() 5
  // it becomes 5. Only the digest sees this change; the stored record is not rewritten.
  f->ChildMark = std::max(count, f->Child());
  ObjPack pack;
  const int r = EncodeFolderObj(pack, f);
  FreeFolderObj(f, true);
  if (r <= 0) return 0;
  return static_cast<uint32_t>(HashBuf31(pack.buffer));
}

// Rebuilds the list without the given ids, then writes the folder's own digest to its object row
// and the combined digest to its folder row. The ancestors' lists still hold the old digest
// afterwards; RecalcUserObjGroupMd5 on the same folder brings them up to date.
void RemoveGroupChildren(MYSQL* db, int64_t owner, int64_t folder, std::span<const int64_t> ids) {
  if (folder == 0 || ids.empty()) return;
  std::vector<uint8_t> list;
  if (!ReadChildList(db, owner, folder, &list) || list.size() < kChildEntrySize) return;
  const std::set<int64_t> gone(ids.begin(), ids.end());
  std::vector<uint8_t> kept;
  for (size_t at = 0; at < list.size(); at += kChildEntrySize) {
    if (gone.count(LoadI64(list.data() + at)) == 0) kept.insert(kept.end(), list.begin() + at, list.begin() + at + kChildEntrySize);
  }
  if (kept.size() == list.size()) return;
  const uint32_t own = FolderRecordDigest(db, owner, folder, static_cast<int32_t>(kept.size() / kChildEntrySize));
  std::string sql = std::string("update ") + kUserObjTable + " set md5=";
  AppendSqlUint(sql, own);
  RunSql(db, sql + WhereOwnerId(owner, folder));
  StoreChildList(db, owner, folder, own ^ static_cast<uint32_t>(ChildListDigest(kept)), kept);
}

// Each round copies folder's digest into its entry in the parent's list, which changes the
// parent's digest, and then goes on with the parent. A depth of 1 refreshes just the direct
// parent.
void RecalcUserObjGroupMd5(MYSQL* db, int64_t owner, int64_t folder, int depth) {
  std::set<int64_t> seen;
  for (; depth > 0 && seen.insert(folder).second; --depth) {
    int64_t parent = 0, md5 = 0;
    bool found = false;
    if (ForEachRow(db, std::string("select uoparentid,md5 from ") + kUserObjGroupTable + WhereOwnerId(owner, folder),
                   [&](MYSQL_ROW row) {
                     parent = ParseInt64Text(RowText(row, 0));
                     md5 = ParseInt64Text(RowText(row, 1));
                     found = true;
                   }) < 0) {
      PrintLog(0x20, "CDbSrv::RecalcUserObjGroupMd5 Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
    if (!found || parent <= 0) return;
    int64_t length = 0, parent_md5 = 0;
    TwoValues(db, std::string("select datalen,md5 from ") + kUserObjGroupTable + WhereOwnerId(owner, parent), &length,
              &parent_md5);
    std::vector<uint8_t> list;
    if (length < static_cast<int64_t>(kChildEntrySize) || !ReadChildList(db, owner, parent, &list) || list.empty()) return;
    // XOR undoes itself: if the parent's md5 is 0x3F and its list digest 0x30, its own part is
    // 0x0F. When the new list hashes to 0x50, 0x5F is stored. This has to be worked out before the
    // entry is changed, while the old list can still be hashed.
    const uint32_t own = static_cast<uint32_t>(parent_md5) ^ static_cast<uint32_t>(ChildListDigest(list));
    size_t at = 0;
    while (at < list.size() && LoadI64(list.data() + at) != folder) at += kChildEntrySize;
    // An entry that already holds this digest changes nothing further up, so the climb can stop.
    // Both sides are compared as 32-bit values.
    if (at >= list.size() || LoadU32(list.data() + at + 12) == static_cast<uint32_t>(md5)) return;
    StoreU32(list.data() + at + 12, static_cast<uint32_t>(md5));
    StoreChildList(db, owner, parent, own ^ static_cast<uint32_t>(ChildListDigest(list)), list);
    folder = parent;
  }
}

// Adds the objects directly in the folder to the stored totals of its sub-folders: 3 objects of
// 500 bytes in all and a sub-folder row with 4 and 900 give 7 and 1400. Sub-folder rows are taken
// as they stand, so start at the lowest folder that changed.
void RecalcUserObjGroupCount(MYSQL* db, int64_t owner, int64_t folder, bool walk_up, uint32_t now) {
  std::set<int64_t> seen;
  while (folder != 0 && seen.insert(folder).second) {
    int64_t count = 0, size = 0, sub_count = 0, sub_size = 0;
    const std::string in_folder = WhereOwner(owner) + " and uoparentid=" + std::to_string(folder);
    TwoValues(db, std::string("select count(datalen),sum(datalen) from ") + kUserObjTable + in_folder, &count, &size);
    TwoValues(db, std::string("select sum(allcnt),sum(allsize) from ") + kUserObjGroupTable + in_folder, &sub_count,
              &sub_size);
    std::string sql = std::string("update ") + kUserObjGroupTable + " set childtime=";
    AppendSqlUint(sql, now);
    sql += ",allcnt=";
    AppendSqlInt(sql, static_cast<int32_t>(count + sub_count));
    sql += ",allsize=";
    AppendSqlInt(sql, static_cast<int32_t>(size + sub_size));
    RunSql(db, sql + WhereOwnerId(owner, folder));
    if (!walk_up) return;
    folder = DoAndGetSqlInt(db, std::string("select uoparentid from ") + kUserObjTable + WhereOwnerId(owner, folder));
    if (folder < 0) return;
  }
}

// Without recount it sets the mark to 1, creating row 9 if needed; with recount it acts on a 1
// alone, counts the flagged objects and sets 2. Deletions thus need no counting, and repeated
// reports count once.
void InitUserObjGroup9(MYSQL* db, int64_t owner, bool recount, uint32_t now) {
  const std::string where9 = WhereOwnerId(owner, kRecycleFolderId);
  const int64_t marker = DoAndGetSqlInt(db, std::string("select md5 from ") + kUserObjGroupTable + where9);
  if (recount) {
    if (marker != kRecycleRecount) return;
    int64_t count = 0, size = 0;
    // Selected by delflag and not by parent, because objects below a deleted folder keep their old
    // parent and are only flagged.
    TwoValues(db, std::string("select count(datalen),sum(datalen) from ") + kUserObjTable + WhereOwner(owner) +
                      " and delflag=1",
              &count, &size);
    std::string sql = std::string("update ") + kUserObjGroupTable + " set md5=";
    AppendSqlInt(sql, kRecycleCounted);
    sql += ",allcnt=";
    AppendSqlInt(sql, static_cast<int32_t>(count));
    sql += ",allsize=";
    AppendSqlInt(sql, static_cast<int32_t>(size));
    RunSql(db, sql + where9);
    return;
  }
  if (marker == kRecycleRecount) return;
  if (marker == 0) {
    std::string sql = std::string("insert into ") + kUserObjGroupTable +
                      "(userid,uoid,uoparentid,savemerge,shareflag,childcnt,allcnt,allsize,macid,mtime,childtime,name,md5,"
                      "datalen,data) values(";
    AppendSqlInt(sql, owner);
    sql += ",9,0,0,0,0,0,0,0,";
    AppendSqlUint(sql, now);
    sql += ",0,'',1,0,'')";
    RunSql(db, sql);
    return;
  }
  RunSql(db, std::string("update ") + kUserObjGroupTable + " set md5=1" + where9);
}

// Works through the tree one level a round. Take folder 2000 holding object 2001 and folder 2002,
// which holds 2003. In mode 0 the first round hangs 2000 under 9, flags 2001 and 2002 and drops
// 2000's folder row; the second, reached through 2002's folder row, flags 2003; the third finds no
// ids and ends. Mode 1 deletes the object rows instead of flagging them.
void DeleteUserObjBySelectGroupSql(MYSQL* db, const std::string& select_ids, int64_t owner, int mode) {
  std::string select = select_ids;
  // Level by level until no ids remain, however deep the tree: each folder
  // once, so a looped tree ends too.
  std::set<int64_t> done;
  for (;;) {
    std::vector<int64_t> ids;
    if (ForEachRow(db, select, [&](MYSQL_ROW row) {
          const int64_t id = ParseInt64Text(RowText(row, 0));
          if (done.insert(id).second) ids.push_back(id);
        }) < 0) {
      PrintLog(0x20, "CDbSrv::DeleteUserObjBySelectGroupSql Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
    if (ids.empty()) return;
    const std::string list = SqlIdList(ids);
    const std::string owner_where = WhereOwner(owner);
    if (mode == 0 || mode == 3) {
      if (mode == 0) {
        int64_t parent = 0;
        bool first = true;
        // Has to run before the update below sets the parents to 9. The first row's parent stands
        // for all ids, so mode 0 needs ids from one folder.
        ForEachRow(db, std::string("select uoid,uoparentid,type from ") + kUserObjTable + owner_where + " and uoid in " + list,
                   [&](MYSQL_ROW row) {
                     if (first) parent = ParseInt64Text(RowText(row, 1));
                     first = false;
                   });
        if (parent != 0) RemoveGroupChildren(db, owner, parent, ids);
      }
      RunSql(db, std::string("update ") + kUserObjTable + " set uoparentid=9,delflag=1" + owner_where + " and uoid in " + list);
      // Everything below the moved objects is flagged where it stands.
      mode = 2;
    } else if (mode == 1) {
      RunSql(db, std::string("delete from ") + kUserObjTable + owner_where + " and uoparentid in " + list);
      RunSql(db, std::string("delete from ") + kUserObjTable + owner_where + " and uoid in " + list);
    }
    if (mode == 2) {
      RunSql(db, std::string("update ") + kUserObjTable + " set delflag=1" + owner_where + " and uoparentid in " + list +
                     " and delflag=0");
    }
    // The next select names these ids as literals, so it still finds the sub-folders after their
    // parent's row is gone.
    RunSql(db, std::string("delete from ") + kUserObjGroupTable + owner_where + " and uoid in " + list);
    select = std::string("select uoid from ") + kUserObjGroupTable + owner_where + " and uoparentid in " + list;
  }
}

std::vector<uint8_t> GetUserObjInfo(MYSQL* db, int64_t owner, uint32_t now) {
  std::vector<uint8_t> out(kUserObjLimitsSize, 0);
  // A negative result means the query itself failed, as it does while the table does not exist; a
  // missing row alone creates nothing.
  if (DoAndGetSqlInt(db, std::string("select 1 from ") + kUserObjGroupTable + WhereOwnerId(owner, kRootFolderId)) < 0) {
    CreateUserObjTables(db);
  }
  // Comes before row 9 is read, since its totals are out of date while its mark is 1.
  InitUserObjGroup9(db, owner, true, now);
  int64_t count = 0, size = 0;
  TwoValues(db, std::string("select allcnt,allsize from ") + kUserObjGroupTable + WhereOwnerId(owner, kRootFolderId), &count, &size);
  StoreI32(out.data() + 8, static_cast<int32_t>(count));
  StoreI32(out.data() + 12, static_cast<int32_t>(size));
  TwoValues(db, std::string("select allcnt,allsize from ") + kUserObjGroupTable + WhereOwnerId(owner, kRecycleFolderId), &count, &size);
  StoreI32(out.data() + 16, static_cast<int32_t>(count));
  StoreI32(out.data() + 20, static_cast<int32_t>(size));
  int32_t atta_count = 0;
  int64_t atta_size = 0;
  if (DoAndGetSqlTowValue2(db, "select atta_cnt,atta_size from user_atta_info" + WhereOwner(owner), &atta_count, &atta_size) &&
      atta_count > 0) {
    atta_size = std::max<int64_t>(atta_size, 0);
    StoreI32(out.data() + 24, atta_count);
    // The 64-bit size is split: 5368709120 bytes store 0x40000000 here and 1 at offset 40.
    StoreU32(out.data() + 28, static_cast<uint32_t>(atta_size));
    StoreI32(out.data() + 40, static_cast<int32_t>(atta_size >> 32));
  }
  return out;
}
