// Writing and deleting objects and folders of a user's own tree.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/commands/user_objects/friend.h"
#include "database/commands/user_objects/insert.h"
#include "database/commands/user_objects/user_obj.h"
#include "database/commands/user_objects/user_obj_tree.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "objects/records/obj_types.h"

namespace {

// Writes, moves and deletes folders and objects in one owner's tree, for the owner and for writers
// into a shared tree. A handler reads its request, calls Release, does the database work and
// answers only after TakeBack succeeds; a refused request gets no answer. A folder write checks
// the place, merges the list, writes the row and recounts, in that order, and from mode 1 on sends
// objects its list leaves out to the recycle folder. Work that changes what lies in the recycle
// folder ends by marking it for a recount.
constexpr uint16_t kCmdSetObjGroup = 335, kCmdSetObj = 337;
constexpr uint16_t kCmdSetGroupAnswer = 336, kCmdSetObjAnswer = 338, kCmdDelAnswer = 344;
constexpr size_t kDelEntrySize = 24;

// Merges entries into a stored list: a stored id is replaced in place,
// another is appended.
void MergeChildList(std::vector<uint8_t>& stored, std::span<const uint8_t> entries) {
  // Both sides hold whole 20-byte entries with the id in the first 8 bytes. Stored A, B merged
  // with B', C gives A, B', C; an id sent twice ends up with the later entry.
  for (size_t at = 0; at + kChildEntrySize <= entries.size(); at += kChildEntrySize) {
    const int64_t id = LoadI64(entries.data() + at);
    size_t i = 0;
    while (i < stored.size() && LoadI64(stored.data() + i) != id) i += kChildEntrySize;
    if (i < stored.size()) {
      memcpy(stored.data() + i, entries.data() + at, kChildEntrySize);
    } else {
      stored.insert(stored.end(), entries.begin() + at, entries.begin() + at + kChildEntrySize);
    }
  }
}

// Holds a transaction open for the life of the object and commits when the scope ends, early
// returns included. Two must not be nested on one connection: START TRANSACTION commits the one
// already running.
struct Transaction {
  explicit Transaction(MYSQL* d) : db(d) { RunSql(db, "START TRANSACTION"); }
  ~Transaction() { RunSql(db, "COMMIT"); }
  MYSQL* db;
};

// The objects directly in folder f that a write of list leaves out (all of
// them for a folder that keeps its content merged in its own record).
std::string DroppedObjectsSelect(int64_t owner, const UserObjFolder& f, const std::vector<uint8_t>& list) {
  std::string select = std::string("select uoid from ") + kUserObjTable + " where userid=";
  AppendSqlInt(select, owner);
  select += " and uoparentid=";
  AppendSqlInt(select, f.uoid);
  if (f.savemerge) return select;
  // The leading 0 keeps the brackets filled for an empty list and lets each id bring its own
  // comma: ids 5 and 7 give not in(0,5,7).
  select += " and uoid not in(0";
  for (size_t at = 0; at < list.size(); at += kChildEntrySize) {
    select += ",";
    AppendSqlInt(select, LoadI64(list.data() + at));
  }
  return select + ")";
}

// What checking a folder's place decided.
enum class FolderPlace { kRefused, kMoved, kWrite };

// A move of folder f out of old_parent into f.uoparentid, contents and all.
void MoveFolder(MYSQL* db, int64_t owner, const UserObjFolder& f, int64_t old_parent, uint32_t now) {
  // Both tables store the parent, so both are updated, and this comes before the recount, which
  // adds up rows by parent. Only the old parent's chain is refreshed here.
  Transaction t(db);
  const int64_t moved[] = {f.uoid};
  RemoveGroupChildren(db, owner, old_parent, moved);
  for (const char* table : {kUserObjTable, kUserObjGroupTable}) {
    std::string sql = std::string("update ") + table + " set uoparentid=";
    AppendSqlInt(sql, f.uoparentid);
    RunSql(db, sql + WhereOwnerId(owner, f.uoid));
  }
  RecalcUserObjGroupCount(db, owner, old_parent, true, now);
  RecalcUserObjGroupMd5(db, owner, old_parent, kDigestToRoot);
}

// Modes 0 to 2 write a folder where the writer says: its parent must
// exist and must not lie below it; in mode 0 a folder found under another
// parent is moved there and nothing else is written.
FolderPlace PlaceFolder(MYSQL* db, const FolderWriter& w, const UserObjFolder& f, uint32_t now) {
  const int64_t owner = w.owner;
  const bool share_cmd = w.cmd == kCmdSetObjShareGroup;
  const bool parent_free = share_cmd && owner == w.user && f.uoparentid == kRootFolderId;
  if (f.uoid != kRootFolderId && !parent_free && !HasFolderRow(db, owner, f.uoparentid)) return FolderPlace::kRefused;
  // A folder never goes below itself, in any mode and whether or not it
  // has its object row: the loop would cut its sub-tree off the tree.
  if (f.uoid != 0 && IsObjGroupParentId(db, owner, f.uoparentid, f.uoid)) return FolderPlace::kRefused;
  if (w.mode != 0 || f.uoid == 0) return FolderPlace::kWrite;
  const int64_t old_parent =
      DoAndGetSqlInt(db, std::string("select uoparentid from ") + kUserObjTable + WhereOwnerId(owner, f.uoid));
  if (old_parent <= 0 || old_parent == f.uoparentid || old_parent == kRecycleFolderId) return FolderPlace::kWrite;
  // A write into a shared tree never moves a folder.
  if (!share_cmd) MoveFolder(db, owner, f, old_parent, now);
  return FolderPlace::kMoved;
}

// Modes 3 and 4 change a stored folder's list: its place and digest are
// the stored ones. False when they cannot be read, or another user's
// folder is not found.
bool ReadStoredFolder(MYSQL* db, const FolderWriter& w, UserObjFolder& f) {
  const char* table = w.mode == 3 ? kUserObjGroupTable : kUserObjTable;
  const bool failed =
      ForEachRow(db, std::string("select uoparentid,md5 from ") + table + WhereOwnerId(w.owner, f.uoid),
                 [&](MYSQL_ROW row) {
                   f.uoparentid = ParseInt64Text(RowText(row, 0));
                   f.md5 = static_cast<uint32_t>(ParseInt64Text(RowText(row, 1)));
                 }) < 0;
  if (failed) {
    PrintLog(0x20, "CDbShare::CmdSetObjGroupData Error,MYSQL_QUERY,%s", SqlError(db));
    return false;
  }
  return w.owner == w.user || f.uoparentid != 0;
}

// The statement that writes folder f's row with list as its data (bound
// as its one parameter when not empty).
std::string FolderRowSql(const FolderWriter& w, const UserObjFolder& f, const std::vector<uint8_t>& list, bool exists,
                         uint32_t now) {
  std::string sql;
  if (!exists) {
    sql = std::string("insert into ") + kUserObjGroupTable +
          "(userid,uoid,uoparentid,savemerge,shareflag,childcnt,allcnt,allsize,macid,mtime,childtime,name,md5,datalen,"
          "data) values(";
    // The numbers follow the column list above from userid to childtime, so the two have to change
    // together. The fixed 0 is shareflag.
    for (const int64_t v : {w.owner, f.uoid, f.uoparentid, static_cast<int64_t>(f.savemerge), int64_t{0},
                            static_cast<int64_t>(f.childcnt), static_cast<int64_t>(f.allcnt),
                            static_cast<int64_t>(f.allsize), w.machine, static_cast<int64_t>(f.mtime),
                            static_cast<int64_t>(w.mode == 0 ? 0 : now)}) {
      AppendSqlInt(sql, v);
      sql += ",";
    }
    AppendSqlText(sql, f.name);
    sql += ",";
    AppendSqlUint(sql, f.md5);
    sql += ",";
    AppendSqlInt(sql, static_cast<int64_t>(list.size()));
    // An empty list is written as a literal '' with no placeholder, and WriteFolderRow then runs
    // the statement without binding a blob. The two have to agree on this.
    return sql + (list.empty() ? ",'')" : ",?)");
  }
  // Modes 3 and 4 change the list and what goes with it, so parent, name, mtime and the totals
  // keep their stored values.
  if (w.mode >= 3) {
    sql = std::string("update ") + kUserObjGroupTable + " set macid=";
    AppendSqlInt(sql, w.machine);
  } else {
    sql = std::string("update ") + kUserObjGroupTable + " set uoparentid=";
    AppendSqlInt(sql, f.uoparentid);
    sql += ",savemerge=";
    AppendSqlInt(sql, f.savemerge);
    sql += ",childcnt=";
    AppendSqlInt(sql, f.childcnt);
    sql += ",allcnt=";
    AppendSqlInt(sql, f.allcnt);
    sql += ",allsize=";
    AppendSqlInt(sql, f.allsize);
    sql += ",macid=";
    AppendSqlInt(sql, w.machine);
    sql += ",mtime=";
    AppendSqlUint(sql, f.mtime);
  }
  sql += ",childtime=";
  AppendSqlUint(sql, now);
  if (w.mode < 3) {
    sql += ",name=";
    AppendSqlText(sql, f.name);
  }
  sql += ",md5=";
  AppendSqlUint(sql, f.md5);
  sql += ",datalen=";
  AppendSqlInt(sql, static_cast<int64_t>(list.size()));
  if (!list.empty()) sql += ",data=?";
  return sql + WhereOwnerId(w.owner, f.uoid);
}

// Writes the row; from mode 1 on, in one transaction with moving the
// objects the list leaves out to the recycle folder.
void WriteFolderRow(MYSQL* db, const FolderWriter& w, const UserObjFolder& f, const std::vector<uint8_t>& list,
                    const std::string& sql, const std::string& dropped, uint32_t now) {
  std::unique_ptr<Transaction> t;
  if (w.mode >= 1) t = std::make_unique<Transaction>(db);
  if (list.empty() ? !RunSql(db, sql) : __SaveBlobOpt(db, sql, list.data(), list.size()) != 0) {
    PrintLog(0x20, "CDbSrv::CMD_SET_OBJ_GROUP_DATA Error,MYSQL_QUERY,%s", SqlError(db));
  }
  if (w.mode >= 1) {
    // This 3 is the deletion's own mode, not w.mode: it recycles the objects without editing their
    // parent's list, which has just been written.
    DeleteUserObjBySelectGroupSql(db, dropped, w.owner, 3);
    InitUserObjGroup9(db, w.owner, false, now);
    // One level only: the direct parent's entry for this folder gets the new digest, and the lists
    // further up keep theirs.
    if (w.mode == 2 || w.mode == 3) RecalcUserObjGroupMd5(db, w.owner, f.uoid, 1);
  }
}

// A folder merged into its own record counts that record's size; any
// other counts its contents again.
void RecountFolder(MYSQL* db, int64_t owner, const UserObjFolder& f, uint32_t now) {
  if (!f.savemerge) {
    RecalcUserObjGroupCount(db, owner, f.uoid, false, now);
    return;
  }
  // The object row's length becomes allsize: a merged record of 800 bytes reports 0 objects and
  // 800 bytes. Without such a row the totals stay as they are.
  const int64_t len = DoAndGetSqlInt(db, std::string("select datalen from ") + kUserObjTable + WhereOwnerId(owner, f.uoid));
  if (len > 0) {
    std::string sql = std::string("update ") + kUserObjGroupTable + " set allsize=";
    AppendSqlInt(sql, len);
    RunSql(db, sql + ",allcnt=0" + WhereOwnerId(owner, f.uoid));
  }
}

}  // namespace

