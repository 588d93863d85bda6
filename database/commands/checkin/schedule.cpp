// When a relation is due and whether a position meets it: the schedule
// kinds, the daily window and the site test. Times are 32-bit seconds since
// 1970; day arithmetic is done in 64 bits with the zone offset added.
#include <cmath>
#include <ctime>

#include "database/commands/checkin/checkin.h"
#include "foundation/text/text_number.h"
#include "objects/geo/china_region.h"
#include "objects/geo/coord_convert.h"

namespace {

constexpr int64_t kDay = 86400;

int64_t DayOf(uint32_t t, int32_t tz) {
  const int64_t v = static_cast<int64_t>(t) + tz;
  return v >= 0 ? v / kDay : (v - kDay + 1) / kDay;
}
int64_t TimeOfDay(uint32_t t, int32_t tz) {
  const int64_t v = (static_cast<int64_t>(t) + tz) % kDay;
  return v < 0 ? v + kDay : v;
}
int64_t Mod(int64_t v, int64_t p) {
  const int64_t m = v % p;
  return m < 0 ? m + p : m;
}

struct LocalDate {
  int mday = 1;
  int month = 0;  // 0 to 11
  int year = 70;
  int wday = 0;   // 0 Sunday
};
LocalDate LocalDateOf(uint32_t t) {
  const time_t v = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&v, &tm);
  return {tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_wday};
}

// Whether the cyclic ranges a..b and c..d meet (a range with its start
// above its end wraps round).
bool CyclicMeet(int64_t a, int64_t b, int64_t c, int64_t d) {
  if (a <= b) return c <= d ? (d >= a && c <= b) : (d >= a || c <= b);
  return c > d ? true : (d >= a || c <= b);
}
// Whether v lies in the cyclic range lo..hi.
bool InCyclic(int64_t v, int64_t lo, int64_t hi) { return lo <= hi ? (lo <= v && v <= hi) : (v >= lo || v <= hi); }

// 1 when t1..t2 meets the daily window, else 0.
int WindowTest(const CheckinRelate& r, uint32_t t1, uint32_t t2, int32_t tz) {
  if (static_cast<int64_t>(t2) - t1 >= kDay) return 1;
  return CyclicMeet(TimeOfDay(r.tmday, tz), TimeOfDay(r.tmend, tz), TimeOfDay(t1, tz), TimeOfDay(t2, tz)) ? 1 : 0;
}

int PeriodOfKind(int kind) {
  constexpr int kPeriods[] = {0, 1, 2, 3, 5};
  return kPeriods[kind];
}

bool SiteContains(const CheckinRelate& r, CheckinSiteTest* sites, const UserSta& pos) {
  // A position that is no place on earth lies in no site.
  if ((r.lat == 0 && r.lng == 0) || !IsValidLatLng(pos.lat, pos.lng)) return false;
  if (r.type == kCheckinSiteArea) return sites->InsideArea(r.cpid, pos);
  return InsideCircle(r, pos);
}

}  // namespace

bool IsValidLatLng(double lat, double lng) {
  return std::isfinite(lat) && std::isfinite(lng) && lat >= -90 && lat <= 90 && lng >= -180 && lng <= 180;
}

bool InsideCircle(const CheckinRelate& r, const UserSta& pos) {
  if (r.lat == 0 && r.lng == 0) return false;
  double lat = pos.lat, lng = pos.lng;
  // Circle sites are placed on GCJ-02 maps.
  if (pos.gcj02 == 0) Wgs84ToGcj02InChina(&lat, &lng, false);
  const double metres = GetDistanceKm(lng, lat, r.lng, r.lat) * 1000;
  return std::isfinite(metres) && metres <= r.dist;
}

