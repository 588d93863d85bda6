// Check-in (attendance): sites and folders, users' relations to sites with
// their schedules, the visits recorded when positions fall inside a site,
// and the statistics over them. The handlers are installed in the command
// table; the evaluation is shared with the position reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"

class DsCommu;

inline constexpr size_t kCheckinPointRecSize = 432;
inline constexpr size_t kCheckinRelateRecSize = 72;
inline constexpr size_t kCheckinEventRecSize = 160;
inline constexpr size_t kCheckinEventReqSize = 48;
inline constexpr size_t kUserStaRecSize = 40;
inline constexpr int32_t kCheckinSiteArea = 13;
// Byte 60 of a 305 record holding this only clears its site.
inline constexpr uint8_t kRelateClearsSite = 255;
// A visit goes on while the next position comes within this many seconds.
inline constexpr uint32_t kVisitGapSeconds = 3600;
// Points a site's area may have: two make a rectangle, more a polygon.
inline constexpr size_t kMinCheckinAreaPoints = 2;
inline constexpr size_t kMaxCheckinAreaPoints = 10000;

// A relation joined with its site (CheckinRelateRec, 72 bytes on the wire).
struct CheckinRelate {
  int32_t idkey = 0;
  int64_t userid = 0;
  int64_t cpid = 0;
  int32_t dist = 0;     // radius of a circle site in metres
  int32_t kind = 0;     // schedule kind, low byte of loopflag
  uint32_t tmday = 0;   // first day; its time of day opens the daily window
  uint32_t tmdayend = 0;  // last moment; 0 = open-ended
  uint32_t tmend = 0;   // its time of day closes the daily window
  double lng = 0;
  double lat = 0;
  uint8_t type = 0;     // the site's type (13 = area)
  uint8_t mask = 0;     // weekday mask, bit 0 Sunday
};
CheckinRelate DecodeCheckinRelate(const uint8_t* rec);
void EncodeCheckinRelate(const CheckinRelate& r, uint8_t* rec);
std::vector<CheckinRelate> DecodeCheckinRelates(std::span<const uint8_t> recs, int32_t count);
// A relation's columns idkey,userid,dist,loopflag,tmday,tmdayend,tmstart,
// tmend,cpid, with the weekday rule of kinds 5 and 6.
CheckinRelate RelateFromRow(MYSQL_ROW row);

// A position (UserStaRec, 40 bytes).
struct UserSta {
  double lat = 0;
  double lng = 0;
  int32_t alt = 0;
  int32_t speed = 0;   // or the diff value (725 with header value 0)
  uint32_t time = 0;
  uint8_t gcj02 = 0;
  uint8_t status = 0;  // check-in status the server writes before a push
  int16_t diff = 0;
  double extra = 0;    // carried to the consoles only
};
UserSta DecodeUserSta(const uint8_t* rec);
void EncodeUserSta(const UserSta& s, uint8_t* rec);
// Finite, |lat| <= 90, |lng| <= 180.
bool IsValidLatLng(double lat, double lng);

// Text columns read as numbers: signed 64-bit, unsigned 32-bit (at most 10
// digits), and doubles.
int64_t ColInt(MYSQL_ROW row, int i);
uint32_t ColUint(MYSQL_ROW row, int i);
double ColDouble(MYSQL_ROW row, int i);
// The 64-bit ids a request body lists, at most max of them.
std::vector<int64_t> ReadI64Ids(std::span<const uint8_t> body, size_t max);

// ---- Schedules (schedule.cpp): pure, given the zone offset.

// Whether a site contains a position; the evaluation gives the engine's
// area table, tests their own.
class CheckinSiteTest {
 public:
  virtual ~CheckinSiteTest() = default;
  // True when the polygon of area site id contains the position.
  virtual bool InsideArea(int64_t site, const UserSta& pos) = 0;
};
// The circle test: a site at (0, 0) contains nothing.
bool InsideCircle(const CheckinRelate& r, const UserSta& pos);
// 1 active and inside within the daily window, 0 active and inside outside
// the window, -1 not active (or outside the site and outside the window),
// -2 outside the site within the window. Without sites no site test.
int JudgeCheckin(uint32_t t1, uint32_t t2, int32_t tz, const CheckinRelate& r, CheckinSiteTest* sites,
                 const UserSta* pos);
int MatchWeekly(const CheckinRelate& r, uint32_t t1, uint32_t t2, int32_t tz, bool two_weeks);
int MatchMonthly(const CheckinRelate& r, uint32_t t1, uint32_t t2, int32_t tz, int months);

// ---- Evaluation (eval.cpp).

// The site test against the engine's CheckinAreaTable.
class EngineSiteTest : public CheckinSiteTest {
 public:
  explicit EngineSiteTest(DsCommu* engine) : engine_(engine) {}
  bool InsideArea(int64_t site, const UserSta& pos) override;