// Returns 0 when the write was carried through, 1 when mode 0 found the folder under another
// parent and wrote no row, and -1 when refused. Modes 0 and 1 take the sent entries as the
// complete list, 2 to 4 merge them into the stored one. f comes back with the final id, which
// callers need for their answer.
int CmdSetObjGroupData(MYSQL* db, const FolderWriter& w, UserObjFolder& f, std::span<const uint8_t> entries,
                       uint32_t now) {
  const int mode = w.mode;
  const int64_t owner = w.owner;
  if (mode < 0 || mode > 4) return -1;
  if (f.mtime == 0) f.mtime = 1;
  // A trailing part of an entry is dropped: 50 bytes keep 40, two entries.
  std::vector<uint8_t> list(entries.begin(), entries.begin() + entries.size() / kChildEntrySize * kChildEntrySize);
  if (mode <= 2) {
    const FolderPlace place = PlaceFolder(db, w, f, now);
    if (place == FolderPlace::kRefused) return -1;
    if (place == FolderPlace::kMoved) return 1;
  } else if (!ReadStoredFolder(db, w, f)) {
    return -1;
  }
  // The digest takes in the merged list, so the merge has to come first. In modes 0 and 1 the
  // sender's digest is stored as it came.
  if (mode >= 2) {
    std::vector<uint8_t> stored;
    if (f.uoid != 0) ReadChildList(db, owner, f.uoid, &stored);
    MergeChildList(stored, list);
    list = std::move(stored);
    f.md5 ^= static_cast<uint32_t>(ChildListDigest(list));
  }
  // Asked before an id is drawn: a folder sent with id 0 is new and has to be inserted under the
  // id found below.
  const bool exists = f.uoid != 0 && HasFolderRow(db, owner, f.uoid);
  if (f.uoid == 0) {
    f.uoid = GetUserObjKeyId(db, owner);
    if (f.uoid == 0) {
      PrintLog(1, "CDbSrv::CMD_SET_OBJ_GROUP_DATA Error,get id");
      return -1;
    }
  }
  // Needs the final id and the merged list, so it cannot be built earlier. The permission check
  // and the deletion share this one text.
  const std::string dropped = DroppedObjectsSelect(owner, f, list);
  // A writer who may not delete may not send objects to the recycle folder
  // by leaving them out of the list either.
  if (mode >= 1 && !w.may_drop && ForEachRow(db, dropped, [](MYSQL_ROW) {}) != 0) return -1;
  WriteFolderRow(db, w, f, list, FolderRowSql(w, f, list, exists, now), dropped, now);
  RecountFolder(db, owner, f, now);
  return 0;
}

