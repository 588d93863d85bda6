// Restoring favourites from their backups (275), alone or with a folder's
// contents as they stood at a time, and the administrators' move and
// reorder (277), which backs up what it moves.
#include <algorithm>
#include <cstring>
#include <set>

#include "database/commands/favorites/favorite.h"
#include "database/commands/favorites/history.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Records one restore preview holds.
constexpr size_t kMaxRestoreRecs = 10000;
constexpr size_t kRestorePathSize = 512;

struct RestoreRec {
  int64_t id = 0, pid = 0, userid = 0, oper = 0;
  std::string path;
  int32_t status = 0;
  uint32_t bktime = 0, mtime = 0;
  int32_t type = 0, datalen = 0;
  std::string name;
};

void StoreRestoreRec(const RestoreRec& r, uint8_t* out) {
  memset(out, 0, kRestoreRecSize);
  StoreI64(out, r.id);
  StoreI64(out + 8, r.pid);
  StoreI64(out + 16, r.userid);
  StoreI64(out + 24, r.oper);
  memcpy(out + 32, r.path.data(), std::min(r.path.size(), kRestorePathSize - 1));
  StoreI32(out + 544, r.status);
  StoreU32(out + 548, r.bktime);
  StoreU32(out + 552, r.mtime);
  StoreI32(out + 556, r.type);
  StoreI32(out + 560, r.datalen);
  memcpy(out + 564, r.name.data(), std::min<size_t>(r.name.size(), 99));
}

std::string Q(const char* head, int64_t a) {
  std::string sql = head;
  AppendSqlInt(sql, a);
  return sql;
}

// A backup row as the restore reads it.
struct BakRow {
  FavoriteRow row;
  int64_t bkuser = 0;
  std::string data;
};

// The backup of id at version mtime: 1, 0 none, -1 the query failed.
int LoadBackup(MYSQL* db, int64_t id, int64_t mtime, BakRow* out) {
  std::string sql = "select id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,bkuser,data "
                    "from favorite_bak where id=";
  AppendSqlInt(sql, id);
  sql += " and mtime=";
  AppendSqlInt(sql, mtime);
  bool found = false;
  if (ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
        out->row = ParseFavoriteRow(row);
        out->bkuser = ParseInt64Text(RowText(row, 12));
        out->data.assign(row[13] != nullptr ? row[13] : "", row[13] != nullptr ? lengths[13] : 0);
        found = true;
      }) < 0) {
    return -1;
  }
  return found ? 1 : 0;
}

bool Exists(MYSQL* db, int64_t id) { return DoAndGetSqlInt(db, Q("select 1 from favorite where id=", id)) == 1; }

// The walk of one restore: who restores, when, and what it touched.
struct Restore {
  MYSQL* db;
  int64_t user;
  uint32_t time;  // the time restored to
  uint32_t now;
  bool preview;
  uint8_t which;  // bit 0 present children, bit 1 removed ones
  std::vector<RestoreRec> recs;
  std::set<int64_t> touched;  // folders whose counts and tags are renewed afterwards
  std::set<int64_t> walked;   // folders whose contents were walked: a loop in the stored tree ends there
};

