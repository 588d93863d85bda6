// Deleting favourites with everything below them (233, 783). Each item is
// deleted in its stored parent under the caller's rights there; a folder
// that keeps children the caller may not delete stays. Every deleted row is
// backed up first, and the counts and tags of the folders touched are
// renewed afterwards.
#include <algorithm>
#include <map>
#include <set>

#include "database/commands/favorites/favorite.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "foundation/text/text_number.h"

namespace {

// Ids taken of one request.
constexpr size_t kMaxDeleteIds = 10000;

struct DelItem {
  int64_t id = 0;
  int32_t type = 0;
  int64_t owner = 0;
};

struct Deletion {
  MYSQL* db;
  ShareLibCaller who;
  uint32_t now;
  std::set<int64_t> visited;  // each row once: a loop in the stored tree ends there
  std::set<int64_t> emptied;  // folders that lost items: they and their chains get new counts and tags
  std::set<int64_t> path;     // folders being emptied, from the top down to here
  std::set<int64_t> doomed;   // rows this deletion removes (some in a statement still to come)
};

bool ReadItems(MYSQL* db, const std::string& sql, std::vector<DelItem>* out) {
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
           out->push_back({ParseInt64Text(RowText(row, 0)), ParseIntText(RowText(row, 1)),
                           ParseInt64Text(RowText(row, 2))});
         }) >= 0;
}

// One parent's items being deleted (DelDsFavoriteItemSameParent): the
// items not yet taken up, and those that go once the level is done.
struct Level {
  int64_t parent = 0;
  std::vector<DelItem> items;
  size_t next = 0;
  uint64_t start = 0;
  std::vector<int64_t> remove, folders;
  bool emptying = false;  // items[next - 1] is a folder whose contents the level above it deletes
};

// Opens a level for items of parent under the caller's rights there; false
// when the caller may delete nothing in it.
bool OpenLevel(Deletion& d, int64_t parent, std::vector<DelItem> items, std::vector<Level>* stack) {
  if (parent == 0 && !d.who.IsServiceAdmin()) return false;
  const uint64_t start = MonotonicMs();
  const int32_t r = GetFavoriteFolderRights(d.db, parent, d.who);
  if ((r & kRightWrite) == 0) return false;
  PrintLog(0x20, "DelDsFavoriteItemSameParent1, idParent=%lld, nDel=%d, use:%lld", static_cast<long long>(parent),
           static_cast<int>(items.size()), static_cast<long long>(MonotonicMs() - start));
  std::erase_if(items, [&](const DelItem& item) { return (r & kRightManage) == 0 && item.owner != d.who.user_id; });
  Level level;
  level.parent = parent;
  level.items = std::move(items);
  level.start = start;
  stack->push_back(std::move(level));
  return true;
}

// A row that is a folder being emptied or one above it (a loop in a
// damaged tree), or that this deletion already removes, is left to the
// level that holds it and does not keep its folder.
bool Elsewhere(const Deletion& d, int64_t id) { return d.path.count(id) != 0 || d.doomed.count(id) != 0; }

// After its contents went: folder goes too when nothing else stays in it.
void CloseFolder(Deletion& d, Level& level, int64_t folder) {
  std::string sql = "select count(id) from favorite where pid=";
  AppendSqlInt(sql, folder);
  const int64_t left = DoAndGetSqlInt(d.db, sql);
  bool empty = left == 0;
  if (left > 0) {
    std::vector<int64_t> ids;
    sql = "select id from favorite where pid=";
    AppendSqlInt(sql, folder);
    empty = ReadSqlIds(d.db, sql, &ids) && std::all_of(ids.begin(), ids.end(), [&](int64_t id) { return Elsewhere(d, id); });
  }
  d.path.erase(folder);
  // The folder stays with what the caller may not delete.
  if (!empty) return;
  level.folders.push_back(folder);
  level.remove.push_back(folder);
  d.doomed.insert(folder);
}

// Deletes a level's rows, backed up first.
void CloseLevel(Deletion& d, Level& level) {
  PrintLog(0x20, "DelDsFavoriteItemSameParent3, idParent=%lld, use:%lld", static_cast<long long>(level.parent),
           static_cast<long long>(MonotonicMs() - level.start));
  if (!level.remove.empty()) {
    for (const int64_t id : level.remove) BackupDsFavoriteRec(d.db, id, 1, d.who.user_id, d.now);
    if (!RunSql(d.db, "delete from favorite where id in" + SqlIdList(level.remove))) {
      for (const int64_t id : level.remove) d.doomed.erase(id);
    }
    if (!level.folders.empty()) RunSql(d.db, "delete from favo_group_attr where id in" + SqlIdList(level.folders));
    if (level.parent > 0) d.emptied.insert(level.parent);
  }
  PrintLog(0x20, "DelDsFavoriteItemSameParent4, idParent=%lld, use:%lld", static_cast<long long>(level.parent),
           static_cast<long long>(MonotonicMs() - level.start));
}

