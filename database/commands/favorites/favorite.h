// The company favourites: one tree of folders (type 30) and map objects in
// table favorite. A folder's data is its rights list as plain entries
// (share_lib/rights.h); its allcnt counts itself and everything below, and its
// md5 is a random tag renewed whenever its content, rights or counts change.
// This header holds what the favourites commands share: the row reader, the
// header form, folder rights, display attributes, the upkeep of counts and
// tags, backups and the batch change of rights and owners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/commands/share_lib/share_lib.h"
#include "database/core/mysql_api.h"
#include "foundation/containers/id_tree.h"

class DbCmdContext;

inline constexpr int32_t kFavoriteFolderType = 30;
inline constexpr int64_t kFirstFavoriteId = 10000;
// The area record's list of favourite folders (kAreaAdminLists).
inline constexpr size_t kAreaFavoriteList = 3;
// The 16-byte compact entry of a listing.
inline constexpr size_t kFavoriteCompactSize = 16;
// Offset of the caller's rights in a header (packages only).
inline constexpr size_t kFavRightOffset = 164;

// The caller with the favourite folders of its area record.
ShareLibCaller ReadFavoriteCaller(DbCmdContext& ctx);

// The columns of a header, in the order ParseFavoriteRow reads them.
inline constexpr const char* kFavoriteHeadColumns =
    "id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen";
struct FavoriteRow {
  int64_t id = 0, pid = 0, userid = 0;
  uint32_t sn = 0;
  std::string name;
  int32_t type = 0, showlevel = 0;
  uint32_t groupattr = 0;
  int32_t allcnt = 0;
  uint32_t mtime = 0, md5 = 0;
  int32_t datalen = 0;
  bool IsFolder() const { return type == kFavoriteFolderType; }
};
// The first twelve columns of row, in kFavoriteHeadColumns order.
FavoriteRow ParseFavoriteRow(MYSQL_ROW row);

// Display attributes of a folder whose groupattr holds 4.
struct FavoGroupAttr {
  uint8_t first = 0, second = 0;
  int32_t third = 0;
};
// The stored attributes; all 0 when none or fewer than 16 decoded bytes.
FavoGroupAttr GetFavoGroupAttr(MYSQL* db, int64_t folder);
void SetFavoGroupAttr(MYSQL* db, int64_t folder, const FavoGroupAttr& attr);

// Writes row as a 192-byte header at out (zeroed first).
void StoreFavoriteHeader(const FavoriteRow& row, const FavoGroupAttr& attr, uint8_t* out);

// A new change tag: a random value's low 31 bits.
uint32_t NewFavoriteTag();

// The caller's rights on a folder: the root gives 0xffff to the service
// administrator and 0 to everyone else; only rows of type 30 count as
// folders (0 when there is none, or the query failed). The owner of a folder
// who may change it also manages it.
int32_t GetFavoriteFolderRights(MYSQL* db, int64_t folder, const RightsSubject& who);

// Renews allcnt (1 + the sum of the children's) and md5 of folder, then of
// its parents up to the root (each once, should a damaged tree loop), while
// *counter is above 0 after its step: a counter started at 0 walks the
// folder and every ancestor, -1 the folder alone.
void ResetDsFavoriteParentMd5AndCnt(MYSQL* db, int64_t folder, int* counter, uint32_t now);
// Renews every folder of node's subtree, children before their parents; with
// walk_up, node's own chain of ancestors too.
void ResetParentsOfTree(MYSQL* db, bool walk_up, const IdNode* node, uint32_t now);
// Renews the parent of every node directly under the tree's root (and their
// ancestors): the folders an operation touched.
void ResetTouchedParents(MYSQL* db, DIdTree& tree, uint32_t now);

// Copies the row of id into favorite_bak. Kind 0 (before a change): the
// row's optuid, or user when it has none, at the row's mtime; kind 1 (before
// a deletion): user at now. Nothing when the row is missing; a version
// already kept is not kept twice.
void BackupDsFavoriteRec(MYSQL* db, int64_t id, int kind, int64_t user, uint32_t now);

// Changes the rights list or the owner of ids as flags say: kChangeRights,
// kChangeOwner, and their Below forms for every sub-folder.
void SetBatchDsFavRightOwner(MYSQL* db, uint32_t flags, int64_t owner, const std::vector<int64_t>& ids,
                             std::span<const uint8_t> entries, uint32_t now);

// True when id is a folder row (type 30); false too when the query failed.
bool IsFavoriteFolder(MYSQL* db, int64_t id);

// True when folder is item itself or lies below it (a move there would make
// the tree loop); a failed query or a chain that loops counts as below.
bool FavoriteIsAtOrBelow(MYSQL* db, int64_t folder, int64_t item);

// The commands (handlers installed in the command table).
void DealFavoriteListCmd(DbCmdContext& ctx);        // 227, 777
void DealFavoriteGetRightsCmd(DbCmdContext& ctx);   // 229
void DealFavoriteSetRightsCmd(DbCmdContext& ctx);   // 231
void DealFavoriteDeleteCmd(DbCmdContext& ctx);      // 233, 783
void DealFavoriteSetOwnerCmd(DbCmdContext& ctx);    // 239
void DealFavoriteBatchRightsCmd(DbCmdContext& ctx); // 271
void DealFavoriteThumbGetCmd(DbCmdContext& ctx);    // 789
void DealFavoriteThumbSetCmd(DbCmdContext& ctx);    // 791
void DealFavoriteAttaGetCmd(DbCmdContext& ctx);     // 793, 797
void DealFavoriteAttaSetCmd(DbCmdContext& ctx);     // 795
