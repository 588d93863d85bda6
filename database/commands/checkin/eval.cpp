// Evaluating positions against a user's check-in relations: the visits it
// records, the relations cached in the online sessions, and the table of
// area polygons the site test reads.
#include <algorithm>
#include <memory>

#include "database/commands/checkin/checkin.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/time_text.h"
#include "objects/geo/coord_convert.h"
#include "objects/geo/polygon.h"
#include "objects/records/area_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "server/engine/ds_commu.h"
#include "server/engine/session_tables.h"
#include "server/session/ds_connect.h"

namespace {

// World pixels at zoom 20: 256 * 2^20 = 2^28 pixels round the equator.
constexpr unsigned kCheckinPixelZoom = 20;

// Lets unique_ptr release the object through FreeAreaObj, so that every early return below frees
// it.
struct AreaFree {
  void operator()(AreaObj* a) const { FreeAreaObj(a, true); }
};

// The polygon of one stored area object; null when it is not a usable area.
std::unique_ptr<DPolygon> AreaPolygon(std::span<const uint8_t> data, uint8_t* coord_kind) {
  void* object = nullptr;
  if (DecodeObj(data, kObjArea, &object) != kAreaObjSize || object == nullptr) {
    // Decoding can yield an object and still fail the size test; it is not yet owned by a
    // unique_ptr, so it is freed by hand.
    if (object != nullptr) FreeObj(object, kObjArea, true);
    return nullptr;
  }
  std::unique_ptr<AreaObj, AreaFree> area(static_cast<AreaObj*>(object));
  const size_t n = area->Points.size();
  if (n < kMinCheckinAreaPoints || n > kMaxCheckinAreaPoints) return nullptr;
  std::vector<int32_t> xy;
  for (const ObjPoint& p : area->Points) {
    // One impossible corner rejects the whole area rather than changing its shape.
    if (!IsValidLatLng(p.Lat, p.Lng)) return nullptr;
    int64_t x = 0, y = 0;
    CheckinPixel(p.Lat, p.Lng, &x, &y);
    // Pixels at this zoom stay near 2^28 at most, so they fit in 32 bits.
    xy.push_back(static_cast<int32_t>(x));
    xy.push_back(static_cast<int32_t>(y));
  }
  // Two points are opposite corners of a rectangle: (10,20) and (30,40) become (10,20), (10,40),
  // (30,40), (30,20).
  if (n == 2) xy = {xy[0], xy[1], xy[0], xy[3], xy[2], xy[3], xy[2], xy[1]};
  auto polygon = std::make_unique<DPolygon>();
  if (polygon->SetPoints(xy.data(), static_cast<int32_t>(xy.size() / 2)) != 1) return nullptr;
  *coord_kind = area->CoordKind;
  return polygon;
}

}  // namespace

// Runs the same conversion as the loader, so an area accepted here is also one that
// LoadCheckinPtAreas can build from the same bytes.
bool IsUsableCheckinArea(std::span<const uint8_t> data) {
  uint8_t kind = 0;
  return AreaPolygon(data, &kind) != nullptr;
}

// Corners and positions both go through this function, which keeps them on one pixel grid. Note
// that the order of latitude and longitude is swapped for LngLatToPixel.
void CheckinPixel(double lat, double lng, int64_t* x, int64_t* y) {
  LngLatToPixel(lng, lat, kCheckinPixelZoom, x, y, 0);
}

bool EngineSiteTest::InsideArea(int64_t site, const UserSta& pos) {
  if (engine_ == nullptr) return false;
  DSortArray& table = engine_->CheckinAreaTable;
  // The table stays locked until the polygon has been used, since a reload can clear the table
  // from another thread.
  auto* area = static_cast<CheckinArea*>(table.FindLocked(site, true));
  if (area == nullptr) return false;
  double lat = pos.lat, lng = pos.lng;
  // The position is brought into the coordinate system the area was drawn in; comparing the two
  // unconverted would shift it against the border. A position already in that system is used as it
  // is.
  if (area->flag != kCoordGcj02) {
    if (pos.gcj02 == 1) Gcj02ToWgs84(&lat, &lng, false);
  } else if (pos.gcj02 == 0) {
    Wgs84ToGcj02InChina(&lat, &lng, false);
  }
  int64_t x = 0, y = 0;
  CheckinPixel(lat, lng, &x, &y);
  const bool inside = area->polygon != nullptr && area->polygon->ContainsInt(x, y) == 1;
  table.Unlock(true);
  return inside;
}