// Returns 0 when stored, 1 when a share command meets the object under another parent, and -1 when
// refused. An id of 0 asks for a new object, a stored id is updated, and an id without a row is
// inserted as sent.
int CmdSetObjData(MYSQL* db, uint16_t cmd, int64_t owner, int64_t user, UserObjHeader& h,
                  std::span<const uint8_t> record, uint32_t now) {
  if (h.mtime == 0) h.mtime = 1;
  const bool share_cmd = cmd == kCmdSetObjShareData;
  const bool parent_free = owner == user && h.uoparentid == kRootFolderId;
  if (h.uoid != kRootFolderId && !parent_free && !HasFolderRow(db, owner, h.uoparentid)) return -1;
  bool stored = false, restored = false, moved = false, unchanged = false;
  if (h.uoid != 0) {
    int64_t parent = 0, md5 = 0, del = 0;
    if (ForEachRow(db, std::string("select uoparentid,md5,delflag from ") + kUserObjTable + WhereOwnerId(owner, h.uoid),
                   [&](MYSQL_ROW row) {
                     stored = true;
                     parent = ParseInt64Text(RowText(row, 0));
                     md5 = ParseInt64Text(RowText(row, 1));
                     del = ParseInt64Text(RowText(row, 2));
                   }) < 0) {
      PrintLog(0x20, "CDbShare::CmdSetObjData Error,MYSQL_QUERY,%s", SqlError(db));
      return -1;
    }
    if (stored && parent > 0) {
      // A flagged object is taken back by the update below, which clears delflag and sets the new
      // parent, so it needs no move even if the parent differs.
      if (del != 0) {
        restored = true;
      } else if (parent != h.uoparentid) {
        if (share_cmd) {
          PrintLog(0x20, "CDbShare::CmdSetObjData Error, obj exist");
          return 1;
        }
        // A folder never moves below itself.
        if (h.type == kObjFolder && IsObjGroupParentId(db, owner, h.uoparentid, h.uoid)) return -1;
        // The move goes by way of the recycle folder: mode 0 takes the object out of its old
        // parent's list and hangs it under 9, and the write further down gives it the new parent
        // and clears the flag. The old parent is recounted in between, when the object no longer
        // counts there. The select yields the id itself without reading a table.
        DeleteUserObjBySelectGroupSql(db, "select " + std::to_string(h.uoid), owner, 0);
        RecalcUserObjGroupCount(db, owner, parent, true, now);
        RecalcUserObjGroupMd5(db, owner, parent, kDigestToRoot);
        moved = true;
      }
    }
    // A digest of 0 never counts as equal. When the digests match, the stored bytes, name and type
    // are kept and only parent, flag and time are written, which spares sending the blob.
    unchanged = stored && h.md5 != 0 && static_cast<uint32_t>(md5) == h.md5;
  } else {
    h.uoid = GetUserObjKeyId(db, owner);
    if (h.uoid == 0) {
      PrintLog(1, "CDbSrv::CMD_SET_OBJ_DATA Error,get id");
      return -1;
    }
  }
  std::string sql;
  if (unchanged) {
    sql = std::string("update ") + kUserObjTable + " set uoparentid=";
    AppendSqlInt(sql, h.uoparentid);
    sql += ",delflag=0,mtime=";
    AppendSqlUint(sql, h.mtime);
    RunSql(db, sql + WhereOwnerId(owner, h.uoid));
  } else {
    if (stored) {
      if (share_cmd && h.type == kObjFolder) {
        // The folder row follows the name of the folder's record.
        std::string rename = std::string("update ") + kUserObjGroupTable + " set name=";
        AppendSqlText(rename, h.name);
        rename += WhereOwnerId(owner, h.uoid) + " and name!=";
        AppendSqlText(rename, h.name);
        RunSql(db, rename);
      }
      sql = std::string("update ") + kUserObjTable + " set uoparentid=";
      AppendSqlInt(sql, h.uoparentid);
      sql += ",delflag=0,type=";
      AppendSqlInt(sql, h.type);
      sql += ",mtime=";
      AppendSqlUint(sql, h.mtime);
      sql += ",name=";
      AppendSqlText(sql, h.name);
      sql += ",md5=";
      AppendSqlUint(sql, h.md5);
      sql += ",datalen=";
      AppendSqlInt(sql, static_cast<int64_t>(record.size()));
      sql += ",cryptflag=";
      AppendSqlInt(sql, h.cryptflag);
      sql += ",data=?" + WhereOwnerId(owner, h.uoid);
    } else {
      sql = ObjectInsertHead() + ObjectRowValues(owner, h, record.size());
    }
    if (__SaveBlobOpt(db, sql, record.data(), record.size()) != 0) {
      PrintLog(0x20, "CDbShare::CmdSetObjData Error,MYSQL_QUERY,%s", SqlError(db));
      return -1;
    }
  }
  if (restored || moved) InitUserObjGroup9(db, owner, false, now);
  return 0;
}

