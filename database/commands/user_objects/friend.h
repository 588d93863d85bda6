// Another user's tree of map objects: what a friend reaches of it through
// the folders the owner shares with him. The session keeps its last verdict
// (which shared folder of which owner, with what flag) so that the folders
// below a shared folder need no share row of their own; the flag itself is
// read again on every use, so that a share the owner revoked or narrowed
// counts at once.
#pragma once

#include <cstdint>
#include <span>

#include "database/commands/user_objects/obj_share.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"
#include "server/session/ds_connect.h"

// The session's cached verdict. REQUIRES: slot locked (held by the frame).
ShareVerdict CachedShareVerdict(DbCmdContext& ctx);
// Replaces it; after TakeBack (or before Release).
void StoreShareVerdict(DbCmdContext& ctx, const ShareVerdict& verdict);

// The cached verdict for owner's tree with its flag read again; flag 0 when
// the cache is about another owner or its folder is gone.
ShareVerdict CurrentShareVerdict(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& cached);
// The verdict on reading folder of owner's tree: the cached shared folder's
// when folder lies in it and it still grants reading, else folder's own
// share. A shared folder that has no folder row shares nothing.
ShareVerdict FolderShareVerdict(MYSQL* db, int64_t user, int64_t owner, int64_t folder, const ShareVerdict& cached);

// Whether user may read folder of owner's tree: its own always; a friend's
// when the request reaches the tree and the share (FolderShareVerdict)
// grants reading. verdict: that share, left as it was for its own tree.
bool MayReadFolder(MYSQL* db, const RequestScope& scope, int64_t user, int64_t owner, int64_t folder,
                   const ShareVerdict& cached, ShareVerdict* verdict);
// Whether user may write in owner's tree: its own always; a friend's when
// the request reaches the tree and the cached share still grants writing.
// verdict: that share, left as it was for its own tree.
bool MayWriteShare(MYSQL* db, const RequestScope& scope, int64_t user, int64_t owner, const ShareVerdict& cached,
                   ShareVerdict* verdict);

// Where an id of owner's tree stands with respect to a shared folder:
// inside when every row of it (object and folder) has its parent in the
// shared folder or below; the shared folder itself stands outside (its
// rows lie in its parent).
enum class SharePlace { kAbsent, kInside, kOutside };
SharePlace PlaceInShare(MYSQL* db, int64_t owner, int64_t id, int64_t shared);
// Whether folder is the shared folder or lies below it.
bool FolderInShare(MYSQL* db, int64_t owner, int64_t folder, int64_t shared);

// Whether user may delete the listed objects (folders[i] holds ids[i]) of
// friend owner's tree: the cached share must still grant deleting, and
// every entry must lie inside it (never the root, the recycle folder or the
// shared folder itself).
bool MayDeleteInShare(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& cached,
                      std::span<const int64_t> folders, std::span<const int64_t> ids);
// Whether user may have folder of friend owner's tree recounted: it lies in
// the cached share, which still grants writing.
bool MayRecountInShare(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& cached, int64_t folder);

void DealGetObjShareListCmd(DbCmdContext& ctx);  // 397
void DealSetObjShareDataCmd(DbCmdContext& ctx);  // 399
void DealSetObjShareGroupCmd(DbCmdContext& ctx); // 403
