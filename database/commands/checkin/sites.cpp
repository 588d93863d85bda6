// The administrators' tree of check-in sites and folders (207, 209, 211),
// a site's area (299), the sites shown on the map (301) and their show
// flags (303). An area administrator lists, changes and deletes only its own
// entries; it may place them in any folder and read any site's area.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "database/commands/checkin/checkin.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/utf.h"

namespace {

constexpr uint16_t kCmdGetPointAnswer = 208, kCmdSetPointAnswer = 210, kCmdDelPointAnswer = 212;
constexpr uint16_t kCmdGetAreaAnswer = 300, kCmdShowAnswer = 302, kCmdFlagAnswer = 304;
constexpr size_t kMaxDeleteIds = 10000;
constexpr size_t kAreaBlockHead = 32;
// Answers of 209 besides 0 (stored).
constexpr int32_t kPointRefused = -1;    // the name is used, or the place is no number
constexpr int32_t kPointNotOwned = -2;   // the entry belongs to another administrator
constexpr int32_t kPointNotStored = -4;  // the statement failed

// A text field of a record, at most max bytes, cut before a broken character.
std::string RecordText(const uint8_t* field, size_t max) {
  std::string text = FieldText(field, max);
  text.resize(static_cast<size_t>(CutInvalidUtf8(text.data())));
  return text;
}

struct PointRow {
  int64_t id = 0;
  int32_t owner = 0;
  std::string name;
  std::string comment;
  int32_t type = 0;
  double lng = 0;
  double lat = 0;
  int32_t showflag = 0;
};

void AppendPointRec(std::vector<uint8_t>* out, const PointRow& p, int64_t parent) {
  const size_t at = out->size();
  out->resize(at + kCheckinPointRecSize, 0);
  uint8_t* rec = out->data() + at;
  StoreI64(rec, p.id);
  StoreI64(rec + 8, parent);
  StoreI32(rec + 16, p.owner);
  StoreI32(rec + 20, p.type);
  StoreF64(rec + 24, p.lng);
  StoreF64(rec + 32, p.lat);
  memcpy(rec + 40, p.name.data(), std::min<size_t>(p.name.size(), 99));
  memcpy(rec + 140, p.comment.data(), std::min<size_t>(p.comment.size(), 254));
  StoreI32(rec + 396, p.showflag);
}

// Rows of "id,adminid,name,comment,type,lng,lat,<flag>"; -1 when the query failed.
int ReadPoints(MYSQL* db, const std::string& sql, std::vector<PointRow>* out) {
  return ForEachRow(db, sql, [&](MYSQL_ROW row) {
    PointRow p;
    p.id = ColInt(row, 0);
    p.owner = static_cast<int32_t>(ColInt(row, 1));
    p.name = RowText(row, 2);
    p.comment = RowText(row, 3);
    p.type = static_cast<int32_t>(ColInt(row, 4));
    p.lng = ColDouble(row, 5);
    p.lat = ColDouble(row, 6);
    p.showflag = static_cast<int32_t>(ColInt(row, 7));
    out->push_back(std::move(p));
  });
}

// Runs a listing of entries, narrowed to the caller's own for an area
// administrator, with the slot released; false (logged) when it failed.
bool ListOwnPoints(DbCmdContext& ctx, std::string sql, std::vector<PointRow>* rows) {
  if (!ctx.scope().login().system_admin()) {
    sql += " and adminid=";
    AppendSqlInt(sql, ctx.scope().login().id());
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (ReadPoints(db, sql, rows) >= 0) return true;
  PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_GET_CHECKIN_POINT,Error,MYSQL_QUERY,%s", SqlError(db));
  return false;
}

// Deletes entries with everything below them; the number of area sites
// deleted. Every deleted site (not folder) is appended to sites. An owner
// above 0 (an area administrator) deletes only its own entries: another
// administrator's below stay, and so do the folders that hold them; *kept
// then tells that something stayed.
int DeleteCheckinPoints(MYSQL* db, std::vector<int64_t> ids, int64_t owner, std::vector<int64_t>* sites, bool* kept) {
  int areas = 0;
  size_t rounds = 0;
  std::set<int64_t> seen;
  // The owner's folders in the order found, each before those inside it.
  std::vector<int64_t> own_folders;
  while (!ids.empty() && ++rounds <= 10000) {
    struct Found {
      int64_t id, type, owner;
    };
    std::vector<Found> found;
    const int n = ForEachRow(db, "select id,type,adminid from checkin_point where id in" + SqlIdList(ids),
                             [&](MYSQL_ROW row) { found.push_back({ColInt(row, 0), ColInt(row, 1), ColInt(row, 2)}); });
    if (n < 0) PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_DEL_CHECKIN_POINT,Error,MYSQL_QUERY,%s", SqlError(db));
    if (n <= 0) break;
    std::vector<int64_t> gone, folders;
    for (const Found& f : found) {
      if (!seen.insert(f.id).second) continue;  // a loop in the stored tree
      const bool mine = owner <= 0 || f.owner == owner;
      if (f.type == 0) folders.push_back(f.id);
      if (!mine) {
        *kept = true;
      } else if (f.type == 0 && owner > 0) {
        own_folders.push_back(f.id);
      } else {
        gone.push_back(f.id);
        if (f.type > 0) sites->push_back(f.id);
        if (f.type == kCheckinSiteArea) ++areas;
      }
    }
    if (!gone.empty()) {
      RunSql(db, "delete from checkin_point where id in" + SqlIdList(gone));
      RunSql(db, "delete from checkin_pt_area where id in" + SqlIdList(gone));
    }
    ids.clear();
    if (folders.empty()) break;
    const std::string sql = "select id from checkin_point where pid in" + SqlIdList(folders);
    if (ForEachRow(db, sql, [&](MYSQL_ROW row) { ids.push_back(ColInt(row, 0)); }) < 0) {
      PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_DEL_CHECKIN_POINT,Error,MYSQL_QUERY,%s", SqlError(db));
      *kept = true;
      break;
    }
  }
  // The innermost first: a folder goes once nothing stays inside it.
  for (auto it = own_folders.rbegin(); it != own_folders.rend(); ++it) {
    const std::string id = std::to_string(*it);
    if (DoAndGetSqlInt(db, "select count(*) from checkin_point where pid=" + id) != 0) {
      *kept = true;
      continue;
    }
    RunSql(db, "delete from checkin_point where id=" + id);
  }
  return areas;
}

// 209's checks and statements once the slot is released; the answer value,
// or 1 for no answer.
int32_t StorePoint(DbCmdContext& ctx, const CallerScope& caller, const std::vector<uint8_t>& body) {
  MYSQL* db = ctx.worker()->db();
  const uint8_t* rec = body.data();
  const int64_t id = LoadI64(rec), parent = LoadI64(rec + 8);
  const int32_t type = LoadI32(rec + 20);
  const double lng = LoadF64(rec + 24), lat = LoadF64(rec + 32);
  const std::span<const uint8_t> area(body.data() + kCheckinPointRecSize, body.size() - kCheckinPointRecSize);
  const bool has_area = type == kCheckinSiteArea && !area.empty();
  // An area that does not decode is stored as sent; the evaluation leaves it
  // out of its table, so nobody is found inside it. Any type and any place
  // are stored as sent too, but a place that is no number: the table has no
  // form for it.
  if (!std::isfinite(lat) || !std::isfinite(lng)) return kPointRefused;
  // A change would make the caller the owner: an area administrator changes
  // only its own entries, those it lists.
  if (id != 0 && !OwnsCheckinPoint(db, caller, id)) return kPointNotOwned;
  const int32_t requested_owner = LoadI32(rec + 16);
  const int64_t owner = caller.system_admin() && requested_owner != 0 ? requested_owner : caller.id();
  const std::string raw_name = RecordText(rec + 40, 99);
  std::string name, comment;
  AppendSqlText(name, raw_name);
  AppendSqlText(comment, RecordText(rec + 140, 255));
  std::string sql = "select id from checkin_point where pid=" + std::to_string(parent) + " and name=" + name;
  const int64_t same_name = DoAndGetSqlInt(db, sql);
  if (same_name > 0 && same_name != id) return kPointRefused;
  const std::string values = std::to_string(owner) + "," + name + "," + comment + "," + std::to_string(type) + ",";
  std::string place;
  AppendSqlDouble(place, lng);
  place += ",";
  AppendSqlDouble(place, lat);
  int64_t stored_id = id;
  if (id != 0) {
    sql = "update checkin_point set adminid=" + std::to_string(owner) + ",name=" + name + ",comment=" + comment +
          ",type=" + std::to_string(type) + ",lng=";
    AppendSqlDouble(sql, lng);
    sql += ",lat=";
    AppendSqlDouble(sql, lat);
    sql += ",showflag=" + std::to_string(LoadI32(rec + 396)) + " where id=" + std::to_string(id);
  } else {
    stored_id = ctx.worker()->NewUniqueId(db, "checkin_point", 100000);
    if (stored_id == 0) return 1;
    sql = "insert into checkin_point(id,pid,adminid,name,comment,type,lng,lat,showflag) values (" +
          std::to_string(stored_id) + "," + std::to_string(parent) + "," + values + place + "," +
          std::to_string(LoadI32(rec + 396)) + ")";
  }
  if (!RunSql(db, sql)) {
    PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_SET_CHECKIN_POINT,Error,%s", SqlError(db));
    return kPointNotStored;
  }
  if (has_area) {
    // A site that had no area yet gets its row here as well.
    sql = "insert into checkin_pt_area(id,dlen,data) values(" + std::to_string(stored_id) + "," +
          std::to_string(area.size()) + ",?) ON DUPLICATE KEY UPDATE dlen=values(dlen),data=values(data)";
    if (ctx.worker()->SaveBlobOpt(sql, area.data(), area.size()) != 0) {
      PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_SET_CHECKIN_POINT,Error,%s", SqlError(db));
    }
    LoadCheckinPtAreas(db);
  }
  if (id != 0) {
    ReloadUserCheckinRelate(db, "select distinct userid from checkin_relate where cpid=" + std::to_string(id));
    DbServiceLog("Administrator[" + std::to_string(caller.id()) + "] changed a check-in site:" + raw_name);
  }
  return 0;
}

}  // namespace

void DealGetCheckinPointCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 8) return;
  const int64_t parent = LoadI64(req.body.data());
  std::string sql = "select id,adminid,name,comment,type,lng,lat,showflag from checkin_point where pid=";
  AppendSqlInt(sql, parent);
  std::vector<PointRow> rows;
  if (!ListOwnPoints(ctx, sql, &rows)) return;
  std::vector<uint8_t> out;
  for (const PointRow& p : rows) AppendPointRec(&out, p, parent);
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdGetPointAnswer, static_cast<uint32_t>(rows.size()), out);
}

void DealSetCheckinPointCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kCheckinPointRecSize) return;
  // Only folders stand at the root.
  if (LoadI64(req.body.data() + 8) == 0 && LoadI32(req.body.data() + 20) != 0) return;
  const CallerScope& caller = ctx.scope().login();
  if (!caller.administrator()) return;
  std::vector<uint8_t> body = req.body;
  if (LoadI32(body.data() + 20) != kCheckinSiteArea) body.resize(kCheckinPointRecSize);
  ctx.Release();
  const int32_t result = StorePoint(ctx, caller, body);
  if (result == 1 || !ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetPointAnswer, static_cast<uint32_t>(result));
}

void DealDelCheckinPointCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  std::vector<int64_t> ids = ReadI64Ids(req.body, kMaxDeleteIds);
  if (ids.empty()) return;
  const CallerScope& caller = ctx.scope().login();
  const size_t asked = ids.size();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ids = OwnedCheckinPoints(db, caller, ids);
  std::vector<int64_t> sites;
  bool kept = false;
  const int64_t owner = caller.system_admin() ? 0 : caller.id();
  if (!ids.empty() && DeleteCheckinPoints(db, ids, owner, &sites, &kept) > 0) LoadCheckinPtAreas(db);
  if (!sites.empty()) {
    const std::string list = SqlIdList(sites);
    ReloadUserCheckinRelate(db, "select distinct userid from checkin_relate where cpid in" + list);
    RunSql(db, "delete from checkin_relate where cpid in" + list);
    RunSql(db, "delete from checkin_ev where cpid in" + list);
  }
  DbServiceLog("Administrator[" + std::to_string(caller.id()) + "] deleted " + std::to_string(asked) + " check-in sites");
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelPointAnswer, ids.size() == asked && !kept ? 0 : static_cast<uint32_t>(-1));
}

void DealGetCheckinAreaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 8) return;
  const int64_t site = LoadI64(req.body.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select dlen,data from checkin_pt_area where id=";
  AppendSqlInt(sql, site);
  std::vector<uint8_t> out;
  const int n = ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    const int64_t dlen = ColInt(row, 0);
    if (dlen <= 0 || row[1] == nullptr) return;
    const size_t take = std::min<uint64_t>(static_cast<uint64_t>(dlen), lengths[1]);
    out.assign(reinterpret_cast<const uint8_t*>(row[1]), reinterpret_cast<const uint8_t*>(row[1]) + take);
  });
  if (n < 0) return;
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdGetAreaAnswer, 0, out);
}

void DealGetCheckinShowCmd(DbCmdContext& ctx) {
  std::vector<PointRow> rows;
  if (!ListOwnPoints(ctx, "select id,adminid,name,comment,type,lng,lat,0 from checkin_point where showflag=1", &rows)) {
    return;
  }
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  for (const PointRow& p : rows) AppendPointRec(&out, p, 0);
  bool blocks_ok = true;
  for (size_t i = 0; i < rows.size() && blocks_ok; ++i) {
    if (rows[i].type != kCheckinSiteArea) continue;
    const std::string area_sql = "select dlen,data from checkin_pt_area where id=" + std::to_string(rows[i].id);
    blocks_ok = ForEachRowBytes(db, area_sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
                  const int64_t dlen = ColInt(row, 0);
                  if (dlen <= 0 || row[1] == nullptr || lengths[1] < static_cast<uint64_t>(dlen)) return;
                  const size_t at = out.size();
                  out.resize(at + kAreaBlockHead, 0);
                  StoreI64(out.data() + at, rows[i].id);
                  StoreI32(out.data() + at + 8, static_cast<int32_t>(dlen));
                  out.insert(out.end(), row[1], row[1] + dlen);
                  // The record points at its block in this body.
                  StoreI64(out.data() + i * kCheckinPointRecSize + 8, static_cast<int64_t>(at));
                }) >= 0;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdShowAnswer, static_cast<uint32_t>(rows.size()), out);
}

void DealSetCheckinFlagCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  std::vector<int64_t> ids = ReadI64Ids(req.body, kMaxDeleteIds);
  if (ids.empty()) return;
  const uint32_t show = req.value & 0xff, owner = (req.value >> 8) & 0xffff;
  const CallerScope& caller = ctx.scope().login();
  const size_t asked = ids.size();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ids = OwnedCheckinPoints(db, caller, ids);
  if (!ids.empty()) {
    std::string sql = "update checkin_point set ";
    if (caller.system_admin() && owner > 0) sql += "adminid=" + std::to_string(owner) + ",";
    sql += "showflag=" + std::to_string(show) + " where id in" + SqlIdList(ids);
    if (!RunSql(db, sql)) PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_SET_CHECKIN_FLAG,Error,%s", SqlError(db));
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdFlagAnswer, ids.size() == asked ? 0 : static_cast<uint32_t>(-1));
}