void AnswerFolderWrite(DbCmdContext& ctx, uint16_t cmd, uint32_t value, int64_t folder) {
  uint8_t out[12];
  StoreI64(out, folder);
  StoreU32(out + 8, ctx.now());
  ctx.Answer(1, cmd, value, out);
}

// The ids go out last first: 5, 6, 7 are answered as 7, 6, 5.
void AnswerObjectIds(DbCmdContext& ctx, uint16_t cmd, const std::vector<int64_t>& ids) {
  std::vector<uint8_t> out(ids.size() * 8);
  for (size_t i = 0; i < ids.size(); ++i) StoreI64(out.data() + i * 8, ids[ids.size() - 1 - i]);
  ctx.Answer(1, cmd, 0, out);
}

// Each record is item_head skipped bytes, a header and the data. The walk ends with false at the
// first record that is cut, has a bad length or is refused by write; those before it have been
// handed over by then. Bytes after the last record are ignored.
bool ForEachObjRecord(std::span<const uint8_t> body, uint32_t declared, size_t item_head,
                      const std::function<bool(UserObjHeader& h, std::span<const uint8_t> record)>& write) {
  // A count of 0, or one from 0x80000000 up, which turns negative, is read as 1.
  const int32_t n = static_cast<int32_t>(declared) <= 0 ? 1 : static_cast<int32_t>(declared);
  size_t at = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The checks in each round keep at from passing the end of the body, so this subtraction
    // cannot wrap.
    if (body.size() - at < item_head + kObjHeaderSize) return false;
    at += item_head;
    UserObjHeader h = DecodeObjHeader(body.data() + at);
    at += kObjHeaderSize;
    const uint64_t left = body.size() - at;
    // A single record takes the whole rest of the body, whatever its header says; with several,
    // each header's datalen tells where the next begins.
    const int64_t len = n == 1 ? static_cast<int64_t>(left) : h.datalen;
    // Negative or oversize lengths, or one past the body, end the request.
    if (len < 0 || len > kMaxBlobBytes || static_cast<uint64_t>(len) > left) {
      PrintLog(1, "DsDbManager::CMD_SET_OBJ_SHARE_DATA Error,data len is invalid,%lld,%llu",
               static_cast<long long>(len), static_cast<unsigned long long>(left));
      return false;
    }
    if (!write(h, body.subspan(at, static_cast<size_t>(len)))) return false;
    at += static_cast<size_t>(len);
  }
  return true;
}

