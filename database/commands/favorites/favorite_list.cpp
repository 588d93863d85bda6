// Listing a favourites folder (227, 777) and reading folders' rights lists
// (229).
#include <algorithm>

#include "database/commands/favorites/favorite.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"
#include "objects/records/favorites.h"

namespace {

// Answers two read-only requests on the favourites tree. A listing request is decoded into a
// ListRequest, the right on the asked folder decides what may be seen, one query reads the rows
// with each sub-folder's own rights list, and the rows left after filtering are packed at a fixed
// size each. A rights request turns a run of ids into one query and packs each folder's stored
// list behind a small head. Both handlers copy what they need from the request, release the
// context for the database work and must take it back before answering.
constexpr size_t kListRequestMin = 40;
// Longest rights list one folder contributes to a 229 answer.
constexpr size_t kMaxRightsAnswerList = 16000;
// Ids taken of one 229 request.
constexpr size_t kMaxRightsIds = 10000;

struct ListRequest {
  int64_t folder = 0;
  bool compact = false;
  // With rows at 0 or below the listing has no limit; a negative first counts as 0.
  int32_t first = 0, rows = 0;
  bool count_only = false;
};

struct ListedRow {
  FavoriteRow row;
  bool hidden = false;  // a folder whose list hides it from the caller
};

// The rows a listing query gives, each folder's rights list applied.
bool ReadListedRows(MYSQL* db, const std::string& sql, const RightsSubject& who, std::vector<ListedRow>* out) {
  return ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
           ListedRow r{ParseFavoriteRow(row), false};
           // Column 12 follows the twelve head columns and holds the rights list. A folder with an
           // empty list is not hidden here.
           if (r.row.IsFolder() && row[12] != nullptr && lengths[12] > 0) {
             const std::span<const uint8_t> entries(reinterpret_cast<const uint8_t*>(row[12]), lengths[12]);
             r.hidden = (WithOwnerRule(GetRightFromList(entries, who), r.row.userid, who) & kRightListed) == 0;
           }
           out->push_back(std::move(r));
         }) >= 0;
}

// DsDbManager::ListFavorites: the number of items and the answer body.
int32_t ListFavorites(MYSQL* db, const ListRequest& req, const ShareLibCaller& who, std::vector<uint8_t>* body) {
  bool folders_only = false;
  if (req.folder != 0) {
    const int32_t r = GetFavoriteFolderRights(db, req.folder, who);
    if ((r & kRightListed) == 0) return 0;
    // Listed without read still opens the folder, but shows only its sub-folders.
    folders_only = (r & kRightRead) == 0;
  }
  // Folders' rights lists come along so hidden folders can be left out.
  std::string sql = std::string("select ") + kFavoriteHeadColumns + ",if(type=" +
                    std::to_string(kFavoriteFolderType) + ",data,'') from favorite where ";
  // At the root such a caller gets its own folders by id, wherever they stand in the tree, without
  // order or paging.
  if (who.area_record && !who.WholeLibrary() && req.folder == 0) {
    if (who.folders.empty()) return 0;
    sql += "id in" + SqlIdList(who.folders);
  } else if (who.area_record && who.folders.empty()) {
    return 0;
  } else {
    sql += "pid=";
    AppendSqlInt(sql, req.folder);
    sql += " order by sn";
    // The limit applies before hidden rows are dropped, so a page can come back short: first 20
    // and rows 10 read ten rows, and three hidden ones leave seven.
    if (req.rows > 0) {
      sql += " limit ";
      AppendSqlInt(sql, std::max(req.first, 0));
      sql += ",";
      AppendSqlInt(sql, req.rows);
    }
  }
  std::vector<ListedRow> rows;
  if (!ReadListedRows(db, sql, who, &rows)) return 0;
  // This counts the rows read, before the filter below, and leaves the body empty.
  if (req.count_only) return static_cast<int32_t>(rows.size());
  std::erase_if(rows, [&](const ListedRow& r) { return r.hidden || (folders_only && !r.row.IsFolder()); });
  const size_t size = req.compact ? kFavoriteCompactSize : kFavoriteItemRecLen;
  body->assign(rows.size() * size, 0);
  uint8_t* at = body->data();
  for (const ListedRow& r : rows) {
    if (req.compact) {
      StoreI64(at, r.row.id);
      StoreU32(at + 8, r.row.md5);
      // Parent and owner share one word: pid 5 and userid 3 give 6.
      StoreU32(at + 12, static_cast<uint32_t>(r.row.pid) ^ static_cast<uint32_t>(r.row.userid));
    } else {
      // Only folders with this bit set cost an extra query for their style.
      const bool styled = r.row.IsFolder() && (r.row.groupattr & 4) != 0;
      StoreFavoriteHeader(r.row, styled ? GetFavoGroupAttr(db, r.row.id) : FavoGroupAttr{}, at);
    }
    at += size;
  }
  return static_cast<int32_t>(rows.size());
}

}  // namespace

void DealFavoriteListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kListRequestMin) return;
  const uint8_t* p = req.body.data();
  ListRequest list;
  list.folder = LoadI64(p);
  list.compact = LoadU32(p + 16) != 0;
  list.first = LoadI32(p + 20);
  list.rows = LoadI32(p + 24);
  list.count_only = p[28] != 0;
  const ShareLibCaller who = ReadFavoriteCaller(ctx);
  ctx.Release();
  std::vector<uint8_t> body;
  const int32_t count = ListFavorites(ctx.worker()->db(), list, who, &body);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(count), body);
}

void DealFavoriteGetRightsCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  std::vector<int64_t> ids;
  // Trailing bytes short of a whole id are ignored: 20 bytes give two ids.
  for (size_t at = 0; at + 8 <= req.body.size() && ids.size() < kMaxRightsIds; at += 8) {
    ids.push_back(LoadI64(req.body.data() + at));
  }
  ctx.Release();
  std::vector<uint8_t> body;
  std::string sql = "select id,type,datalen,data from favorite where id in" + SqlIdList(ids);
  const int rows = ForEachRowBytes(ctx.worker()->db(), sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    if (ParseIntText(RowText(row, 1)) != kFavoriteFolderType) return;
    const size_t length = row[3] != nullptr ? std::min<size_t>(lengths[3], kMaxRightsAnswerList) : 0;
    // An offset, since resize may move the buffer. A 40-byte list takes 56 bytes, with bytes 12 to
    // 15 of the head left zero.
    const size_t at = body.size();
    body.resize(at + 16 + length, 0);
    StoreI64(body.data() + at, ParseInt64Text(RowText(row, 0)));
    StoreI32(body.data() + at + 8, static_cast<int32_t>(length));
    if (length > 0) std::copy_n(reinterpret_cast<const uint8_t*>(row[3]), length, body.data() + at + 16);
  });
  // TakeBack runs first, so the context is retaken even when the query failed; a failed query gets
  // no answer.
  if (!ctx.TakeBack() || rows < 0) return;
  ctx.Answer(1, 230, 0, body);
}
