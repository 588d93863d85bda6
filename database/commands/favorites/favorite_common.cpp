/*
 * Reads favourite rows, packs them into headers, works out a caller's rights on a folder, and
 * keeps counts, tags, display attributes and backups in step with changes. Nothing is remembered
 * between calls: the state lives in the database tables, and the functions work on the connection
 * they are given. Counts travel upwards, because a folder's count is built from the stored counts
 * of its direct children, so children have to be renewed before their parents. The walks along
 * stored parents and sub-folders remember the ids they have met, so a damaged tree that loops
 * cannot hold them forever.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "database/commands/favorites/favorite.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "objects/records/favorites.h"
#include "platform/threads/clock.h"

ShareLibCaller ReadFavoriteCaller(DbCmdContext& ctx) { return ReadAreaCaller(ctx, kAreaFavoriteList); }

// Columns are read by position, so a query has to select kFavoriteHeadColumns first and in that
// order; further columns may follow. The unsigned fields go through the 64-bit parser so that
// values above 2147483647 survive.
FavoriteRow ParseFavoriteRow(MYSQL_ROW row) {
  FavoriteRow r;
  r.id = ParseInt64Text(RowText(row, 0));
  r.pid = ParseInt64Text(RowText(row, 1));
  r.userid = ParseInt64Text(RowText(row, 2));
  r.sn = static_cast<uint32_t>(ParseInt64Text(RowText(row, 3)));
  r.name = RowText(row, 4);
  r.type = ParseIntText(RowText(row, 5));
  r.showlevel = ParseIntText(RowText(row, 6));
  r.groupattr = static_cast<uint32_t>(ParseInt64Text(RowText(row, 7)));
  r.allcnt = ParseIntText(RowText(row, 8));
  r.mtime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 9)));
  r.md5 = static_cast<uint32_t>(ParseInt64Text(RowText(row, 10)));
  r.datalen = ParseIntText(RowText(row, 11));
  return r;
}

// The attributes are stored as base64 text of 16 bytes: first at 0, second at 1 and third at 4 to
// 7. SetFavoGroupAttr writes the same layout, so the two must change together.
FavoGroupAttr GetFavoGroupAttr(MYSQL* db, int64_t folder) {
  FavoGroupAttr attr;
  std::string text;
  std::string sql = "select attr from favo_group_attr where id=";
  AppendSqlInt(sql, folder);
  if (!DoAndGetSqlString(db, sql, &text)) return attr;
  std::vector<uint8_t> bytes;
  Base64DecodeLoose(text.c_str(), bytes);
  if (bytes.size() < 16) return attr;
  attr.first = bytes[0];
  attr.second = bytes[1];
  attr.third = LoadI32(bytes.data() + 4);
  return attr;
}

void SetFavoGroupAttr(MYSQL* db, int64_t folder, const FavoGroupAttr& attr) {
  uint8_t bytes[16] = {};
  bytes[0] = attr.first;
  bytes[1] = attr.second;
  StoreI32(bytes + 4, attr.third);
  std::string text;
  Base64EncodeWith(bytes, sizeof(bytes), text, kBase64Program);
  // One statement covers both cases: it inserts the row, or replaces attr when the folder already
  // has one.
  std::string sql = "insert into favo_group_attr(id,attr) values(";
  AppendSqlInt(sql, folder);
  sql += ",";
  AppendSqlText(sql, text);
  sql += ") ON DUPLICATE KEY UPDATE attr=";
  AppendSqlText(sql, text);
  RunSql(db, sql);
}

void StoreFavoriteHeader(const FavoriteRow& row, const FavoGroupAttr& attr, uint8_t* out) {
  FavoriteItemRec h{};
  h.id = row.id;
  h.pid = row.pid;
  h.userid = row.userid;
  // The name is cut to leave one byte free. As the record starts zeroed, that byte ends the text.
  memcpy(h.name, row.name.data(), std::min<size_t>(row.name.size(), sizeof(h.name) - 1));
  h.sn = row.sn;
  h.type = row.type;
  h.showlevel = row.showlevel;
  h.groupattr = row.groupattr;
  h.allcnt = row.allcnt;
  h.mtime = static_cast<int32_t>(row.mtime);
  h.md5 = static_cast<int32_t>(row.md5);
  h.datalen = row.datalen;
  h.LineAlpha = attr.first;
  h.LineAttr = attr.second;
  h.LineClr = attr.third;
  StoreFavoriteItemRec(h, out);
}

// Keeping to 31 bits means the tag stays non-negative when a header stores it as a signed number.
uint32_t NewFavoriteTag() { return static_cast<uint32_t>(DbRandom63() & 0x7fffffff); }

int32_t GetFavoriteFolderRights(MYSQL* db, int64_t folder, const RightsSubject& who) {
  if (folder == 0) return who.IsServiceAdmin() ? kRightsAll : 0;
  std::string sql = "select userid,data from favorite where id=";
  AppendSqlInt(sql, folder);
  sql += " and type=";
  AppendSqlInt(sql, kFavoriteFolderType);
  int32_t rights = 0;
  ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    const auto* data = reinterpret_cast<const uint8_t*>(row[1]);
    // A NULL list becomes an empty span, so lengths is not consulted for it. The owner rule is
    // still applied to the result.
    const std::span<const uint8_t> entries(data, data != nullptr ? lengths[1] : 0);
    rights = WithOwnerRule(GetRightFromList(entries, who), ParseInt64Text(RowText(row, 0)), who);
  });
  return rights;
}

void ResetDsFavoriteParentMd5AndCnt(MYSQL* db, int64_t folder, int* counter, uint32_t now) {
  // Each level's closing timing line comes after those of the levels above
  // it, innermost last, as a call per level would write them.
  std::vector<std::pair<int64_t, uint64_t>> levels;  // folder, its start
  while (folder > 0) {
    // A folder met again lies in a loop of a damaged tree: renewed once is enough.
    if (std::any_of(levels.begin(), levels.end(), [&](const auto& level) { return level.first == folder; })) break;
    // From 0 the counter reads 1, 2, 3 on the way up and the walk goes on. From -1 it reads 0
    // after the first folder, which is renewed before the test further down ends the walk.
    ++*counter;
    const uint64_t start = MonotonicMs();
    levels.emplace_back(folder, start);
    // A folder that names itself as parent does not count itself.
    std::string sql = "select sum(allcnt) from favorite where pid=";
    AppendSqlInt(sql, folder);
    sql += " and id<>";
    AppendSqlInt(sql, folder);
    const int64_t sum = DoAndGetSqlInt(db, sql);
    PrintLog(0x20, "ResetDsFavoriteParentMd5AndCnt, use1:%lld, idParent=%lld",
             static_cast<long long>(MonotonicMs() - start), static_cast<long long>(folder));
    // A failed sum would store a wrong count; the next change corrects it.
    if (sum < 0) break;
    sql = "update favorite set allcnt=";
    // The folder itself adds one: children with counts 3 and 1 give 5. The cap keeps the total
    // within the 32-bit field that allcnt is read into.
    AppendSqlInt(sql, std::min<int64_t>(sum + 1, INT32_MAX));
    sql += ",mtime=";
    AppendSqlUint(sql, now);
    sql += ",md5=";
    AppendSqlUint(sql, NewFavoriteTag());
    sql += " where id=";
    AppendSqlInt(sql, folder);
    RunSql(db, sql);
    PrintLog(0x20, "ResetDsFavoriteParentMd5AndCnt, use2:%lld, idParent=%lld",
             static_cast<long long>(MonotonicMs() - start), static_cast<long long>(folder));
    if (*counter <= 0) break;
    sql = "select pid from favorite where id=";
    AppendSqlInt(sql, folder);
    // The root has no row of its own, so a parent of 0 ends the loop, as does a negative result
    // from the query.
    folder = DoAndGetSqlInt(db, sql);
  }
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    PrintLog(0x20, "ResetDsFavoriteParentMd5AndCnt, use3:%lld, idParent=%lld",
             static_cast<long long>(MonotonicMs() - level->second), static_cast<long long>(level->first));
  }
}

void ResetParentsOfTree(MYSQL* db, bool walk_up, const IdNode* node, uint32_t now) {
  // Post-order without recursion: the tree may be as deep as an import made it.
  struct Step {
    const IdNode* node;
    size_t next;
  };
  // Each step holds a node and the index of its next child. For a node A with children B and C the
  // order is B, C, A, so A's sum already sees the new counts of both. The starting node must not
  // be null.
  std::vector<Step> stack{{node, 0}};
  while (!stack.empty()) {
    Step& top = stack.back();
    if (top.next < top.node->children.size()) {
      // The index moves on before the push, because push_back may move the stack and leave top
      // dangling. For the same reason the loop starts over right after it.
      const IdNode* child = top.node->children[top.next++];
      stack.push_back({child, 0});
      continue;
    }
    const IdNode* done = top.node;
    stack.pop_back();
    // The stack is empty only once the starting node itself has been popped. That node alone may
    // go on to its ancestors; nodes below it are renewed singly, since their parents are still to
    // come in this walk.
    int counter = stack.empty() && walk_up ? 0 : -1;
    ResetDsFavoriteParentMd5AndCnt(db, done->id, &counter, now);
  }
}

void ResetTouchedParents(MYSQL* db, DIdTree& tree, uint32_t now) {
  if (tree.root() == nullptr) return;
  std::set<int64_t> done;
  for (const IdNode* node : tree.root()->children) {
    // A parent shared by several nodes is renewed once, and parents of 0 or below are skipped
    // because the root has no row. Ancestors common to two different parents are renewed again, so
    // their counts include the later change too.
    if (node->parent_id <= 0 || !done.insert(node->parent_id).second) continue;
    int counter = 0;
    ResetDsFavoriteParentMd5AndCnt(db, node->parent_id, &counter, now);
  }
}

void BackupDsFavoriteRec(MYSQL* db, int64_t id, int kind, int64_t user, uint32_t now) {
  std::string sql = "select id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,optuid,data "
                    "from favorite where id=";
  AppendSqlInt(sql, id);
  FavoriteRow row;
  int64_t optuid = 0;
  std::string data;
  bool found = false;
  if (ForEachRowBytes(db, sql, [&](MYSQL_ROW r, const unsigned long* lengths) {
        row = ParseFavoriteRow(r);
        optuid = ParseInt64Text(RowText(r, 12));
        if (r[13] != nullptr) data.assign(r[13], lengths[13]);
        found = true;
      }) < 0 ||
      !found) {
    return;
  }
  // For kind 0 the copy belongs to whoever made the version being replaced: with optuid 7 and user
  // 9 it is kept under 7, with optuid 0 under 9. Kind 1 would give 9 in both cases.
  const int64_t bkuser = kind == 0 && optuid >= 1 ? optuid : user;
  const uint32_t bktime = kind == 0 ? row.mtime : now;
  sql = "insert into favorite_bak(id,bkuser,bktype,bktime,pid,userid,sn,name,type,showlevel,groupattr,allcnt,"
        "mtime,md5,datalen,data) values(";
  // The values are appended in the order of the column list above: seven numbers, the name, seven
  // more numbers, then data. A new column has to be added at the same place in both.
  for (const int64_t v : {row.id, bkuser, static_cast<int64_t>(kind), static_cast<int64_t>(bktime), row.pid,
                          row.userid, static_cast<int64_t>(row.sn)}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  AppendSqlText(sql, row.name);
  for (const int64_t v : {static_cast<int64_t>(row.type), static_cast<int64_t>(row.showlevel),
                          static_cast<int64_t>(row.groupattr), static_cast<int64_t>(row.allcnt),
                          static_cast<int64_t>(row.mtime), static_cast<int64_t>(row.md5),
                          static_cast<int64_t>(data.size())}) {
    sql += ",";
    AppendSqlInt(sql, v);
  }
  // The key (id, mtime) refuses a second copy of the same version; that is expected.
  if (data.empty()) {
    RunSql(db, sql + ",'')");
  } else {
    SaveBlobOpt(db, sql + ",?)", data.data(), data.size());
  }
}

// Works level by level. The low four bits of flags say what to change on the current ids, the next
// four what to change on the sub-folders below them.
void SetBatchDsFavRightOwner(MYSQL* db, uint32_t flags, int64_t owner, const std::vector<int64_t>& first_ids,
                             std::span<const uint8_t> entries, uint32_t now) {
  std::vector<int64_t> ids = first_ids;
  std::set<int64_t> visited;
  for (;;) {
    if ((flags & (kChangeRights | kChangeOwner)) == 0) return;
    // Each folder once: a loop in the stored tree ends the walk.
    std::erase_if(ids, [&](int64_t id) { return !visited.insert(id).second; });
    if (ids.empty()) return;
    const std::string list = SqlIdList(ids);
    if ((flags & kChangeRights) != 0) {
      std::string sql = "update favorite set datalen=";
      AppendSqlInt(sql, static_cast<int64_t>(entries.size()));
      sql += ",mtime=";
      AppendSqlUint(sql, now);
      sql += ",md5=";
      AppendSqlUint(sql, NewFavoriteTag());
      sql += entries.empty() ? ",data=''" : ",data=?";
      // The type test matters because a map object keeps its content in data, which a rights list
      // would overwrite. The folders changed by one statement share one new tag.
      sql += " where id in " + list + " and type=";
      AppendSqlInt(sql, kFavoriteFolderType);
      if (entries.empty()) {
        RunSql(db, sql);
      } else {
        SaveBlobOpt(db, sql, entries.data(), entries.size());
      }
    }
    if ((flags & kChangeOwner) != 0) {
      std::string sql = "update favorite set userid=";
      AppendSqlInt(sql, owner);
      RunSql(db, sql + " where id in " + list);
    }
    // With no bit above the low four set, nothing is asked for below this level.
    if (flags <= 15) return;
    std::vector<int64_t> children;
    std::string sql = "select id from favorite where pid in " + list + " and type=";
    AppendSqlInt(sql, kFavoriteFolderType);
    // Levels changed before a failed read stay changed; the walk merely goes no deeper.
    if (!ReadSqlIds(db, sql, &children)) {
      PrintLog(1, "DsDbManager::SetBatchDsFavRightOwner,failed(%s)", SqlError(db));
      return;
    }
    // The upper bits move down to act on the next level and also stay in place for the levels
    // after it: 0x21 becomes 0x22, and 0x22 then stays 0x22 to the bottom.
    flags = (flags & 0xf0) | (flags >> 4);
    ids = std::move(children);
  }
}

bool IsFavoriteFolder(MYSQL* db, int64_t id) {
  std::string sql = "select 1 from favorite where id=";
  AppendSqlInt(sql, id);
  sql += " and type=";
  AppendSqlInt(sql, kFavoriteFolderType);
  return DoAndGetSqlInt(db, sql) == 1;
}

bool FavoriteIsAtOrBelow(MYSQL* db, int64_t folder, int64_t item) {
  std::set<int64_t> seen;
  while (folder > 0) {
    // Climbs from folder towards the root. With 12 in 11 and 11 in 10, moving item 10 into folder
    // 12 meets 10 on the third step and gives true.
    if (folder == item) return true;
    // A chain that comes back on itself never reaches the root.
    if (!seen.insert(folder).second) return true;
    std::string sql = "select pid from favorite where id=";
    AppendSqlInt(sql, folder);
    folder = DoAndGetSqlInt(db, sql);
  }
  // The loop ends at 0 when the root was reached without meeting item, which gives false. A
  // negative value means the chain could not be followed, and true then makes a caller refuse the
  // move.
  return folder != 0;
}