// Needs a body of at least kFolderRecordSize bytes: the folder record comes first, and what
// follows is the child entries.
void DealSetObjGroupDataCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  UserObjFolder f = DecodeFolderRecord(body.data());
  const int mode = static_cast<int>(ctx.request().value);
  const int64_t owner = ctx.request().user_id;
  const int64_t machine = ctx.request().machine_code;
  ctx.Release();
  const FolderWriter w{kCmdSetObjGroup, mode, machine, owner, owner, true};
  const int r = CmdSetObjGroupData(ctx.worker()->db(), w, f, std::span<const uint8_t>(body).subspan(kFolderRecordSize),
                                   ctx.now());
  // A folder that was only moved, result 1, is answered like a written one. f.uoid is the newly
  // drawn id if the request had 0.
  if (r < 0 || !ctx.TakeBack()) return;
  AnswerFolderWrite(ctx, kCmdSetGroupAnswer, 1, f.uoid);
}

void DealSetObjDataCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t owner = ctx.request().user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<int64_t> ids;
  NewObjectBatch batch(db, owner, &ids);
  bool written = ForEachObjRecord(body, ctx.request().value, 0, [&](UserObjHeader& h, std::span<const uint8_t> record) {
    // 0 means the batch did not take the record, which is then written on its own after the queued
    // ones are flushed; a negative value ends the request.
    const int queued = batch.Add(h, record);
    if (queued != 0) return queued > 0;
    if (!batch.Flush() || CmdSetObjData(db, kCmdSetObj, owner, owner, h, record, ctx.now()) < 0) return false;
    ids.push_back(h.uoid);
    return true;
  });
  // What came before a refused or cut record stays stored, unanswered.
  written = batch.Flush() && written;
  if (!written || !ctx.TakeBack()) return;
  AnswerObjectIds(ctx, kCmdSetObjAnswer, ids);
}

