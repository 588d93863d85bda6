// Exporting favourites as a package (235, 785): the chosen items and, level
// by level, the contents of the chosen folders, within 10 MB. Each item is
// exported under the caller's rights on its stored parent.
#include <algorithm>
#include <map>
#include <set>

#include "database/commands/favorites/favorite.h"
#include "database/commands/favorites/pkg.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"
#include "objects/records/favorites.h"
#include "server/session/ds_connect.h"

namespace {

// The request opens with a 40-byte head: the folder id at 0, the contents flag at 8 and the item
// count at 16. The 8-byte item ids follow it. The same 40 bytes are copied to the front of the
// answer.
constexpr size_t kExportHead = 40;
constexpr size_t kExportLimit = 10485760;
// Room kept free when a row is tested against the limit. That test leaves out the row's 192-byte
// header, so the spare has to stay larger than it: body plus payload may reach 10484544, which
// makes 10484736 with the header, still under 10485760.
constexpr size_t kExportSpare = 1216;

struct Export {
  MYSQL* db;
  ShareLibCaller who;
  bool read_only;
  bool contents;
  std::vector<uint8_t> body;
  std::vector<size_t> folder_headers;  // offsets of the folder headers in body
  std::set<int64_t> visited;
  bool stopped = false;
  int32_t count = 0;
};

// One query of the walk. With folders_only its map objects are skipped, because the caller may
// list the parent but not read it.
struct Level {
  std::string sql;
  bool folders_only;
};

// One level's rows; the folders exported (with whether their objects may be read).
void ExportRows(Export& e, const Level& level, std::vector<Level>* next) {
  std::vector<std::pair<int64_t, bool>> folders;
  std::vector<std::pair<size_t, int64_t>> styled;
  ForEachRowBytes(e.db, level.sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    if (e.stopped) return;
    FavoriteRow r = ParseFavoriteRow(row);
    if (level.folders_only && !r.IsFolder()) return;
    if (!e.visited.insert(r.id).second) return;  // a loop in the stored tree
    const auto* data = reinterpret_cast<const uint8_t*>(row[12]);
    const size_t length = data != nullptr ? lengths[12] : 0;
    int32_t j = 0;
    if (r.IsFolder()) {
      // A folder's data is its rights list, so it decides here whether the folder goes out at all.
      // The list itself is not exported, which is why datalen becomes 0.
      j = WithOwnerRule(GetRightFromList({data, length}, e.who), r.userid, e.who);
      if ((j & kRightListed) == 0) return;
      if (e.read_only) j &= ~kWriteRights;
      r.datalen = 0;
    } else {
      // The length of the fetched blob replaces the stored datalen, so the header agrees with the
      // bytes behind it.
      r.datalen = static_cast<int32_t>(length);
    }
    const size_t payload = r.IsFolder() ? 0 : length;
    if (e.body.size() + payload + kExportSpare > kExportLimit) {
      e.stopped = true;
      return;
    }
    const size_t at = e.body.size();
    e.body.resize(at + kFavoriteItemRecLen + payload, 0);
    StoreFavoriteHeader(r, FavoGroupAttr{}, e.body.data() + at);
    // Has to follow StoreFavoriteHeader, which zeroes the header and would wipe the rights. Map
    // objects carry 0 here.
    StoreI32(e.body.data() + at + kFavRightOffset, j);
    if (payload > 0) std::copy_n(data, payload, e.body.data() + at + kFavoriteItemRecLen);
    ++e.count;
    if (r.IsFolder()) {
      // Kept as an offset because later rows resize body and may move it, which would leave a
      // pointer dangling.
      e.folder_headers.push_back(at);
      folders.emplace_back(r.id, (j & kRightRead) != 0);
      if ((r.groupattr & 4) != 0) styled.emplace_back(at, r.id);
    }
  });
  for (const auto& [at, id] : styled) {
    const FavoGroupAttr attr = GetFavoGroupAttr(e.db, id);
    e.body[at + 169] = attr.first;
    e.body[at + 170] = attr.second;
    StoreI32(e.body.data() + at + 172, attr.third);
  }
  if (!e.contents || e.stopped) return;
  for (const auto& [id, readable] : folders) {
    // data has to come right after the twelve head columns, since ExportRows reads it as column
    // 12.
    std::string sql = std::string("select ") + kFavoriteHeadColumns + ",data from favorite where pid=";
    AppendSqlInt(sql, id);
    next->push_back({sql + " order by pid,sn", !readable});
  }
}

}  // namespace

