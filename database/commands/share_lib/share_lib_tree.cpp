// Deleting library objects with everything below them (751), and copying or
// moving them into another folder (763). Rights are taken in each object's
// stored folder; a move that would put a folder inside itself is refused.
#include <algorithm>
#include <map>
#include <set>

#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_schema.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"

namespace {

constexpr size_t kDeleteRequestMin = 40, kDeleteIdsOffset = 32;
constexpr size_t kPasteRequestMin = 24, kPasteIdsOffset = 16;
// Ids one statement names, and rows one level of a delete takes, at most.
constexpr size_t kDeleteIdsMax = 10000;
constexpr size_t kPasteIdsMax = 1000;

std::vector<int64_t> IdsAt(const std::vector<uint8_t>& body, size_t offset, size_t cap) {
  std::vector<int64_t> ids;
  for (size_t at = offset; at + 8 <= body.size() && ids.size() < cap; at += 8) ids.push_back(LoadI64(body.data() + at));
  return ids;
}

// The caller's rights on folders, read once per folder.
class FolderRightsCache {
 public:
  FolderRightsCache(MYSQL* db, const ShareLibCaller& who) : db_(db), who_(who) {}
  // False when the folder's rights could not be read.
  bool Get(int64_t folder, int32_t* rights) {
    auto it = cache_.find(folder);
    if (it == cache_.end()) {
      int32_t r = 0;
      if (!ContainerRights(db_, folder, who_, &r)) return false;
      it = cache_.emplace(folder, r).first;
    }
    *rights = it->second;
    return true;
  }

 private:
  MYSQL* db_;
  const ShareLibCaller& who_;
  std::map<int64_t, int32_t> cache_;
};

// True when the caller may change (or delete) row in its stored folder.
// scope: the area administrator's scope applies, for op.
bool MayManage(const ShareLibCaller& who, FolderRightsCache& folders, const ShareLibRow& row,
               int32_t container_need, bool scope, AreaScopeOp op) {
  if (!who.IsAdmin() && row.pid == 0) return false;
  if (scope && AreaAdminScope(who, row.pid, row.id, op) != 0) return false;
  int32_t p = 0;
  if (!folders.Get(row.pid, &p) || !HoldsRights(p, container_need)) return false;
  if (who.IsAdmin()) return true;
  return HoldsRights(WithOwnerRule(p, row.userid, who), kRightListed | kRightManage) &&
         HoldsRights(WithOwnerRule(row.RightsOf(who), row.userid, who), kRightListed | kRightManage);
}

// One set of rows being deleted: the listed objects, or what one folder holds.
struct DeleteLevel {
  std::vector<ShareLibRow> rows;
  size_t next = 0;
  bool scope = false;
  std::vector<int64_t> remaining;  // rows that go when the level closes
  // rows[next - 1] is a folder whose contents the level above this one
  // deletes: it held this many children (found, before those already going
  // were left out).
  bool emptying = false;
  size_t children = 0, found = 0;
};

struct Deleter {
  MYSQL* db;
  const ShareLibCaller& who;
  FolderRightsCache folders;
  std::set<int64_t> visited;  // rows taken up once: a damaged tree may name one twice
  std::set<int64_t> doomed;   // rows this delete removes (some in a later statement)
  std::set<int64_t> path;     // folders being emptied, from the top down to here

  // Deletes what it may of ids with everything below them, level by level
  // on a stack of its own so that a tree of any depth goes whole; the number
  // of ids deleted. scope: the area administrator's scope applies (the
  // listed objects; what lies below them is inside the same scope).
  int64_t Delete(const std::vector<int64_t>& ids, bool scope) {
    std::vector<DeleteLevel> stack;
    if (!Open(ids, scope, &stack)) return 0;
    int64_t closed = 0;  // what the level closed last deleted of its rows
    while (!stack.empty()) {
      DeleteLevel& level = stack.back();
      if (level.emptying) {
        // A folder goes only once everything in it goes.
        level.emptying = false;
        const int64_t folder = level.rows[level.next - 1].id;
        path.erase(folder);
        if (closed == static_cast<int64_t>(level.children) && level.found <= kDeleteIdsMax) {
          doomed.insert(folder);
          level.remaining.push_back(folder);
        }
        continue;
      }
      if (level.next == level.rows.size()) {
        closed = Close(level);
        stack.pop_back();
        continue;
      }
      const ShareLibRow row = level.rows[level.next++];
      if (!visited.insert(row.id).second) continue;
      // An enciphered object is never deleted by a user.
      if (!who.IsAdmin() && row.cryptid >= 1) continue;
      if (!MayManage(who, folders, row, kRightListed, level.scope, AreaScopeOp::kDelete)) continue;
      if (row.type != 0) {
        doomed.insert(row.id);
        level.remaining.push_back(row.id);
        continue;
      }
      std::vector<int64_t> children;
      size_t found = 0;
      path.insert(row.id);
      if (!Children(row.id, &children, &found)) {
        path.erase(row.id);
        continue;
      }
      level.emptying = true;
      level.children = children.size();
      level.found = found;
      // The level below runs first; this folder is judged when it closes.
      closed = 0;
      if (!children.empty()) Open(children, false, &stack);
    }
    return closed;
  }

