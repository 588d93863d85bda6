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

bool DeleteSameParent(Deletion& d, int64_t parent, std::vector<DelItem> items, int depth);

// True when nothing stays in folder once the children the caller may delete
// went. A row that is the folder itself or one above it (a loop in a damaged
// tree), or that this deletion already removes, is left to the level that
// holds it and does not keep the folder.
bool EmptyFolder(Deletion& d, int64_t folder, std::vector<DelItem> children, int depth) {
  if (children.empty()) return true;
  const auto elsewhere = [&](int64_t id) { return d.path.count(id) != 0 || d.doomed.count(id) != 0; };
  std::erase_if(children, [&](const DelItem& child) { return elsewhere(child.id); });
  // Past the depth cap a folder keeps what is below it.
  if (!children.empty() && depth < kFavoriteMaxDepth) DeleteSameParent(d, folder, std::move(children), depth + 1);
  std::string sql = "select count(id) from favorite where pid=";
  AppendSqlInt(sql, folder);
  const int64_t left = DoAndGetSqlInt(d.db, sql);
  if (left <= 0) return left == 0;
  std::vector<int64_t> ids;
  sql = "select id from favorite where pid=";
  AppendSqlInt(sql, folder);
  return ReadSqlIds(d.db, sql, &ids) && std::all_of(ids.begin(), ids.end(), elsewhere);
}

// DelDsFavoriteItemSameParent: deletes items of one parent; false when a
// query failed (nothing more is deleted at this level).
bool DeleteSameParent(Deletion& d, int64_t parent, std::vector<DelItem> items, int depth) {
  if (parent == 0 && !d.who.IsServiceAdmin()) return true;
  const uint64_t start = MonotonicMs();
  const int32_t r = GetFavoriteFolderRights(d.db, parent, d.who);
  if ((r & kRightWrite) == 0) return true;
  PrintLog(0x20, "DelDsFavoriteItemSameParent1, idParent=%lld, nDel=%d, use:%lld", static_cast<long long>(parent),
           static_cast<int>(items.size()), static_cast<long long>(MonotonicMs() - start));
  std::erase_if(items, [&](const DelItem& item) { return (r & kRightManage) == 0 && item.owner != d.who.user_id; });
  std::vector<int64_t> remove, folders;
  // Rows that end up not deleted after all no longer count as going.
  const auto kept = [&] {
    for (const int64_t id : remove) d.doomed.erase(id);
  };
  for (const DelItem& item : items) {
    // Marked here, not before: a folder listed beside its own content must
    // still find that content going when its turn comes.
    if (!d.visited.insert(item.id).second) continue;
    if (item.type == kFavoriteFolderType) {
      std::vector<DelItem> children;
      std::string sql = "select id,type,userid from favorite where pid=";
      AppendSqlInt(sql, item.id);
      if (!ReadItems(d.db, sql, &children)) {
        kept();
        return false;
      }
      PrintLog(0x20, "DelDsFavoriteItemSameParent2, idParent=%lld, pidDel=%lld, use:%lld",
               static_cast<long long>(parent), static_cast<long long>(item.id),
               static_cast<long long>(MonotonicMs() - start));
      d.path.insert(item.id);
      const bool empty = EmptyFolder(d, item.id, std::move(children), depth);
      d.path.erase(item.id);
      // The folder stays with what the caller may not delete.
      if (!empty) continue;
      folders.push_back(item.id);
    }
    remove.push_back(item.id);
    d.doomed.insert(item.id);
  }
  PrintLog(0x20, "DelDsFavoriteItemSameParent3, idParent=%lld, use:%lld", static_cast<long long>(parent),
           static_cast<long long>(MonotonicMs() - start));
  if (!remove.empty()) {
    for (const int64_t id : remove) BackupDsFavoriteRec(d.db, id, 1, d.who.user_id, d.now);
    if (!RunSql(d.db, "delete from favorite where id in" + SqlIdList(remove))) kept();
    if (!folders.empty()) RunSql(d.db, "delete from favo_group_attr where id in" + SqlIdList(folders));
    if (parent > 0) d.emptied.insert(parent);
  }
  PrintLog(0x20, "DelDsFavoriteItemSameParent4, idParent=%lld, use:%lld", static_cast<long long>(parent),
           static_cast<long long>(MonotonicMs() - start));
  return true;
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
    ok = DeleteSameParent(d, parent, std::move(items), 0);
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
