// Importing a favourites package (237, 787): creates or changes items in
// the tree, building new folders and their contents in one go. The package
// is checked whole first and stored in one transaction, so a damaged
// package stores nothing.
#include <algorithm>
#include <map>
#include <memory>

#include "database/commands/favorites/favorite.h"
#include "database/commands/favorites/pkg.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_statement.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "objects/records/favorites.h"
#include "server/admin/admin_rights.h"
#include "server/admin/area_rights.h"
#include "server/session/ds_connect.h"

namespace {

struct ParentInfo {
  bool found = false;  // a folder row: an item put under anything else drops out of the tree
  int32_t rights = 0;
  std::string list;  // its rights list, inherited by new sub-folders
};

ParentInfo ReadParent(MYSQL* db, int64_t parent, const ShareLibCaller& who) {
  ParentInfo info;
  if (parent == 0) {
    info.found = true;
    info.rights = who.IsServiceAdmin() ? kRightsAll : 0;
    return info;
  }
  std::string sql = "select userid,data from favorite where id=";
  AppendSqlInt(sql, parent);
  sql += " and type=";
  AppendSqlInt(sql, kFavoriteFolderType);
  ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    info.found = true;
    if (row[1] != nullptr) info.list.assign(row[1], lengths[1]);
    const std::span<const uint8_t> entries(reinterpret_cast<const uint8_t*>(info.list.data()), info.list.size());
    info.rights = WithOwnerRule(GetRightFromList(entries, who), ParseInt64Text(RowText(row, 0)), who);
  });
  return info;
}

bool MayMoveOrChange(int32_t rights, bool owns) {
  return (rights & kRightWrite) != 0 && ((rights & kRightManage) != 0 || owns);
}

std::string Name(const FavoriteItemRec& h) {
  return std::string(h.name, strnlen(h.name, sizeof(h.name)));
}

// Items of a whole package that come without an id: the new ids it needs.
size_t CountNewItems(std::span<const uint8_t> pkg) {
  size_t count = 0;
  for (size_t at = 0; pkg.size() - at >= kFavoriteItemRecLen;) {
    const FavoriteItemRec h = LoadFavoriteItemRec(pkg.data() + at);
    if (h.id == 0) ++count;
    at += kFavoriteItemRecLen + (h.type == kFavoriteFolderType ? 0 : static_cast<size_t>(h.datalen));
  }
  return count;
}

}  // namespace

bool IsFavoriteReadOnly(DbCmdContext& ctx) {
  DsConnect* session = ctx.session();
  return ctx.IsAreaAdmin() && session != nullptr &&
         !HasAreaRight(AreaAdminRights(session->m_AreaAdminRec), kAreaFavoritesWrite);
}

bool IsFavoritePkgWhole(std::span<const uint8_t> pkg) {
  if (pkg.size() < kFavoriteItemRecLen) return false;
  std::map<int32_t, int> depth_of;  // local id of a folder made in the package -> its depth
  size_t at = 0;
  // Items are read while a full header remains; a shorter tail after the
  // last item is no item and is left unread. An item whose data runs past
  // the end is a cut package.
  while (pkg.size() - at >= kFavoriteItemRecLen) {
    const FavoriteItemRec h = LoadFavoriteItemRec(pkg.data() + at);
    at += kFavoriteItemRecLen;
    if (h.type != kFavoriteFolderType) {
      if (h.datalen < 0 || static_cast<uint64_t>(h.datalen) > pkg.size() - at) return false;
      at += static_cast<size_t>(h.datalen);
    }
    int depth = 0;
    if (h.pid == 0) {
      const auto parent = depth_of.find(h.ParentID);
      if (parent != depth_of.end()) depth = parent->second + 1;
    }
    if (depth > kFavoriteMaxDepth) return false;
    if (h.type == kFavoriteFolderType && h.id == 0) depth_of.emplace(h.ObjID, depth);
  }
  return true;
}