// DsDbManager::RestoreDsFavoriteOne. The live row's backup and the change
// run in one transaction: a failure leaves the current version as it was.
bool RestoreOne(Restore& r, int64_t id, int64_t mtime) {
  MYSQL* db = r.db;
  BakRow bak;
  if (LoadBackup(db, id, mtime, &bak) != 1) return false;
  if (bak.row.pid != 0 && !Exists(db, bak.row.pid)) return false;
  int32_t lives = 0;
  int64_t old_pid = 0;
  if (!DoAndGetSqlTowValue2(db, Q("select 1,pid from favorite where id=", id), &lives, &old_pid)) {
    if (*SqlError(db) != '\0') PrintLog(1, "DoAndGetSqlTowValue2,err=%s", SqlError(db));
    lives = 0;
  }
  // A version that lay below where the item is now would make the tree loop:
  // the item stays as it is, as with a missing parent.
  const bool moves = lives != 1 || old_pid != bak.row.pid;
  if (moves && bak.row.pid != 0 && FavoriteIsAtOrBelow(db, bak.row.pid, id)) return false;
  SqlTransaction transaction(db);
  if (!transaction.ok()) return false;
  BackupDsFavoriteRec(db, id, 0, r.user, r.now);
  const FavoriteRow& b = bak.row;
  std::string sql;
  if (lives == 1) {
    sql = "update favorite set pid=";
    AppendSqlInt(sql, b.pid);
    sql += ",userid=";
    AppendSqlInt(sql, b.userid);
    sql += ",sn=";
    AppendSqlUint(sql, b.sn);
    sql += ",name=";
    AppendSqlText(sql, b.name);
    for (const auto& [column, v] : {std::pair<const char*, int64_t>{",type=", b.type},
                                    {",showlevel=", b.showlevel},
                                    {",groupattr=", b.groupattr},
                                    {",allcnt=", b.allcnt},
                                    {",mtime=", b.mtime},
                                    {",md5=", b.md5},
                                    {",datalen=", static_cast<int64_t>(bak.data.size())},
                                    {",optuid=", r.user}}) {
      sql += column;
      AppendSqlInt(sql, v);
    }
    sql += bak.data.empty() ? ",data=''" : ",data=?";
    sql += " where id=";
    AppendSqlInt(sql, id);
  } else {
    sql = "insert into favorite(id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,optuid,data) "
          "values(";
    for (const int64_t v : {id, b.pid, b.userid, static_cast<int64_t>(b.sn)}) {
      AppendSqlInt(sql, v);
      sql += ",";
    }
    AppendSqlText(sql, b.name);
    for (const int64_t v : {static_cast<int64_t>(b.type), static_cast<int64_t>(b.showlevel),
                            static_cast<int64_t>(b.groupattr), static_cast<int64_t>(b.allcnt),
                            static_cast<int64_t>(b.mtime), static_cast<int64_t>(b.md5),
                            static_cast<int64_t>(bak.data.size()), r.user}) {
      sql += ",";
      AppendSqlInt(sql, v);
    }
    sql += bak.data.empty() ? ",'')" : ",?)";
  }
  const bool ok = bak.data.empty() ? RunSql(db, sql) : SaveBlobOpt(db, sql, bak.data.data(), bak.data.size()) == 0;
  if (!ok || !transaction.Commit()) return false;
  if (b.pid > 0) r.touched.insert(b.pid);
  if (lives == 1 && old_pid > 0 && old_pid != b.pid) r.touched.insert(old_pid);
  if (b.IsFolder()) r.touched.insert(id);
  return true;
}

// The latest version of id at or before the time (optionally in one
// folder): its mtime, 0 none, -1 the query failed.
int64_t LatestBefore(MYSQL* db, int64_t id, uint32_t time) {
  std::string sql = Q("select max(mtime) from favorite_bak where id=", id);
  sql += " and mtime<=";
  AppendSqlUint(sql, time);
  return DoAndGetSqlInt(db, sql);
}

// A record keeps the first 511 bytes of a path: a deep tree's longer paths
// are cut to that as they grow.
std::string SubPath(const std::string& path, const std::string& name) {
  std::string sub = path.empty() ? name : path + "/" + name;
  if (sub.size() > kRestorePathSize) sub.resize(kRestorePathSize);
  return sub;
}

void AddPreview(Restore& r, const BakRow& bak, const std::string& path, int32_t status) {
  if (bak.row.mtime == 0 || r.recs.size() >= kMaxRestoreRecs) return;
  RestoreRec rec;
  rec.id = bak.row.id;
  rec.pid = bak.row.pid;
  rec.userid = bak.row.userid;
  rec.oper = bak.bkuser;
  rec.path = path;
  rec.status = status;
  rec.mtime = bak.row.mtime;
  rec.type = bak.row.type;
  rec.datalen = bak.row.datalen;
  rec.name = bak.row.name;
  r.recs.push_back(std::move(rec));
}

// A folder whose contents are walked, with its path.
struct Walk {
  int64_t folder = 0;
  std::string path;
};

// Brings one child of folder back to version mtime (or previews it); a
// folder's contents are walked next (into below).
bool RestoreChild(Restore& r, int64_t folder, int64_t id, int64_t mtime, int32_t status, const std::string& path,
                  Walk* below) {
  BakRow bak;
  if (LoadBackup(r.db, id, mtime, &bak) != 1) return false;
  if (r.preview) {
    if (status == 0 && bak.row.pid != folder) status = 1;
    AddPreview(r, bak, path, status);
  } else if (!RestoreOne(r, id, mtime)) {
    return false;  // a missing parent: the item stays as it is
  }
  if (!bak.row.IsFolder()) return false;
  *below = {id, SubPath(path, bak.row.name)};
  return true;
}

