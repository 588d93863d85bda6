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
  return ctx.scope().acting().area_admin() && !ctx.scope().acting().HasRight(kAreaFavoritesWrite);
}

bool IsFavoritePkgWhole(std::span<const uint8_t> pkg) {
  if (pkg.size() < kFavoriteItemRecLen) return false;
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
  }
  return true;
}

namespace {

// Where an item already stands, read before it is moved or changed.
struct StoredItem {
  int64_t pid = 0;
  int64_t owner = 0;
};

// One import in progress: the folders it made, the parents it read, the new
// ids it drew and the tree whose counts and digests it resets at the end.
class FavoritePkgImport {
 public:
  FavoritePkgImport(DsDbManager* worker, const ShareLibCaller& who, uint32_t now, std::vector<int64_t>* ids)
      : worker_(worker), db_(worker->db()), who_(who), admin_(who.IsAdmin()), now_(now), ids_(ids) {}

  // The new items' ids, drawn and checked together; a draw that came up
  // short leaves the last new items without one (passed over).
  void DrawNewIds(std::span<const uint8_t> pkg) {
    worker_->NewUniqueIds(db_, "favorite", kFirstFavoriteId, CountNewItems(pkg), &fresh_);
  }

  // Stores one item: its id, or 0 when it was passed over.
  int64_t StoreItem(const FavoriteItemRec& h, std::span<const uint8_t> data) {
    const bool folder = h.type == kFavoriteFolderType;
    if (h.id != 0) ids_->push_back(h.id);
    int64_t parent = 0;
    if (!FindParent(h, &parent)) return 0;
    const ParentInfo& p = Parent(parent);
    if (!p.found) return 0;
    StoredItem current;
    if (h.id != 0 && !ReadStoredItem(h, parent, &current)) return 0;
    if (!admin_ && !MayStore(h, p, parent, current)) return 0;
    if (current.pid > 0) tree_.Add(current.pid, 0);
    const int64_t id = h.id != 0 ? (UpdateItem(h, parent, data) ? h.id : 0) : InsertItem(h, parent, p, data);
    if (id == 0) return 0;
    if (folder && (h.groupattr & 4) != 0) SetFavoGroupAttr(db_, id, {h.LineAlpha, h.LineAttr, h.LineClr});
    if (folder) {
      tree_.Add(id, parent);
    } else if (parent > 0) {
      tree_.Add(parent, 0);
    }
    return id;
  }

  // Every folder the import touched gets its counts and digests again.
  void ResetTouchedParents() {
    if (tree_.root() == nullptr) return;
    for (const IdNode* node : tree_.root()->children) ResetParentsOfTree(db_, true, node, now_);
  }

 private:
  // The item's pid, else the folder this package made under its local
  // parent id. Only the system administrator puts a folder at the root.
  bool FindParent(const FavoriteItemRec& h, int64_t* parent) const {
    *parent = h.pid;
    if (*parent == 0) {
      const auto it = made_.find(h.ParentID);
      if (it != made_.end()) *parent = it->second;
    }
    if (*parent != 0) return true;
    const bool folder = h.type == kFavoriteFolderType;
    if (!folder) PrintLog(1, "SetDsFavoritePkg, idParent=0 and ds.iType=%d", h.type);
    return folder && who_.IsServiceAdmin();
  }

  const ParentInfo& Parent(int64_t parent) {
    auto it = parents_.find(parent);
    if (it == parents_.end()) it = parents_.emplace(parent, ReadParent(db_, parent, who_)).first;
    return it->second;
  }

  // An existing item's place and owner; false when it is not there or the
  // change may not be made whoever asks.
  bool ReadStoredItem(const FavoriteItemRec& h, int64_t parent, StoredItem* current) {
    int32_t stored_type = 0;
    std::string sql = "select type,pid from favorite where id=";
    AppendSqlInt(sql, h.id);
    if (!DoAndGetSqlTowValue2(db_, sql, &stored_type, &current->pid)) return false;  // no such item
    // A folder's data is its rights list, an object's its record: turning
    // one into the other would let package bytes become a folder's list,
    // or cut a folder's contents off from everyone. Such an item stays as it is.
    if ((stored_type == kFavoriteFolderType) != (h.type == kFavoriteFolderType)) return false;
    sql = "select userid from favorite where id=";
    AppendSqlInt(sql, h.id);
    current->owner = DoAndGetSqlInt(db_, sql);
    // An existing folder never goes below itself.
    return current->pid == parent || !FavoriteIsAtOrBelow(db_, parent, h.id);
  }

  // The rights a caller other than an administrator needs for this item.
  bool MayStore(const FavoriteItemRec& h, const ParentInfo& p, int64_t parent, const StoredItem& current) const {
    if ((p.rights & kRightWrite) == 0) return false;
    if (h.id == 0) return true;
    if (current.pid == 0) return false;
    const bool owns = current.owner == who_.user_id;
    if (current.pid == parent) return MayMoveOrChange(p.rights, owns);
    // Leaving a folder needs the same right there as entering the new one.
    return MayMoveOrChange(p.rights, owns) &&
           MayMoveOrChange(GetFavoriteFolderRights(db_, current.pid, who_), owns);
  }

