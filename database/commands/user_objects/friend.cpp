// Another user's tree: the share verdicts, and the list of folders friends
// share with the user (397).
#include "database/commands/user_objects/friend.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/commands/user_objects/obj_share.h"
#include "database/commands/user_objects/user_obj_tree.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "server/admin/admin_rights.h"

namespace {

constexpr size_t kMaxSharedFolders = 100;

// A folder deleted since it was shared shares nothing.
ShareVerdict Standing(MYSQL* db, ShareVerdict v) {
  // Only the flag is cleared; owner and folder stay as asked. A flag that is already 0 saves the
  // folder query.
  if (v.flag != 0 && !HasFolderRow(db, v.owner, v.folder)) v.flag = 0;
  return v;
}

// The parent a row of table gives id: appended to parents; false when the
// query failed.
bool RowParent(MYSQL* db, const char* table, int64_t owner, int64_t id, std::vector<int64_t>* parents) {
  // An id without a row adds nothing and still succeeds, so the caller tells absence by the empty
  // list.
  return ForEachRow(db, std::string("select uoparentid from ") + table + WhereOwnerId(owner, id),
                    [&](MYSQL_ROW row) { parents->push_back(ParseInt64Text(RowText(row, 0))); }) >= 0;
}

// (folder, flag) of the shares in owner's tree that read sql selects.
bool ReadShareRows(MYSQL* db, const std::string& sql, std::vector<std::pair<int64_t, int64_t>>* out) {
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
           out->emplace_back(ParseInt64Text(RowText(row, 0)), ParseInt64Text(RowText(row, 1)));
         }) >= 0;
}

std::string SelectShares(int64_t owner, int64_t fnd) {
  std::string sql = "select uoid,shareflag from user_objgrp_share where userid=";
  AppendSqlInt(sql, owner);
  sql += " and fndid=";
  AppendSqlInt(sql, fnd);
  return sql;
}

// The folders friend owner shares with user for reading, each with its flag
// as the look-up decides it (the user's own row first, then the row for
// every user); false when a query failed.
bool FriendShares(MYSQL* db, int64_t owner, int64_t user, std::vector<std::pair<int64_t, int64_t>>* out) {
  // The user's own rows and the rows for every user (fndid 0) are read apart, because a folder may
  // have both and the two flags are decided together.
  std::vector<std::pair<int64_t, int64_t>> own, every;
  if (!ReadShareRows(db, SelectShares(owner, user), &own)) {
    PrintLog(0x20, "CDbSrv::CMD_GET_OBJ_SHARE_LIST Error,MYSQL_QUERY,%s", SqlError(db));
    return false;
  }
  if (!ReadShareRows(db, SelectShares(owner, 0), &every)) {
    PrintLog(0x20, "CDbSrv::CMD_GET_OBJ_SHARE_LIST 1 Error,MYSQL_QUERY,%s", SqlError(db));
    return false;
  }
  std::map<int64_t, int64_t> every_flag(every.begin(), every.end());
  std::map<int64_t, bool> listed;
  for (const auto& [folder, stored] : own) {
    listed[folder] = true;
    const auto e = every_flag.find(folder);
    out->emplace_back(folder, ShareFlagFromRows(stored, e == every_flag.end() ? 0 : e->second));
  }
  for (const auto& [folder, stored] : every) {
    // Folders with a row of the user's own were already decided above: with own rows for 5 and
    // general rows for 5 and 9, folder 5 is listed once and 9 is added here.
    if (!listed[folder]) out->emplace_back(folder, ShareFlagFromRows(0, stored));
  }
  // Filtered last, so that reading is judged by the decided flag and not by either stored row
  // alone.
  std::erase_if(*out, [](const std::pair<int64_t, int64_t>& e) { return (e.second & kShareRead) == 0; });
  return true;
}

}  // namespace

ShareVerdict CachedShareVerdict(DbCmdContext& ctx) {
  DsConnect* session = ctx.session();
  return session != nullptr ? session->m_ShareVerdict : ShareVerdict{};
}

void StoreShareVerdict(DbCmdContext& ctx, const ShareVerdict& verdict) {
  if (DsConnect* session = ctx.session()) session->m_ShareVerdict = verdict;
}

// Only owner and folder are taken from the cached verdict; its flag is never trusted here. An
// empty cache or another owner's gives flag 0 without a query.
ShareVerdict CurrentShareVerdict(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& cached) {
  if (cached.owner != owner || cached.folder <= 0) return {owner, 0, 0};
  return Standing(db, {owner, cached.folder, GetObjGrpShareFlag(db, owner, user, cached.folder)});
}