  // Pushes a level for the rows of ids; false when there are none or the
  // query failed.
  bool Open(const std::vector<int64_t>& ids, bool scope, std::vector<DeleteLevel>* stack) {
    if (ids.empty()) return false;
    std::string sql = std::string("select ") + kShareLibColumns + " from share_lib where id in ";
    sql += SqlIdList(ids);
    DeleteLevel level;
    level.scope = scope;
    if (ForEachRow(db, sql, [&](MYSQL_ROW r) {
          if (level.rows.size() < kDeleteIdsMax) level.rows.push_back(ParseShareLibRow(r));
        }) < 0) {
      return false;
    }
    stack->push_back(std::move(level));
    return true;
  }

  // Deletes the rows of a level that go; how many of its rows are deleted.
  int64_t Close(const DeleteLevel& level) {
    if (!level.remaining.empty()) {
      const std::string list = SqlIdList(level.remaining);
      if (RunSql(db, "delete from share_lib where id in " + list)) {
        RunSql(db, "delete from share_lib_data where id in " + list);
      } else {
        for (const int64_t id : level.remaining) doomed.erase(id);
      }
    }
    // Rows met before count too when a delete further down took them.
    return std::count_if(level.rows.begin(), level.rows.end(),
                         [&](const ShareLibRow& row) { return doomed.count(row.id) != 0; });
  }

  // What folder holds, less a child that is already going, or that is the
  // folder itself or one above it (a loop in a damaged tree): that one is
  // left to the delete that holds it. found counts every child read; false
  // when the query failed.
  bool Children(int64_t folder, std::vector<int64_t>* children, size_t* found) {
    std::string q = "select id from share_lib where pid=";
    AppendSqlInt(q, folder);
    q += " limit ";
    // One more than a delete takes: a fuller folder keeps what is left, and itself.
    AppendSqlInt(q, static_cast<int64_t>(kDeleteIdsMax) + 1);
    return ForEachRow(db, q, [&](MYSQL_ROW r) {
             const int64_t id = ParseInt64Text(RowText(r, 0));
             if (++*found > kDeleteIdsMax) return;
             if (path.count(id) == 0 && doomed.count(id) == 0) children->push_back(id);
           }) >= 0;
  }
};

bool IsRoot(int64_t id) { return id == kShareLibRootShare || id == kShareLibRootUsers; }

}  // namespace

void DealShareLibDeleteCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kDeleteRequestMin) return;
  const std::vector<int64_t> ids = IdsAt(req.body, kDeleteIdsOffset, kDeleteIdsMax);
  const int64_t listed = static_cast<int64_t>((req.body.size() - kDeleteIdsOffset) / 8);
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  int64_t deleted = 0;
  if (std::none_of(ids.begin(), ids.end(), IsRoot)) {
    Deleter deleter{ctx.worker()->db(), who, FolderRightsCache(ctx.worker()->db(), who), {}, {}, {}};
    deleted = deleter.Delete(ids, true);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(listed - deleted));
}

namespace {

// 1 done, 0 refused.
int Paste(DsDbManager* worker, const ShareLibCaller& who, int64_t target, bool move, const std::vector<int64_t>& ids,
          uint32_t now) {
  MYSQL* db = worker->db();
  std::string sql = "select count(*) from share_lib where pid=";
  AppendSqlInt(sql, target);
  sql += " and name in(select name from share_lib where id in" + SqlIdList(ids) + ")";
  if (DoAndGetSqlInt(db, sql) >= 1) return 0;
  if (!move) {
    for (const int64_t id : ids) {
      std::vector<uint8_t> object = GetShareLibObj(db, id, 0, 0, who);
      if (object.empty()) continue;
      StoreI64(object.data(), 0);
      StoreI64(object.data() + kSlPid, target);
      if (!IsCloudDataReqValid(object)) continue;
      int64_t new_id = 0;
      SetDsCloudObjData(worker, object, who, now, &new_id);
    }
    return 1;
  }
  // The target must be a folder of the library that is not one of the moved
  // objects nor below one of them.
  std::vector<int64_t> above;
  if (target != 0) {
    ShareLibRow folder;
    if (LoadShareLibRow(db, target, &folder) != 1 || folder.type != 0) return 0;
    if (!ShareLibAncestors(db, target, &above)) return 0;
    above.push_back(target);
  }
  for (const int64_t id : ids) {
    if (std::find(above.begin(), above.end(), id) != above.end()) return 0;
  }
  if (!who.IsAdmin() && target == 0) return 1;
  if (AreaAdminScope(who, target, 0, AreaScopeOp::kCreate) != 0) return 1;
  int32_t p = 0;
  if (!ContainerRights(db, target, who, &p) || !HoldsRights(p, kRightListed | kRightWrite)) return 1;
  FolderRightsCache folders(db, who);
  std::vector<int64_t> moved;
  for (const int64_t id : ids) {
    ShareLibRow row;
    if (IsRoot(id) || LoadShareLibRow(db, id, &row) != 1) continue;
    if (MayManage(who, folders, row, kRightListed | kRightWrite, true, AreaScopeOp::kChange)) moved.push_back(id);
  }
  if (!moved.empty()) {
    sql = "update share_lib set pid=";
    AppendSqlInt(sql, target);
    sql += " where id in" + SqlIdList(moved);
    RunSql(db, sql);
  }
  for (const int64_t id : ids) ResetDsLayerPath(db, id);
  return 1;
}

}  // namespace

void DealShareLibPasteCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kPasteRequestMin) return;
  const int64_t target = LoadI64(req.body.data());
  const bool move = req.body[8] != 0;
  const std::vector<int64_t> ids = IdsAt(req.body, kPasteIdsOffset, kPasteIdsMax);
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  const int result = Paste(ctx.worker(), who, target, move, ids, ctx.now());
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(result));
}