int MatchWeekly(const CheckinRelate& r, uint32_t t1, uint32_t t2, int32_t tz, bool two_weeks) {
  const int64_t span = static_cast<int64_t>(t2) - t1;
  if (!two_weeks) {
    if (span >= 7 * kDay) return 1;
    const int w1 = LocalDateOf(t1).wday, w2 = LocalDateOf(t2).wday;
    bool any = false;
    for (int i = 0; i < 7 && !any; ++i) any = (r.mask >> i & 1) != 0 && InCyclic(i, w1, w2);
    return any ? WindowTest(r, t1, t2, tz) : -1;
  }
  if (span >= 14 * kDay) return 1;
  // The place of a day in a 14-day cycle that starts on a Sunday (the
  // epoch's day was a Thursday).
  auto pos = [tz](uint32_t x) { return Mod(Mod(static_cast<int64_t>(x) + tz, 14 * kDay) / kDay + 4, 14); };
  const int64_t second_week = pos(r.tmday) >= 7 ? 7 : 0;
  const int64_t p1 = pos(t1), p2 = pos(t2);
  bool any = false;
  for (int i = 0; i < 7 && !any; ++i) any = (r.mask >> i & 1) != 0 && InCyclic(i + second_week, p1, p2);
  return any ? WindowTest(r, t1, t2, tz) : -1;
}

int MatchMonthly(const CheckinRelate& r, uint32_t t1, uint32_t t2, int32_t tz, int months) {
  const LocalDate a = LocalDateOf(t1), b = LocalDateOf(t2);
  const int64_t span = static_cast<int64_t>(t2) - t1;
  const int ds = LocalDateOf(r.tmday).mday, de = LocalDateOf(r.tmend).mday;
  const int ms = LocalDateOf(r.tmday).month;
  const bool skip_days = ((b.year > a.year || b.month > a.month) && b.mday >= a.mday - 1) || span >= 31 * kDay;
  if (!skip_days && !CyclicMeet(ds, de, a.mday, b.mday)) return -1;
  const int64_t month_span = static_cast<int64_t>(b.year - a.year) * 12 - a.month + b.month;
  if (month_span < months) {
    const int64_t ma = ms % months, mb = a.month % months, mc = b.month % months;
    if (!InCyclic(ma, mb, mc)) return -1;
  }
  if (span >= kDay) return 1;
  return WindowTest(r, t1, t2, tz);
}

int JudgeCheckin(uint32_t t1, uint32_t t2, int32_t tz, const CheckinRelate& r, CheckinSiteTest* sites,
                 const UserSta* pos) {
  if (t1 < r.tmday && t2 < r.tmday) return -1;
  if (r.tmdayend != 0 && t1 > r.tmdayend && t2 > r.tmdayend) return -1;
  int result = -1;
  if (r.kind == 0) {
    const int64_t first = DayOf(r.tmday, tz), last = DayOf(r.tmend, tz);
    const int64_t d1 = DayOf(t1, tz), d2 = DayOf(t2, tz);
    if ((d1 < first && d2 < first) || (d1 > last && d2 > last)) return -1;
    result = ((t1 < r.tmday && t2 < r.tmend) || (t1 > r.tmend && t2 > r.tmend)) ? 0 : 1;
  } else if (r.kind >= 1 && r.kind <= 4) {
    const int64_t p = PeriodOfKind(r.kind);
    if (!CyclicMeet(Mod(DayOf(r.tmday, tz), p), Mod(DayOf(r.tmend, tz), p), Mod(DayOf(t1, tz), p),
                    Mod(DayOf(t2, tz), p))) {
      return -1;
    }
    result = WindowTest(r, t1, t2, tz);
  } else if (r.kind == 5 || r.kind == 6) {
    result = MatchWeekly(r, t1, t2, tz, r.kind == 6);
  } else if (r.kind >= 7 && r.kind <= 10) {
    constexpr int kMonths[] = {1, 3, 6, 12};
    result = MatchMonthly(r, t1, t2, tz, kMonths[r.kind - 7]);
  }
  if (result < 0) return -1;
  if (sites == nullptr || pos == nullptr) return result;
  if (SiteContains(r, sites, *pos)) return result;
  return result == 1 ? -2 : -1;
}