// One folder of the walk: its present children, then the items removed
// from it, each taken up in turn.
struct Level {
  struct Child {
    int64_t id;
    uint32_t mtime;
    int32_t type;
    std::string name;
  };
  Walk at;
  enum { kStart, kPresent, kRemovedList, kRemoved } phase = kStart;
  std::vector<Child> children;
  std::vector<int64_t> removed;
  size_t next = 0;
};

// The next present child of level that changed since the time is restored;
// true with below set when a folder is to be walked now.
bool NextPresent(Restore& r, Level& level, Walk* below) {
  const Level::Child& c = level.children[level.next++];
  const int64_t version = LatestBefore(r.db, c.id, r.time);
  const bool stands = version <= 0 || (c.mtime >= version && c.mtime <= r.time);
  if (!stands) return RestoreChild(r, level.at.folder, c.id, version, 0, level.at.path, below);
  if (c.type != kFavoriteFolderType) return false;
  *below = {c.id, SubPath(level.at.path, c.name)};
  return true;
}

// The next item removed from level's folder comes back as it last stood
// there; false with *stop set when a version query failed.
bool NextRemoved(Restore& r, Level& level, Walk* below, bool* stop) {
  MYSQL* db = r.db;
  const int64_t id = level.removed[level.next++];
  int32_t lives = 0;
  int64_t pid = 0;
  const bool living = DoAndGetSqlTowValue2(db, Q("select 1,pid from favorite where id=", id), &lives, &pid);
  if (living && pid == level.at.folder) return false;
  std::string sql = Q("select max(mtime) from favorite_bak where id=", id);
  sql += " and mtime<=";
  AppendSqlUint(sql, r.time);
  sql += " and pid=";
  AppendSqlInt(sql, level.at.folder);
  const int64_t version = DoAndGetSqlInt(db, sql);
  *stop = version < 0;
  if (version <= 0) return false;
  return RestoreChild(r, level.at.folder, id, version, living ? 3 : 2, level.at.path, below);
}

// RestoreDsFavoriteRec below a folder: its present and removed children,
// to any depth on a stack of its own. A sub-folder is walked as soon as it
// is met, before the next child of its folder; each folder once, so a loop
// in the stored tree ends.
void RestoreContents(Restore& r, int64_t folder) {
  std::vector<Level> stack(1);
  stack[0].at.folder = folder;
  while (!stack.empty()) {
    Level& level = stack.back();
    Walk below;
    bool descend = false;
    switch (level.phase) {
      case Level::kStart:
        if (!r.walked.insert(level.at.folder).second) {
          stack.pop_back();
          continue;
        }
        level.phase = Level::kPresent;
        if ((r.which & 1) == 0) break;
        ForEachRow(r.db, Q("select id,mtime,type,name from favorite where pid=", level.at.folder), [&](MYSQL_ROW row) {
          level.children.push_back({ParseInt64Text(RowText(row, 0)),
                                    static_cast<uint32_t>(ParseInt64Text(RowText(row, 1))), ParseIntText(RowText(row, 2)),
                                    RowText(row, 3)});
        });
        break;
      case Level::kPresent:
        if (level.next < level.children.size() && r.recs.size() < kMaxRestoreRecs) {
          descend = NextPresent(r, level, &below);
        } else {
          level.phase = Level::kRemovedList;
        }
        break;
      case Level::kRemovedList: {
        std::string sql = Q("select distinct(id) from favorite_bak where pid=", level.at.folder);
        sql += " and bktype=1 and bktime>=";
        AppendSqlUint(sql, r.time);
        if ((r.which & 2) == 0 || !ReadSqlIds(r.db, sql, &level.removed)) {
          stack.pop_back();
          continue;
        }
        level.phase = Level::kRemoved;
        level.next = 0;
        break;
      }
      case Level::kRemoved: {
        bool stop = false;
        if (level.next < level.removed.size() && r.recs.size() < kMaxRestoreRecs) {
          descend = NextRemoved(r, level, &below, &stop);
        } else {
          stop = true;
        }
        if (stop) {
          stack.pop_back();
          continue;
        }
        break;
      }
    }
    if (!descend) continue;
    stack.emplace_back();
    stack.back().at = std::move(below);
  }
}

