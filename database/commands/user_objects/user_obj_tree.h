// Each user's tree of map objects and folders (tables user_obj_0 and
// user_obj_group_0, shared by all users and keyed by owner and id): the
// folder records, child lists and digests, and the routines that keep the
// totals and digests right. Folder 1 is every tree's root, 9 the recycle
// folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"

inline constexpr char kUserObjTable[] = "user_obj_0";
inline constexpr char kUserObjGroupTable[] = "user_obj_group_0";
inline constexpr int64_t kRootFolderId = 1;
inline constexpr int64_t kRecycleFolderId = 9;
inline constexpr size_t kChildEntrySize = 20;
inline constexpr size_t kFolderRecordSize = 152;
inline constexpr size_t kUserObjLimitsSize = 48;
// Every walk over a tree goes to any depth; the ids it has already met end
// it where a damaged tree loops. A digest carried this far goes to the root.
inline constexpr int kDigestToRoot = INT32_MAX;

// A folder row as the 152-byte folder record carries it.
struct UserObjFolder {
  int64_t uoid = 0, uoparentid = 0;
  int32_t childcnt = 0, allcnt = 0, allsize = 0;
  uint32_t mtime = 0, childtime = 0, md5 = 0;
  uint8_t savemerge = 0, found = 0, share = 0;
  std::string name;
};
void EncodeFolderRecord(const UserObjFolder& folder, std::vector<uint8_t>& out);

// " where userid=<owner> and uoid=<id>", the key of both tables.
std::string WhereOwnerId(int64_t owner, int64_t id);

// Whether owner has a folder row for folder.
bool HasFolderRow(MYSQL* db, int64_t owner, int64_t folder);
// Creates both tables with their indexes (failures ignored: they may exist).
void CreateUserObjTables(MYSQL* db);
// A random object id (a 63-bit random value plus 1000), not yet checked.
int64_t DrawUserObjKeyId();
// A new unused object id of owner (a 63-bit random value plus 1000); 0
// after ten tries.
int64_t GetUserObjKeyId(MYSQL* db, int64_t owner);
// Whether ancestor lies on folder's parent chain (folder itself included).
// A chain that loops answers false, at any depth.
bool IsObjGroupParentId(MYSQL* db, int64_t owner, int64_t folder, int64_t ancestor);
// The folder records of ids, in their order; ids without a row have found 0.
// False when the query failed.
bool GetObjGroupInfo(MYSQL* db, int64_t owner, std::span<const int64_t> ids, std::vector<UserObjFolder>* out);
// A folder's child list (whole 20-byte entries); false when it could not be read.
bool ReadChildList(MYSQL* db, int64_t owner, int64_t folder, std::vector<uint8_t>* out);
// HashItems over a child list.
int32_t ChildListDigest(std::span<const uint8_t> list);
// The digest of a folder's own record with its child count set to count;
// 0 when the row is empty or does not decode as a folder.
uint32_t FolderRecordDigest(MYSQL* db, int64_t owner, int64_t folder, int32_t count);
// Takes ids out of a folder's child list and refreshes its digests.
void RemoveGroupChildren(MYSQL* db, int64_t owner, int64_t folder, std::span<const int64_t> ids);
// Carries folder's digest into its ancestors' lists, at most depth levels
// (kDigestToRoot: up to the root).
void RecalcUserObjGroupMd5(MYSQL* db, int64_t owner, int64_t folder, int depth);
// Recounts allcnt and allsize of a folder, and of its ancestors with walk_up.
void RecalcUserObjGroupCount(MYSQL* db, int64_t owner, int64_t folder, bool walk_up, uint32_t now);
// The recycle folder: recount (before it is reported) or mark it for a recount.
void InitUserObjGroup9(MYSQL* db, int64_t owner, bool recount, uint32_t now);
// Moves to the recycle folder (mode 0 or 3; 0 also takes them out of their
// parent's list) or purges (mode 1) the objects select_ids selects, with
// everything below them.
void DeleteUserObjBySelectGroupSql(MYSQL* db, const std::string& select_ids, int64_t owner, int mode);
// The 48-byte limits record of owner, creating the tables when needed.
std::vector<uint8_t> GetUserObjInfo(MYSQL* db, int64_t owner, uint32_t now);