  bool UpdateItem(const FavoriteItemRec& h, int64_t parent, std::span<const uint8_t> data) {
    BackupDsFavoriteRec(db_, h.id, 0, who_.user_id, now_);
    std::string sql = "update favorite set pid=";
    AppendSqlInt(sql, parent);
    sql += ",sn=";
    AppendSqlUint(sql, h.sn);
    sql += ",name=";
    AppendSqlText(sql, Name(h));
    for (const auto& [column, v] : {std::pair<const char*, int64_t>{",type=", h.type},
                                    {",showlevel=", h.showlevel},
                                    {",groupattr=", h.groupattr},
                                    {",mtime=", now_},
                                    {",md5=", static_cast<uint32_t>(h.md5)},
                                    {",optuid=", who_.user_id}}) {
      sql += column;
      AppendSqlInt(sql, v);
    }
    if (h.type == kFavoriteFolderType) {
      if (admin_ && h.userid != 0) {
        sql += ",userid=";
        AppendSqlInt(sql, h.userid);
      }
      sql += " where id=";
      AppendSqlInt(sql, h.id);
      return RunSql(db_, sql);
    }
    sql += ",datalen=";
    AppendSqlInt(sql, static_cast<int64_t>(data.size()));
    sql += data.empty() ? ",data=''" : ",data=?";
    sql += " where id=";
    AppendSqlInt(sql, h.id);
    return data.empty() ? RunSql(db_, sql) : SaveBlobOpt(db_, sql, data.data(), data.size()) == 0;
  }

  // A new item under its new id: its id, or 0 when none was left or the insert failed.
  int64_t InsertItem(const FavoriteItemRec& h, int64_t parent, const ParentInfo& p, std::span<const uint8_t> data) {
    const int64_t id = next_fresh_ < fresh_.size() ? fresh_[next_fresh_++] : 0;
    if (id == 0) return 0;
    const bool folder = h.type == kFavoriteFolderType;
    const int64_t owner = admin_ && h.userid != 0 ? h.userid : who_.user_id;
    if (insert_ == nullptr) {
      insert_ = std::make_unique<PreparedSql>(
          db_, "insert into favorite(id,pid,userid,optuid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,"
               "data) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    }
    // A new folder inherits its parent's list; an object stores its record.
    const std::string_view stored = folder ? std::string_view(p.list)
                                           : std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string name = Name(h);  // bound, not copied: it must outlive the run
    insert_->Int(id).Int(parent).Int(owner).Int(who_.user_id).Int(h.sn).Text(name).Int(h.type).Int(h.showlevel);
    insert_->Int(h.groupattr).Int(1).Int(now_).Int(static_cast<uint32_t>(h.md5)).Int(static_cast<int64_t>(stored.size()));
    if (!insert_->Blob(stored.data(), stored.size()).Run()) return 0;
    if (folder) made_.emplace(h.ObjID, id);
    ids_->push_back(id);
    return id;
  }

  DsDbManager* worker_;
  MYSQL* db_;
  const ShareLibCaller& who_;
  const bool admin_;
  const uint32_t now_;
  std::vector<int64_t>* ids_;
  std::map<int32_t, int64_t> made_;  // local id -> new folder id
  std::vector<int64_t> fresh_;
  size_t next_fresh_ = 0;
  // Prepared with the first new item and run for every one after it.
  std::unique_ptr<PreparedSql> insert_;
  std::map<int64_t, ParentInfo> parents_;
  DIdTree tree_;
};

}  // namespace

int32_t SetDsFavoritePkg(DsDbManager* worker, const ShareLibCaller& who, std::span<const uint8_t> pkg, uint32_t now,
                         std::vector<int64_t>* ids, int64_t* first_id) {
  if (first_id != nullptr) *first_id = 0;
  if (!IsFavoritePkgWhole(pkg)) return kFavPkgDamaged;
  SqlTransaction transaction(worker->db());
  if (!transaction.ok()) return kFavPkgDamaged;
  FavoritePkgImport import(worker, who, now, ids);
  import.DrawNewIds(pkg);
  for (size_t at = 0; pkg.size() - at >= kFavoriteItemRecLen;) {
    const FavoriteItemRec h = LoadFavoriteItemRec(pkg.data() + at);
    const size_t datalen = h.type == kFavoriteFolderType ? 0 : static_cast<size_t>(h.datalen);
    const int64_t id = import.StoreItem(h, pkg.subspan(at + kFavoriteItemRecLen, datalen));
    if (at == 0 && id != 0 && first_id != nullptr) *first_id = id;
    at += kFavoriteItemRecLen + datalen;
  }
  import.ResetTouchedParents();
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
      SetBatchDsFavRightOwner(db, kChangeOwner | kChangeOwnerBelow, first.userid, {id}, {}, now);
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