int32_t SetDsFavoritePkg(DsDbManager* worker, const ShareLibCaller& who, std::span<const uint8_t> pkg, uint32_t now,
                         std::vector<int64_t>* ids, int64_t* first_id) {
  if (first_id != nullptr) *first_id = 0;
  if (!IsFavoritePkgWhole(pkg)) return kFavPkgDamaged;
  MYSQL* db = worker->db();
  SqlTransaction transaction(db);
  if (!transaction.ok()) return kFavPkgDamaged;
  const bool admin = who.IsAdmin();
  std::map<int32_t, int64_t> made;  // local id -> new folder id
  // The new items' ids, drawn and checked together; a draw that came up
  // short leaves the last new items without one (passed over).
  std::vector<int64_t> fresh;
  worker->NewUniqueIds(db, "favorite", kFirstFavoriteId, CountNewItems(pkg), &fresh);
  size_t next_fresh = 0;
  // Prepared with the first new item and run for every one after it.
  std::unique_ptr<PreparedSql> insert;
  std::map<int64_t, ParentInfo> parents;
  DIdTree tree;
  size_t at = 0;
  while (pkg.size() - at >= kFavoriteItemRecLen) {
    const bool first = at == 0;
    const FavoriteItemRec h = LoadFavoriteItemRec(pkg.data() + at);
    const bool folder = h.type == kFavoriteFolderType;
    const uint8_t* data = pkg.data() + at + kFavoriteItemRecLen;
    const size_t datalen = folder ? 0 : static_cast<size_t>(h.datalen);
    at += kFavoriteItemRecLen + datalen;
    if (h.id != 0) ids->push_back(h.id);
    int64_t parent = h.pid;
    if (parent == 0) {
      const auto it = made.find(h.ParentID);
      if (it != made.end()) parent = it->second;
    }
    if (parent == 0) {
      if (!folder) PrintLog(1, "SetDsFavoritePkg, idParent=0 and ds.iType=%d", h.type);
      if (!folder || !who.IsServiceAdmin()) continue;
    }
    auto pi = parents.find(parent);
    if (pi == parents.end()) pi = parents.emplace(parent, ReadParent(db, parent, who)).first;
    const ParentInfo& p = pi->second;
    if (!p.found) continue;
    int64_t current_pid = 0, current_owner = 0;
    if (h.id != 0) {
      int32_t stored_type = 0;
      std::string sql = "select type,pid from favorite where id=";
      AppendSqlInt(sql, h.id);
      if (!DoAndGetSqlTowValue2(db, sql, &stored_type, &current_pid)) continue;  // no such item
      // A folder's data is its rights list, an object's its record: turning
      // one into the other would let package bytes become a folder's list,
      // or cut a folder's contents off from everyone. Such an item stays as it is.
      if ((stored_type == kFavoriteFolderType) != folder) continue;
      sql = "select userid from favorite where id=";
      AppendSqlInt(sql, h.id);
      current_owner = DoAndGetSqlInt(db, sql);
      // An existing folder never goes below itself.
      if (current_pid != parent && FavoriteIsAtOrBelow(db, parent, h.id)) continue;
    }
    if (!admin) {
      if ((p.rights & kRightWrite) == 0) continue;
      if (h.id != 0) {
        if (current_pid == 0) continue;
        const bool owns = current_owner == who.user_id;
        if (current_pid != parent) {
          // Leaving a folder needs the same right there as entering the new one.
          if (!MayMoveOrChange(p.rights, owns) ||
              !MayMoveOrChange(GetFavoriteFolderRights(db, current_pid, who), owns)) {
            continue;
          }
        } else if (!MayMoveOrChange(p.rights, owns)) {
          continue;
        }
      }
    }
    if (current_pid > 0) tree.Add(current_pid, 0);
    int64_t id = h.id;
    std::string sql;
    bool ok = false;
    if (id != 0) {
      BackupDsFavoriteRec(db, id, 0, who.user_id, now);
      sql = "update favorite set pid=";
      AppendSqlInt(sql, parent);
      sql += ",sn=";
      AppendSqlUint(sql, h.sn);
      sql += ",name=";
      AppendSqlText(sql, Name(h));
      for (const auto& [column, v] : {std::pair<const char*, int64_t>{",type=", h.type},
                                      {",showlevel=", h.showlevel},
                                      {",groupattr=", h.groupattr},
                                      {",mtime=", now},
                                      {",md5=", static_cast<uint32_t>(h.md5)},
                                      {",optuid=", who.user_id}}) {
        sql += column;
        AppendSqlInt(sql, v);
      }
      if (folder) {
        if (admin && h.userid != 0) {
          sql += ",userid=";
          AppendSqlInt(sql, h.userid);
        }
        sql += " where id=";
        AppendSqlInt(sql, id);
        ok = RunSql(db, sql);
      } else {
        sql += ",datalen=";
        AppendSqlInt(sql, static_cast<int64_t>(datalen));
        sql += datalen == 0 ? ",data=''" : ",data=?";
        sql += " where id=";
        AppendSqlInt(sql, id);
        ok = datalen == 0 ? RunSql(db, sql) : SaveBlobOpt(db, sql, data, datalen) == 0;
      }
    } else {
      id = next_fresh < fresh.size() ? fresh[next_fresh++] : 0;
      if (id == 0) continue;
      const int64_t owner = admin && h.userid != 0 ? h.userid : who.user_id;
      if (insert == nullptr) {
        insert = std::make_unique<PreparedSql>(
            db, "insert into favorite(id,pid,userid,optuid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,"
                "data) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
      }
      // A new folder inherits its parent's list; an object stores its record.
      const std::string_view stored = folder ? std::string_view(p.list)
                                             : std::string_view(reinterpret_cast<const char*>(data), datalen);
      const std::string name = Name(h);  // bound, not copied: it must outlive the run
      insert->Int(id).Int(parent).Int(owner).Int(who.user_id).Int(h.sn).Text(name).Int(h.type).Int(h.showlevel);
      insert->Int(h.groupattr).Int(1).Int(now).Int(static_cast<uint32_t>(h.md5)).Int(static_cast<int64_t>(stored.size()));
      ok = insert->Blob(stored.data(), stored.size()).Run();
      if (ok) {
        if (folder) made.emplace(h.ObjID, id);
        ids->push_back(id);
      }
    }
    if (!ok) continue;
    if (first && first_id != nullptr) *first_id = id;
    if (folder && (h.groupattr & 4) != 0) SetFavoGroupAttr(db, id, {h.LineAlpha, h.LineAttr, h.LineClr});
    if (folder) {
      tree.Add(id, parent);
    } else if (parent > 0) {
      tree.Add(parent, 0);
    }
  }
  if (tree.root() != nullptr) {
    for (const IdNode* node : tree.root()->children) ResetParentsOfTree(db, true, node, now);
  }
  if (!transaction.Commit()) {
    ids->clear();
    return kFavPkgDamaged;
  }
  return 0;
}

void DealFavoriteImportCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kFavoriteItemRecLen) return;
  const ShareLibCaller who = ReadFavoriteCaller(ctx);
  const std::vector<uint8_t> pkg(req.body.begin(), req.body.end());
  const uint32_t now = ctx.now();
  ctx.ReleaseEarly();
  std::vector<int64_t> ids;
  MYSQL* db = ctx.worker()->db();
  int64_t first_id = 0;
  const int32_t result = SetDsFavoritePkg(ctx.worker(), who, pkg, now, &ids, &first_id);
  const FavoriteItemRec first = LoadFavoriteItemRec(pkg.data());
  if (result == 0 && req.cmd == 237 && first.type == kFavoriteFolderType && pkg[kPkgFlags] != 0) {
    // The first folder's owner passes to every sub-folder below it; a new
    // folder that was passed over has none, whatever id the answer holds first.
    const int64_t id = first.id != 0 ? first.id : first_id;
    if (id > 0) {
      SetBatchDsFavRightOwner(db, 0x22, first.userid, {id}, {}, now);
      int counter = 0;
      ResetDsFavoriteParentMd5AndCnt(db, id, &counter, now);
    }
  }
  PrintLog(0x20, "CMD_COMP_SET_FAVORITE_PKG, END, nLen=%d", static_cast<int>(pkg.size()));
  std::vector<uint8_t> body(std::max<size_t>(ids.size(), 1) * 8, 0);
  for (size_t i = 0; i < ids.size(); ++i) StoreI64(body.data() + 8 * i, ids[i]);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(result), body);
}
