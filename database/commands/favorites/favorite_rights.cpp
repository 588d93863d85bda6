// Setting favourite folders' rights lists (231), an item's owner (239) and
// both in batches passed down the sub-folders (271). These come from the
// administrators' consoles only.
#include <algorithm>

#include "database/commands/favorites/favorite.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "objects/records/favorites.h"

namespace {

constexpr size_t kBatchHead = 32;
// The answer of a batch whose counts do not fit its body.
constexpr uint32_t kBatchRefused = static_cast<uint32_t>(-100);

// The folder and the chain above it get new counts and tags.
void ResetChain(MYSQL* db, int64_t folder, uint32_t now) {
  int counter = 0;
  ResetDsFavoriteParentMd5AndCnt(db, folder, &counter, now);
}

int64_t StoredParent(MYSQL* db, int64_t id) {
  std::string sql = "select pid from favorite where id=";
  AppendSqlInt(sql, id);
  return DoAndGetSqlInt(db, sql);
}

}  // namespace

void DealFavoriteSetRightsCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  const int64_t folder = LoadI64(req.body.data());
  const size_t whole = std::min((req.body.size() - 8) / kRightEntrySize, static_cast<size_t>(kMaxRightEntries));
  const std::vector<uint8_t> entries(req.body.begin() + 8, req.body.begin() + 8 + static_cast<ptrdiff_t>(whole * kRightEntrySize));
  const bool below = (req.value & 1) != 0;
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // The folder itself, and with below every sub-folder too.
  SetBatchDsFavRightOwner(db, below ? kChangeRights | kChangeRightsBelow : kChangeRights, 0, {folder}, entries, now);
  ResetChain(db, folder, now);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 232, 0);
}

void DealFavoriteSetOwnerCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kFavoriteItemRecLen) return;
  const FavoriteItemRec item = LoadFavoriteItemRec(req.body.data());
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // The stored parent's counts are renewed, whatever parent the request names.
  const int64_t parent = StoredParent(db, item.id);
  std::string sql = "update favorite set userid=";
  AppendSqlInt(sql, item.userid);
  sql += " where id=";
  AppendSqlInt(sql, item.id);
  RunSql(db, sql);
  if (parent > 0) ResetChain(db, parent, now);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 240, 0);
}

void DealFavoriteBatchRightsCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kBatchHead) return;
  const uint8_t* p = req.body.data();
  const uint32_t flags = LoadU32(p);
  const int64_t owner = LoadI64(p + 4);
  const int32_t n = LoadI32(p + 12);
  const int32_t m = LoadI32(p + 16);
  if (n == 0) return;
  const uint64_t ids_end = kBatchHead + 8 * static_cast<uint64_t>(std::max(n, 0));
  const uint64_t need = ids_end + kRightEntrySize * static_cast<uint64_t>(std::max(m, 0));
  // Counts that do not fit the body, or a list longer than a folder holds, are refused whole.
  if (n < 0 || m < 0 || m > kMaxRightEntries || need > req.body.size()) {
    ctx.Answer(1, 272, kBatchRefused);
    return;
  }
  std::vector<int64_t> ids;
  for (int32_t i = 0; i < n; ++i) ids.push_back(LoadI64(p + kBatchHead + 8 * static_cast<size_t>(i)));
  const std::vector<uint8_t> entries(req.body.begin() + static_cast<ptrdiff_t>(ids_end),
                                     req.body.begin() + static_cast<ptrdiff_t>(need));
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  SetBatchDsFavRightOwner(db, flags, owner, ids, entries, now);
  const int64_t parent = StoredParent(db, ids[0]);
  if (parent > 0) ResetChain(db, parent, now);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 272, 0);
}