// Returns 0 when at least one relation accepts the position or there are none, 1 when none accepts
// it but one was judged -2, and 2 otherwise. DealSendStaCmd uses this as an index into its event
// table, so the range must stay 0 to 2. *site_out gets the first site judged 1, or 0.
int SaveCheckinEvent(MYSQL* db, int64_t user, std::span<const CheckinRelate> relations, const UserSta& pos,
                     CheckinSiteTest* sites, int64_t* site_out) {
  if (relations.empty()) {
    if (site_out != nullptr) *site_out = 0;
    return 0;
  }
  const int32_t tz = GetTimeZoneOffset();
  const uint32_t t = pos.time;
  int status = 2;
  int64_t site = 0;
  for (const CheckinRelate& r : relations) {
    // The same second is passed as both start and end, since a position is a moment and not a
    // stay.
    const int rc = JudgeCheckin(t, t, tz, r, sites, &pos);
    if (rc < 0) {
      // Only the initial 2 can turn into 1, so a relation already accepted is not undone. Results
      // of -2, -1 and 1 take the status through 1 and 1 to 0.
      if (status == 2 && rc == -2) status = 1;
      continue;
    }
    status = 0;
    if (rc == 1 && site == 0) site = r.cpid;
    // A position a full hour after the last one still continues the visit.
    std::string sql = "select idev,evtype from checkin_ev where tmcheckout>=";
    // Widening to 64 bits before subtracting keeps a very small time from wrapping round; the
    // lower bound is then held at 0.
    AppendSqlInt(sql, std::max<int64_t>(0, static_cast<int64_t>(t) - kVisitGapSeconds));
    // A visit that already ends after this position is not matched, so a late report cannot move
    // its check-out time backwards.
    sql += " and tmcheckout<=";
    AppendSqlUint(sql, t);
    sql += " and userid=";
    AppendSqlInt(sql, user);
    sql += " and cpid=";
    AppendSqlInt(sql, r.cpid);
    sql += " limit 1";
    int64_t idev = 0, evtype = 0;
    const int rows = ForEachRow(db, sql, [&](MYSQL_ROW row) {
      idev = ColInt(row, 0);
      evtype = ColInt(row, 1);
    });
    if (rows < 0) PrintLog(1, "__DoAndGetSqlTwoValue,err=%s", SqlError(db));
    // Zero means that no visit was open within the gap; a new one then starts and ends at this
    // same second.
    if (idev > 0) {
      sql = "update checkin_ev set tmcheckout=";
      AppendSqlUint(sql, t);
      sql += ",evtype=";
      // A nonzero evtype is kept, so a visit once marked 1 stays so when later positions are
      // judged 0, while a visit at 0 rises to 1 on the first such judgement.
      AppendSqlInt(sql, evtype != 0 ? evtype : (rc == 1 ? 1 : 0));
      sql += " where idev=";
      AppendSqlInt(sql, idev);
    } else {
      sql = "insert into checkin_ev (userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) values(";
      for (int64_t v : {user, r.cpid, static_cast<int64_t>(r.idkey), static_cast<int64_t>(rc == 1 ? 1 : 0),
                        static_cast<int64_t>(t), static_cast<int64_t>(t)}) {
        AppendSqlInt(sql, v);
        sql += ",";
      }
      // Turns the comma after the last value into the closing bracket.
      sql.back() = ')';
    }
    if (!RunSql(db, sql)) PrintLog(1, "SaveCheckinEvent,err=%s", SqlError(db));
  }
  if (site_out != nullptr) *site_out = status == 0 ? site : 0;
  return status;
}

// A user of zero or less has no relations, which counts as success with an empty list. False is
// returned only when the query fails, so callers can tell "none" from "unknown" and do not cache a
// failed read.
bool GetCheckinRelate(MYSQL* db, int64_t user, std::vector<CheckinRelate>* out) {
  out->clear();
  std::string sql =
      "select idkey,userid,dist,loopflag,tmday,tmdayend,tmstart,tmend,cpid,type,lng,lat from checkin_relate,"
      "checkin_point where userid=";
  AppendSqlInt(sql, user > 0 ? user : 0);
  sql += " and cpid=id";
  if (user <= 0) return true;
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    // RelateFromRow reads columns 0 to 8 by position and the lines below take 9 to 11, so the
    // select list must keep its order.
    CheckinRelate r = RelateFromRow(row);
    r.type = static_cast<uint8_t>(ColInt(row, 9));
    r.lng = ColDouble(row, 10);
    r.lat = ColDouble(row, 11);
    out->push_back(r);
  });
  if (n < 0) {
    PrintLog(1, "GetCheckinRelate: CMD_ADMIN_GET_CHECKIN_RELATE,Error,MYSQL_QUERY,%s", SqlError(db));
    return false;
  }
  return true;
}