// A request naming folder 1, 9 or both is handled as a whole, without looking at its other ids.
// Otherwise mode decides as in DeleteUserObjBySelectGroupSql, and folders must not be empty: only
// the chain above folders[0] is refreshed, so the ids have to lie in that one folder.
int DelUserObj(MYSQL* db, int64_t owner, std::span<const int64_t> folders, std::span<const int64_t> ids, int mode,
               uint32_t now) {
  const bool root = std::find(ids.begin(), ids.end(), kRootFolderId) != ids.end();
  const bool recycle = std::find(ids.begin(), ids.end(), kRecycleFolderId) != ids.end();
  std::string owner_where = " where userid=";
  AppendSqlInt(owner_where, owner);
  Transaction t(db);
  if (root && recycle) {
    RunSql(db, std::string("delete from ") + kUserObjTable + owner_where);
    RunSql(db, std::string("delete from ") + kUserObjGroupTable + owner_where);
  } else if (recycle) {
    RunSql(db, std::string("delete from ") + kUserObjTable + owner_where + " and delflag=1");
  } else if (root) {
    // Deleting the root recycles the tree without walking it: the top objects hang under 9, deeper
    // ones keep their parent, and all are flagged. Row 9 goes with the other folder rows and is
    // made anew by InitUserObjGroup9 below.
    RunSql(db, std::string("delete from ") + kUserObjGroupTable + owner_where);
    RunSql(db, std::string("delete from ") + kUserObjTable + owner_where + " and uoid=1");
    RunSql(db, std::string("update ") + kUserObjTable + " set uoparentid=9" + owner_where + " and uoparentid=1");
    RunSql(db, std::string("update ") + kUserObjTable + " set delflag=1" + owner_where);
  } else {
    std::vector<int64_t> list(ids.begin(), ids.end());
    DeleteUserObjBySelectGroupSql(db, std::string("select uoid from ") + kUserObjTable + owner_where + " and uoid in" + SqlIdList(list),
                                  owner, mode);
    RecalcUserObjGroupCount(db, owner, folders[0], true, now);
    RecalcUserObjGroupMd5(db, owner, folders[0], kDigestToRoot);
  }
  InitUserObjGroup9(db, owner, false, now);
  return 0;
}

void DealDelObjCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  // Each 24-byte entry has the folder id at 0 and the object id at 8. Eight more bytes at the end
  // name the tree's owner: a body of 56 bytes is two entries and an owner id at 48. With any other
  // remainder the user's own tree is meant.
  const size_t n = body.size() / kDelEntrySize;
  if (n == 0) return;
  const int64_t user = ctx.request().user_id;
  int64_t owner = user;
  if (body.size() == n * kDelEntrySize + 8) owner = NamedOwner(LoadI64(body.data() + n * kDelEntrySize), user);
  std::vector<int64_t> folders, ids;
  for (size_t i = 0; i < n; ++i) {
    folders.push_back(LoadI64(body.data() + i * kDelEntrySize));
    ids.push_back(LoadI64(body.data() + i * kDelEntrySize + 8));
  }
  const int mode = static_cast<int>(ctx.request().value);
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // For another user's tree both must hold: the scope reads it, and the share lets this user
  // delete these entries. The second is not asked when the first fails.
  if (owner != user &&
      (!ctx.scope().ReadsTreeOf(db, owner) || !MayDeleteInShare(db, user, owner, cached, folders, ids))) {
    return;
  }
  DelUserObj(db, owner, folders, ids, mode, ctx.now());
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelAnswer, 0);
}