// RestoreDsFavoriteRec at the top: the item itself, then its contents.
int RestoreToTime(Restore& r, int64_t id, bool contents) {
  if (!contents) {
    if (r.preview) return 0;
    return RestoreOne(r, id, r.time) ? 0 : -1;
  }
  if (!Exists(r.db, id)) {
    const int64_t version = LatestBefore(r.db, id, r.time);
    if (version <= 0) return -2;
    std::string sql = Q("select pid from favorite_bak where id=", id);
    sql += " and mtime=";
    AppendSqlInt(sql, version);
    const int64_t pid = DoAndGetSqlInt(r.db, sql);
    if (pid < 0 || (pid != 0 && !Exists(r.db, pid))) return -1;
    if (!r.preview && !RestoreOne(r, id, version)) return -1;
  }
  RestoreContents(r, id);
  return 0;
}

}  // namespace

void DealFavoriteRestoreCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const uint8_t* p = req.body.data();
  const int64_t id = LoadI64(p);
  if (id < 0) return;
  Restore r{ctx.worker()->db(), req.user_id, LoadU32(p + 8), ctx.now(), p[12] != 0, p[14], {}, {}, {}};
  const bool contents = p[13] != 0;
  ctx.ReleaseEarly();
  int result = RestoreToTime(r, id, contents);
  for (const int64_t folder : r.touched) {
    int counter = 0;
    ResetDsFavoriteParentMd5AndCnt(r.db, folder, &counter, r.now);
  }
  if (result == 0) result = r.preview && r.recs.empty() ? 0 : 1;
  std::vector<uint8_t> body(r.recs.size() * kRestoreRecSize, 0);
  for (size_t i = 0; i < r.recs.size(); ++i) StoreRestoreRec(r.recs[i], body.data() + i * kRestoreRecSize);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 276, static_cast<uint32_t>(result), body);
}


void DealFavoriteMoveCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const uint8_t* p = req.body.data();
  const int64_t new_parent = LoadI64(p);
  const int64_t old_parent = LoadI64(p + 8);
  const bool move = (req.value & 1) != 0;
  const uint32_t now = ctx.now();
  const int64_t user = req.user_id;
  struct Entry {
    int64_t id;
    uint32_t sn, md5;
  };
  std::vector<Entry> entries;
  for (size_t at = 16; at + 16 <= req.body.size(); at += 16) {
    entries.push_back({LoadI64(p + at), LoadU32(p + at + 8), LoadU32(p + at + 12)});
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Items moved under a row that is missing or no folder would drop out of the tree.
  if (move && new_parent != 0 && !IsFavoriteFolder(db, new_parent)) entries.clear();
  // The folders the items leave, as stored: whatever old parent the request names.
  std::set<int64_t> left;
  if (move && old_parent > 0) left.insert(old_parent);
  bool changed = false;
  for (const Entry& e : entries) {
    std::string sql;
    if (move) {
      if (FavoriteIsAtOrBelow(db, new_parent, e.id)) continue;
      const int64_t was = DoAndGetSqlInt(db, Q("select pid from favorite where id=", e.id));
      if (was > 0 && was != new_parent) left.insert(was);
      BackupDsFavoriteRec(db, e.id, 0, user, now);
      sql = Q("update favorite set pid=", new_parent);
      sql += ",sn=";
      AppendSqlUint(sql, e.sn);
      sql += ",md5=";
      AppendSqlUint(sql, e.md5);
      sql += ",mtime=";
      AppendSqlUint(sql, now);
    } else {
      sql = "update favorite set sn=";
      AppendSqlUint(sql, e.sn);
      sql += ",md5=";
      AppendSqlUint(sql, e.md5);
    }
    sql += " where id=";
    AppendSqlInt(sql, e.id);
    changed = RunSql(db, sql) || changed;
  }
  int counter = 0;
  if (!changed) left.clear();
  if (changed && new_parent > 0) ResetDsFavoriteParentMd5AndCnt(db, new_parent, &counter, now);
  for (const int64_t folder : left) {
    counter = 0;
    ResetDsFavoriteParentMd5AndCnt(db, folder, &counter, now);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 278, 0);
}
