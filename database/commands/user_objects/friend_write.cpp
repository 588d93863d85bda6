// Writing and deleting in a tree a friend shares: objects (399) and folders
// (403) into the shared folder, deletions (343) and recounts (339) in it.
// Nothing outside the shared folder is written, and the rights are read
// again for every request.
#include <string>
#include <vector>

#include "database/commands/user_objects/friend.h"
#include "database/commands/user_objects/obj_share.h"
#include "database/commands/user_objects/user_obj.h"
#include "database/commands/user_objects/user_obj_tree.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "foundation/codec/bytes.h"

namespace {

constexpr size_t kShareItemHead = 16;
constexpr uint16_t kCmdSetObjShareDataAnswer = 400, kCmdSetObjShareGroupAnswer = 404;

bool SpecialFolder(int64_t id) { return id == kRootFolderId || id == kRecycleFolderId; }

// An object written into shared folder: it goes inside it, and an object
// it replaces lives inside it too.
bool MayWriteObject(MYSQL* db, int64_t owner, const UserObjHeader& h, int64_t shared) {
  if (SpecialFolder(h.uoid) || !FolderInShare(db, owner, h.uoparentid, shared)) return false;
  return h.uoid == 0 || PlaceInShare(db, owner, h.uoid, shared) != SharePlace::kOutside;
}

// A folder written into shared folder: the shared folder itself keeps its
// place; any other lies inside it, and so does the parent it is given.
bool MayWriteFolder(MYSQL* db, int64_t owner, int mode, const UserObjFolder& f, int64_t shared) {
  if (SpecialFolder(f.uoid)) return false;
  // Merges (modes 3 and 4) keep the stored parent.
  const bool keeps_parent = mode >= 3;
  if (f.uoid == shared) {
    return keeps_parent ||
           f.uoparentid == DoAndGetSqlInt(db, std::string("select uoparentid from ") + kUserObjGroupTable +
                                                  WhereOwnerId(owner, shared));
  }
  const SharePlace place = f.uoid == 0 ? SharePlace::kAbsent : PlaceInShare(db, owner, f.uoid, shared);
  if (place == SharePlace::kOutside) return false;
  return (keeps_parent && place == SharePlace::kInside) || FolderInShare(db, owner, f.uoparentid, shared);
}

}  // namespace

bool MayDeleteInShare(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& cached,
                      std::span<const int64_t> folders, std::span<const int64_t> ids) {
  const ShareVerdict v = CurrentShareVerdict(db, user, owner, cached);
  if ((v.flag & kShareDelete) == 0) return false;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (SpecialFolder(ids[i]) || !FolderInShare(db, owner, folders[i], v.folder) ||
        PlaceInShare(db, owner, ids[i], v.folder) == SharePlace::kOutside) {
      return false;
    }
  }
  return true;
}

bool MayRecountInShare(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& cached, int64_t folder) {
  const ShareVerdict v = CurrentShareVerdict(db, user, owner, cached);
  return (v.flag & kShareWrite) != 0 && FolderInShare(db, owner, folder, v.folder);
}

void DealSetObjShareDataCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  if (body.size() < kShareItemHead + kObjHeaderSize) return;
  const int64_t user = ctx.request().user_id;
  const int64_t owner = NamedOwner(LoadI64(body.data()), user);
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ShareVerdict share;
  if (!MayWriteShare(db, ctx.scope(), user, owner, cached, &share)) return;
  const int64_t shared = share.folder;  // 0 in its own tree
  std::vector<int64_t> ids;
  const bool written =
      ForEachObjRecord(body, ctx.request().value, kShareItemHead, [&](UserObjHeader& h, std::span<const uint8_t> record) {
        if (shared != 0 && !MayWriteObject(db, owner, h, shared)) return false;
        if (CmdSetObjData(db, kCmdSetObjShareData, owner, user, h, record, ctx.now()) < 0) return false;
        ids.push_back(h.uoid);
        return true;
      });
  if (!written || !ctx.TakeBack()) return;
  AnswerObjectIds(ctx, kCmdSetObjShareDataAnswer, ids);
}

void DealSetObjShareGroupCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  if (body.size() < kShareItemHead + kFolderRecordSize) return;
  const int64_t user = ctx.request().user_id;
  FolderWriter w{kCmdSetObjShareGroup, static_cast<int>(ctx.request().value), ctx.request().machine_code,
                 NamedOwner(LoadI64(body.data()), user), user, true};
  UserObjFolder f = DecodeFolderRecord(body.data() + kShareItemHead);
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ShareVerdict share;
  if (!MayWriteShare(db, ctx.scope(), user, w.owner, cached, &share)) return;
  if (w.owner != user) {
    if (!MayWriteFolder(db, w.owner, w.mode, f, share.folder)) return;
    w.may_drop = (share.flag & kShareDelete) != 0;
  }
  const int r = CmdSetObjGroupData(db, w, f, std::span<const uint8_t>(body).subspan(kShareItemHead + kFolderRecordSize),
                                   ctx.now());
  if (r < 0 || !ctx.TakeBack()) return;
  AnswerFolderWrite(ctx, kCmdSetObjShareGroupAnswer, r == 1 ? 0 : 1, f.uoid);
}