ShareVerdict FolderShareVerdict(MYSQL* db, int64_t user, int64_t owner, int64_t folder, const ShareVerdict& cached) {
  // The verdict returned names the shared folder, not the one asked for: with folder 10 shared and
  // 12 below it, reading 12 yields a verdict on 10, which keeps covering 10's other subfolders.
  if (cached.owner == owner && cached.folder > 0 && FolderInShare(db, owner, folder, cached.folder)) {
    const ShareVerdict v = CurrentShareVerdict(db, user, owner, cached);
    if ((v.flag & kShareRead) != 0) return v;
  }
  // Also reached when the cached share no longer grants reading, since the folder may still have a
  // share row of its own.
  return Standing(db, {owner, folder, GetObjGrpShareFlag(db, owner, user, folder)});
}

bool MayReadFolder(MYSQL* db, const RequestScope& scope, int64_t user, int64_t owner, int64_t folder,
                   const ShareVerdict& cached, ShareVerdict* verdict) {
  if (owner == user) return true;
  // Checked before any share is looked up; a tree out of reach leaves verdict untouched, while a
  // share without the read right is still written to it.
  if (!scope.ReadsTreeOf(db, owner)) return false;
  *verdict = FolderShareVerdict(db, user, owner, folder, cached);
  return (verdict->flag & kShareRead) != 0;
}

// Unlike reading, this has no fallback to a folder's own share: without a cached verdict for this
// owner, writing is refused. It says nothing about the target, so the caller must still check that
// it lies in the verdict's folder.
bool MayWriteShare(MYSQL* db, const RequestScope& scope, int64_t user, int64_t owner, const ShareVerdict& cached,
                   ShareVerdict* verdict) {
  if (owner == user) return true;
  if (!scope.ReadsTreeOf(db, owner)) return false;
  *verdict = CurrentShareVerdict(db, user, owner, cached);
  return (verdict->flag & kShareWrite) != 0;
}

bool FolderInShare(MYSQL* db, int64_t owner, int64_t folder, int64_t shared) {
  // Folder 0 is what an empty verdict holds, and nothing counts as lying in it.
  return shared > 0 && IsObjGroupParentId(db, owner, folder, shared);
}

SharePlace PlaceInShare(MYSQL* db, int64_t owner, int64_t id, int64_t shared) {
  std::vector<int64_t> parents;
  // The same id may have a row in the object table and one in the folder table, so both parents
  // are gathered. A failed query counts as outside, which makes callers refuse.
  if (!RowParent(db, kUserObjTable, owner, id, &parents) || !RowParent(db, kUserObjGroupTable, owner, id, &parents)) {
    return SharePlace::kOutside;
  }
  if (parents.empty()) return SharePlace::kAbsent;
  if (id == shared) return SharePlace::kOutside;
  // One parent elsewhere is enough to put the id outside: an object row under the shared folder
  // does not help if the folder row of the same id lies in another branch.
  for (const int64_t parent : parents) {
    if (!FolderInShare(db, owner, parent, shared)) return SharePlace::kOutside;
  }
  return SharePlace::kInside;
}

void DealGetObjShareListCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t user = ctx.request().user_id;
  const int64_t fnd = LoadI64(body.data());
  // Asking for the list forgets the chosen share, so writing in a friend's tree is refused until a
  // new verdict is stored. Done before Release, while the slot is still held.
  StoreShareVerdict(ctx, {});
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const bool own = fnd == 0 || fnd == user;
  const int64_t owner = own ? user : fnd;
  std::vector<std::pair<int64_t, int64_t>> shares;
  // An owner out of the session's reach is told as one who shares nothing.
  if (own) {
    // A folder shared with several users has several rows, hence distinct. The owner's full rights
    // are selected as a constant second column, so that ReadShareRows can read this list too.
    std::string sql = "select distinct uoid,";
    AppendSqlInt(sql, kShareAll);
    sql += " from user_objgrp_share where userid=";
    AppendSqlInt(sql, user);
    if (!ReadShareRows(db, sql, &shares)) {
      PrintLog(0x20, "CDbSrv::CMD_GET_OBJ_SHARE_LIST Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
  } else if (ctx.scope().ReadsTreeOf(db, owner) && !FriendShares(db, owner, user, &shares)) {
    return;
  }
  // Cut before the folder look-up to bound its id list; a folder found missing later is not
  // replaced by one beyond the cap.
  if (shares.size() > kMaxSharedFolders) shares.resize(kMaxSharedFolders);
  std::vector<int64_t> ids;
  for (const auto& share : shares) ids.push_back(share.first);
  std::vector<UserObjFolder> folders;
  if (!GetObjGroupInfo(db, owner, ids, &folders)) return;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < folders.size(); ++i) {
    // A share row can outlast its folder, and such an entry is left out. The index still counts
    // it, because folders[i] and shares[i] belong to the same id.
    if (!folders[i].found) continue;
    folders[i].share = static_cast<uint8_t>(shares[i].second & 0xff);
    EncodeFolderRecord(folders[i], out);
  }
  // The slot was given up during the queries, so it must be regained before answering; if that
  // fails, nothing is sent.
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 398, 0, out);
}