// Deletes items of one parent with everything below them, level by level
// on a stack of its own, so a tree of any depth is walked whole. False when
// a query at the first level failed (nothing more is deleted there); one
// failing further down keeps its folder and what is left in it.
bool DeleteSameParent(Deletion& d, int64_t parent, std::vector<DelItem> items) {
  std::vector<Level> stack;
  if (!OpenLevel(d, parent, std::move(items), &stack)) return true;
  bool ok = true;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.emptying) {
      level.emptying = false;
      CloseFolder(d, level, level.items[level.next - 1].id);
      continue;
    }
    if (level.next == level.items.size()) {
      CloseLevel(d, level);
      stack.pop_back();
      continue;
    }
    const DelItem item = level.items[level.next++];
    // Marked here, not before: a folder listed beside its own content must
    // still find that content going when its turn comes.
    if (!d.visited.insert(item.id).second) continue;
    if (item.type != kFavoriteFolderType) {
      level.remove.push_back(item.id);
      d.doomed.insert(item.id);
      continue;
    }
    std::vector<DelItem> children;
    std::string sql = "select id,type,userid from favorite where pid=";
    AppendSqlInt(sql, item.id);
    if (!ReadItems(d.db, sql, &children)) {
      // Nothing more at this level: its rows no longer count as going.
      for (const int64_t id : level.remove) d.doomed.erase(id);
      ok = ok && stack.size() > 1;
      stack.pop_back();
      continue;
    }
    PrintLog(0x20, "DelDsFavoriteItemSameParent2, idParent=%lld, pidDel=%lld, use:%lld",
             static_cast<long long>(level.parent), static_cast<long long>(item.id),
             static_cast<long long>(MonotonicMs() - level.start));
    if (children.empty()) {
      level.folders.push_back(item.id);
      level.remove.push_back(item.id);
      d.doomed.insert(item.id);
      continue;
    }
    d.path.insert(item.id);
    std::erase_if(children, [&](const DelItem& child) { return Elsewhere(d, child.id); });
    level.emptying = true;
    // The level below runs first; this folder is judged when it is done.
    if (!children.empty()) OpenLevel(d, item.id, std::move(children), &stack);
  }
  return ok;
}

}  // namespace

void DealFavoriteDeleteCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  std::vector<int64_t> ids;
  for (size_t at = 0; at + 8 <= req.body.size() && ids.size() < kMaxDeleteIds; at += 8) {
    ids.push_back(LoadI64(req.body.data() + at));
  }
  Deletion d{ctx.worker()->db(), ReadFavoriteCaller(ctx), ctx.now(), {}, {}, {}, {}};
  // A long deletion must not hold the session's other packets.
  ctx.ReleaseEarly();
  const uint64_t start = MonotonicMs();
  PrintLog(0x20, "CMD_COMP_DEL_FAVORITE_ITEM, start nDel=%d", static_cast<int>(ids.size()));
  // Each item is deleted in its stored parent, whatever the request says.
  std::map<int64_t, std::vector<DelItem>> by_parent;
  // The whole result is fetched before the first row comes.
  bool queried = false;
  const auto query_done = [&] {
    if (!queried) PrintLog(0x20, "DelDsFavoriteItem, use1:%lld", static_cast<long long>(MonotonicMs() - start));
    queried = true;
  };
  bool ok = ForEachRow(d.db, "select id,pid,type,userid from favorite where id in" + SqlIdList(ids), [&](MYSQL_ROW row) {
              query_done();
              const int64_t id = ParseInt64Text(RowText(row, 0));
              const int64_t pid = ParseInt64Text(RowText(row, 1));
              by_parent[pid].push_back({id, ParseIntText(RowText(row, 2)), ParseInt64Text(RowText(row, 3))});
            }) >= 0;
  if (ok) {
    query_done();
    PrintLog(0x20, "DelDsFavoriteItem, use2:%lld", static_cast<long long>(MonotonicMs() - start));
  }
  for (auto& [parent, items] : by_parent) {
    if (!ok) break;
    ok = DeleteSameParent(d, parent, std::move(items));
  }
  PrintLog(0x20, "DelDsFavoriteItem, use3:%lld, nParent=%d", static_cast<long long>(MonotonicMs() - start),
           static_cast<int>(by_parent.size()));
  // Each walk goes up to the root, so a folder's count is right once the
  // last walk through it has passed, whatever the order.
  for (const int64_t folder : d.emptied) {
    int counter = 0;
    ResetDsFavoriteParentMd5AndCnt(d.db, folder, &counter, d.now);
  }
  PrintLog(0x20, "DelDsFavoriteItem, use4:%lld", static_cast<long long>(MonotonicMs() - start));
  PrintLog(0x20, "CMD_COMP_DEL_FAVORITE_ITEM, END, nDel=%d, pass=%lld", static_cast<int>(ids.size()),
           static_cast<long long>(MonotonicMs() - start));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0);
}