 private:
  DsCommu* engine_;
};
// The world pixel (2^28 pixels wide) of a point, latitudes held at the
// projection's edge.
void CheckinPixel(double lat, double lng, int64_t* x, int64_t* y);
// True when bytes hold an area object the site test can use: 2 to 10000
// points, every one a valid latitude and longitude.
bool IsUsableCheckinArea(std::span<const uint8_t> data);
// Records the visits of one position; the status 0, 1 or 2. *site (when
// given) gets the site the user is at within its window when the status is 0.
int SaveCheckinEvent(MYSQL* db, int64_t user, std::span<const CheckinRelate> relations, const UserSta& pos,
                     CheckinSiteTest* sites, int64_t* site = nullptr);
// The user's relations joined with their sites; false when the query failed.
bool GetCheckinRelate(MYSQL* db, int64_t user, std::vector<CheckinRelate>* out);
// Drops these users' relations from every session that caches them, and
// keeps a report of theirs in flight from caching what it read before.
// Called with no slot lock held.
void ClearCheckinRelateCache(std::span<const int64_t> users);
// Runs sql (first column a user id) and drops those users' caches.
void ReloadUserCheckinRelate(MYSQL* db, const std::string& sql);
// Rebuilds the engine's table of area polygons from checkin_pt_area.
void LoadCheckinPtAreas(MYSQL* db);
// The hook worker 0 calls after the schema check.
void LoadCheckinAreasHook(class DsDbManager* worker);
// The hook of device reports: the user's relations read afresh, the
// position (WGS-84) judged and its visits recorded; the status.
int32_t EvaluateCheckinHook(DsDbManager* worker, int64_t user, double lat, double lng, uint32_t time, int64_t* site);

// ---- Scope (checkin_scope.cpp).

class CallerScope;
// The users an event request concerns (false: no user filter): a requested
// group with its subgroups or one user, else the caller's scope. An area
// administrator asking for a group or user outside its scope gets true and
// no ids.
bool GetScopeUserIds(MYSQL* db, const uint8_t* req, const CallerScope& caller, std::vector<int64_t>* ids);
// The users the caller reaches (false: everyone, for the system
// administrator and an area administrator of the whole organisation): the
// users of an area administrator's groups and their subgroups; none for a
// user.
bool ReachedUsers(MYSQL* db, const CallerScope& caller, std::vector<int64_t>* ids);
// The sites (not folders) below a folder, sub-folders included.
void CollectCheckinSites(MYSQL* db, int64_t folder, std::vector<int64_t>* sites);
// Appends the site filter of an event request; false when it matches nothing.
bool AppendCpidFilter(MYSQL* db, const uint8_t* req, std::string* sql);
// " and userid in(...)" for at most max ids.
void AppendUserFilter(std::string* sql, std::span<const int64_t> ids, size_t max);
// True when the caller owns the entry (the system administrator owns all).
bool OwnsCheckinPoint(MYSQL* db, const CallerScope& caller, int64_t id);
// The ids the caller owns (all of them for the system administrator).
std::vector<int64_t> OwnedCheckinPoints(MYSQL* db, const CallerScope& caller, std::span<const int64_t> ids);

// ---- Statistics (stat.cpp).

// The rows of 219 mode 2 (CheckinStatRec, 160 bytes each).
std::vector<uint8_t> StatCheckinEvent(MYSQL* db, const uint8_t* req, std::span<const uint8_t> events,
                                      std::span<const int64_t> scope, int32_t tz);
// Counts of one relation over a window (the statistics' core, pure).
struct CheckinDayCounts {
  int32_t due = 0;
  int32_t late = 0;
  int32_t missed = 0;
};
// A recorded visit: its first and last position.
struct CheckinVisit {
  uint32_t in = 0;
  uint32_t out = 0;
};
// due 0: the relation was never due in the window.
CheckinDayCounts CountCheckinDays(const CheckinRelate& r, uint32_t from, uint32_t to, int32_t tz,
                                  std::span<const CheckinVisit> visits);

// ---- Handlers.
void DealGetCheckinPointCmd(DbCmdContext& ctx);     // 207
void DealSetCheckinPointCmd(DbCmdContext& ctx);     // 209
void DealDelCheckinPointCmd(DbCmdContext& ctx);     // 211
void DealGetCheckinRelateCmd(DbCmdContext& ctx);    // 213
void DealSetCheckinRelateCmd(DbCmdContext& ctx);    // 215
void DealDelCheckinRelateCmd(DbCmdContext& ctx);    // 217
void DealGetCheckinEventCmd(DbCmdContext& ctx);     // 219
void DealDelCheckinEventCmd(DbCmdContext& ctx);     // 221
void DealGetCheckinAreaCmd(DbCmdContext& ctx);      // 299
void DealGetCheckinShowCmd(DbCmdContext& ctx);      // 301
void DealSetCheckinFlagCmd(DbCmdContext& ctx);      // 303
void DealResetCheckinRelateCmd(DbCmdContext& ctx);  // 305