// Reads 40 + 8 * n bytes of request without checking its size; DealFavoriteExportCmd does that
// beforehand. The result is the number of exported rows, folders included.
int32_t GetDsFavoritePkg(MYSQL* db, std::span<const uint8_t> request, const ShareLibCaller& who, bool read_only,
                         std::vector<uint8_t>* body, bool* stopped) {
  const int64_t folder = LoadI64(request.data());
  const int32_t n = LoadI32(request.data() + 16);
  bool folders_only = false;
  if (folder > 0) {
    const int32_t r = GetFavoriteFolderRights(db, folder, who);
    // Returns before body or stopped is written, so the caller must have set both. When no chosen
    // item is allowed, by contrast, body still receives the 40-byte head.
    if ((r & kRightListed) == 0) return 0;
    folders_only = (r & kRightRead) == 0;
  }
  Export e{db, who, read_only, LoadU32(request.data() + 8) != 0, {}, {}, {}, false, 0};
  e.body.assign(request.begin(), request.begin() + kExportHead);
  // Each chosen item counts under its stored parent, whatever folder the request names.
  std::vector<int64_t> ids;
  for (int32_t i = 0; i < n; ++i) ids.push_back(LoadI64(request.data() + kExportHead + 8 * static_cast<size_t>(i)));
  // Rights by parent, so that 300 items chosen from one folder cost one rights query instead of
  // 300.
  std::map<int64_t, int32_t> parent_rights;
  std::vector<int64_t> allowed, folders_allowed;
  std::string sql = "select id,pid,type from favorite where id in" + SqlIdList(ids);
  ForEachRow(db, sql, [&](MYSQL_ROW row) {
    const int64_t id = ParseInt64Text(RowText(row, 0));
    const int64_t pid = ParseInt64Text(RowText(row, 1));
    const bool is_folder = ParseIntText(RowText(row, 2)) == kFavoriteFolderType;
    // At the root a folder's own list decides, below it.
    int32_t r = kRightListed | kRightRead;
    if (pid > 0) {
      auto it = parent_rights.find(pid);
      if (it == parent_rights.end()) it = parent_rights.emplace(pid, GetFavoriteFolderRights(db, pid, who)).first;
      r = it->second;
    }
    // A folder needs the listed right on its parent; a map object needs the read right too, both
    // there and on the folder the request names.
    if ((r & kRightListed) == 0 || (!is_folder && (folders_only || (r & kRightRead) == 0))) return;
    allowed.push_back(id);
  });
  if (allowed.empty()) {
    *body = std::move(e.body);
    return 0;
  }
  std::vector<Level> levels{{std::string("select ") + kFavoriteHeadColumns + ",data from favorite where id in" +
                                 SqlIdList(allowed) + " order by pid,sn",
                             folders_only}};
  // Level by level to any depth; each item once, so a looped tree ends too.
  while (!levels.empty() && !e.stopped) {
    std::vector<Level> next;
    for (const Level& level : levels) {
      if (e.stopped) break;
      ExportRows(e, level, &next);
    }
    levels = std::move(next);
  }
  if (e.stopped) {
    // A cut export: every folder in it reads as changed, so clients fetch again.
    for (const size_t at : e.folder_headers) StoreU32(e.body.data() + at + 156, NewFavoriteTag());
  }
  *stopped = e.stopped;
  *body = std::move(e.body);
  return e.count;
}

void DealFavoriteExportCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kExportHead + 8) return;
  const int32_t n = LoadI32(req.body.data() + 16);
  // The size must match exactly: three ids make 64 bytes. Testing n first keeps a negative count
  // out of the unsigned product.
  if (n < 1 || req.body.size() != kExportHead + 8 * static_cast<uint64_t>(n)) return;
  const ShareLibCaller who = ReadFavoriteCaller(ctx);
  const bool read_only = IsFavoriteReadOnly(ctx);
  const std::vector<uint8_t> request(req.body.begin(), req.body.end());
  ctx.ReleaseEarly();
  std::vector<uint8_t> body;
  bool stopped = false;
  const int32_t count = GetDsFavoritePkg(ctx.worker()->db(), request, who, read_only, &body, &stopped);
  if (!ctx.TakeBack()) return;
  DsConnect* session = ctx.session();
  const int64_t folder = LoadI64(request.data());
  if (session != nullptr) {
    if (stopped) {
      // Once an export was cut, a client asking for that folder's header alone gets a fresh tag,
      // and the mark moves to the folder named in the request. With 12000 marked, a request for
      // item 12000 in folder 11000 renews the tag and marks 11000, so the change shows one level
      // higher next time. A request naming folder 0 ends the chain.
      session->m_nFavoExportFolder = folder;
    } else if (count == 1 && LoadU32(request.data() + 8) == 0 && session->m_nFavoExportFolder > 0 &&
               LoadI64(request.data() + kExportHead) == session->m_nFavoExportFolder &&
               body.size() >= kExportHead + kFavoriteItemRecLen) {
      // The folder's own header after a cut export of it reads as changed.
      StoreU32(body.data() + kExportHead + 156, NewFavoriteTag());
      session->m_nFavoExportFolder = folder;
    }
  }
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(count), body);
}