void ClearCheckinRelateCache(std::span<const int64_t> users) {
  DbHost* host = GetDbHost();
  DsCommu* engine = host != nullptr ? host->Engine() : nullptr;
  if (engine == nullptr) return;
  std::vector<int64_t> wanted;
  for (const int64_t user : users) {
    // Dropping zero and negative ids keeps sessions without a user from matching.
    if (user > 0) wanted.push_back(user);
  }
  if (wanted.empty()) return;
  // The binary search below needs sorted ids.
  std::sort(wanted.begin(), wanted.end());
  auto concerns = [&](int64_t id) { return std::binary_search(wanted.begin(), wanted.end(), id); };
  // Every session that holds these users' relations, or may be judging a
  // report of one of them right now; a report in flight then keeps what it
  // read to itself. One pass, whatever the number of users.
  engine->ForEachSession([&](DsConnect& session) {
    // HandOverRelations compares the session's drop count with the one it read at the start, so
    // relations loaded before this change are not cached after it.
    if (concerns(session.m_nCheckinRelateUser) || concerns(session.m_Identity.user_id)) session.DropCheckinRelates();
  });
}

// The statement must yield user ids in its first column. If it fails, the caches stay as they
// were.
void ReloadUserCheckinRelate(MYSQL* db, const std::string& sql) {
  std::vector<int64_t> users;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { users.push_back(ColInt(row, 0)); }) < 0) {
    PrintLog(1, "DsDbManager::ReloadUserCheckinRelate,failed(%s)", SqlError(db));
    return;
  }
  ClearCheckinRelateCache(users);
}

void LoadCheckinPtAreas(MYSQL* db) {
  DbHost* host = GetDbHost();
  DsCommu* engine = host != nullptr ? host->Engine() : nullptr;
  if (engine == nullptr) return;
  // Built first, so the table stays empty only for the moment of the swap.
  std::vector<CheckinArea> areas;
  ForEachRowBytes(db, "select id,dlen,data from checkin_pt_area", [&](MYSQL_ROW row, const unsigned long* lengths) {
    const int64_t dlen = ColInt(row, 1);
    // The stored length must be positive, below the record limit and no more than the bytes the
    // row carries; otherwise the span below would run past the column.
    if (dlen <= 0 || dlen >= kMaxObjRecordLen || row[2] == nullptr || lengths[2] < static_cast<uint64_t>(dlen)) return;
    uint8_t kind = 0;
    std::unique_ptr<DPolygon> polygon =
        AreaPolygon({reinterpret_cast<const uint8_t*>(row[2]), static_cast<size_t>(dlen)}, &kind);
    if (polygon == nullptr) return;
    CheckinArea area{};
    area.site_id = ColInt(row, 0);
    area.flag = kind;
    // CheckinArea holds a plain pointer, so from here nothing frees the polygon automatically
    // until the table takes it or the loop below deletes it.
    area.polygon = polygon.release();
    areas.push_back(area);
  });
  engine->ClearCheckinAreas();
  for (CheckinArea& area : areas) {
    // An entry the table refuses still belongs to this function.
    if (!engine->CheckinAreaTable.Add(&area, true)) delete area.polygon;
  }
}

void LoadCheckinAreasHook(DsDbManager* worker) { LoadCheckinPtAreas(worker->db()); }

int32_t EvaluateCheckinHook(DsDbManager* worker, int64_t user, double lat, double lng, uint32_t time, int64_t* site) {
  // Set first, so the caller reads 0 even when the relations cannot be loaded. That failure
  // returns 2, while a user without relations gets 0.
  if (site != nullptr) *site = 0;
  // Judged as a client's live position is: one that is no place on earth
  // fails every site's test, within an open window too.
  std::vector<CheckinRelate> relations;
  if (!GetCheckinRelate(worker->db(), user, &relations)) return 2;
  UserSta pos;
  pos.lat = lat;
  pos.lng = lng;
  pos.time = time;
  DbHost* host = GetDbHost();
  // Without an engine the test object holds null, and InsideArea then answers false for every
  // site.
  EngineSiteTest sites(host != nullptr ? host->Engine() : nullptr);
  return SaveCheckinEvent(worker->db(), user, relations, pos, &sites, site);
}
