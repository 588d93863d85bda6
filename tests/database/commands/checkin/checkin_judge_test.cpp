// The check-in evaluation without a database: schedules and daily windows,
// the circle and area site tests (inside, outside, on an edge, on a vertex),
// and the statistics' day counts. Times are UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "database/commands/checkin/checkin.h"
#include "objects/geo/coord_convert.h"
#include "objects/geo/polygon.h"
#include "server/engine/ds_commu.h"

namespace {

// Builds check-in relations and positions at moments counted from kMon and compares the
// evaluation's answers with expected numbers. In these cases 1 means in the site during the
// window, 0 in the site on a due day but outside the window, and -2 in the window but off the
// site. -1 means that both were missed or that the schedule is not due at all. Circle cases go
// through Judge, area cases need the engine's table filled first, and the statistics tests hand
// finished visits to CountCheckinDays.
constexpr uint32_t kDay = 86400, kHour = 3600;
constexpr uint32_t kMon = 1704067200;  // 2024-01-01 00:00:00, a Monday
// A circle site in Paris, away from the region whose maps are offset.
constexpr double kSiteLat = 48.8566, kSiteLng = 2.3522;

// The constructor of the global g_utc runs before main, so the zone is set before a test starts.
// tzset makes the C library take up the new TZ value; without it local-time calls could go on
// using the machine's zone and shift weekdays and windows.
struct UtcZone {
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
} g_utc;

// tmday and tmend carry both the date span and the daily hours: 1 January 08:00 to 3 January 18:00
// describes three days as well as a window. tmdayend is not set here, so a case that needs a last
// moment sets it itself.
CheckinRelate Relation(int kind, uint32_t tmday, uint32_t tmend, uint8_t mask = 0) {
  CheckinRelate r;
  r.idkey = 1;
  r.userid = 10001;
  r.cpid = 500;
  r.dist = 100;
  r.kind = kind;
  r.tmday = tmday;
  r.tmend = tmend;
  r.lat = kSiteLat;
  r.lng = kSiteLng;
  r.type = 1;
  r.mask = mask;
  return r;
}

UserSta At(double lat, double lng, uint32_t time) {
  UserSta s;
  s.lat = lat;
  s.lng = lng;
  s.time = time;
  return s;
}

// Answers no for every area, so a circle relation wrongly sent to the area test could not come out
// as inside.
class NoAreas : public CheckinSiteTest {
 public:
  bool InsideArea(int64_t, const UserSta&) override { return false; }
};

// Passes the position's own time for both time arguments, so each case is judged at the very
// moment the position was taken.
int Judge(const CheckinRelate& r, const UserSta& s) {
  NoAreas none;
  return JudgeCheckin(s.time, s.time, 0, r, &none, &s);
}

TEST(CheckinJudge, ScheduleAndSiteTable) {
  const CheckinRelate daily = Relation(1, kMon + 8 * kHour, kMon + 18 * kHour);
  // The end lies on the next calendar day, so the window runs from 22:00 to 06:00. The 05:00 case
  // on day 3 therefore belongs to the window that opened on the evening of day 2.
  const CheckinRelate night = Relation(1, kMon + 22 * kHour, kMon + kDay + 6 * kHour);
  const CheckinRelate every5 = Relation(4, kMon + 8 * kHour, kMon + 18 * kHour);
  // Bit n of the mask stands for weekday n counted from Sunday as 0, so 1 << 1 is Monday.
  const CheckinRelate monday = Relation(5, kMon + 8 * kHour, kMon + 18 * kHour, 1 << 1);
  // Covers 1 to 3 January. 2024 has 366 days, so kMon + 367 days is 2 January 2025 and due. 2
  // February matches only the day of the month, and 5 January lies past the span; both give -1.
  const CheckinRelate yearly = Relation(10, kMon + 8 * kHour, kMon + 2 * kDay + 18 * kHour);
  const CheckinRelate once = Relation(0, kMon + 8 * kHour, kMon + 18 * kHour);
  CheckinRelate ended = daily;
  ended.tmdayend = kMon + 5 * kDay;
  CheckinRelate nowhere = daily;
  // The case using this puts the position at (0, 0) too. The distance is then zero and a plain
  // radius test would say inside, yet -2 is expected: a site at (0, 0) counts as having no place.
  nowhere.lat = nowhere.lng = 0;
  const double in_lat = kSiteLat + 0.0008;   // about 89 m north
  const double out_lat = kSiteLat + 0.001;   // about 111 m north
  struct Case {
    const char* what;
    CheckinRelate r;
    UserSta s;
    int want;
  } cases[] = {
      {"daily, inside, in the window", daily, At(in_lat, kSiteLng, kMon + 2 * kDay + 12 * kHour), 1},
      {"daily, inside, after the window", daily, At(in_lat, kSiteLng, kMon + 2 * kDay + 20 * kHour), 0},
      {"daily, 111 m off a 100 m circle, in the window", daily, At(out_lat, kSiteLng, kMon + 2 * kDay + 12 * kHour), -2},
      {"daily, outside, after the window", daily, At(out_lat, kSiteLng, kMon + 2 * kDay + 20 * kHour), -1},
      {"before the first day", daily, At(in_lat, kSiteLng, kMon - kDay + 12 * kHour), -1},
      {"after the last moment", ended, At(in_lat, kSiteLng, kMon + 6 * kDay + 12 * kHour), -1},
      {"window over midnight, 23:30", night, At(in_lat, kSiteLng, kMon + 3 * kDay + 23 * kHour + 1800), 1},
      {"window over midnight, 05:00", night, At(in_lat, kSiteLng, kMon + 3 * kDay + 5 * kHour), 1},
      {"window over midnight, 12:00", night, At(in_lat, kSiteLng, kMon + 3 * kDay + 12 * kHour), 0},
      {"every 5 days, day 5", every5, At(in_lat, kSiteLng, kMon + 5 * kDay + 12 * kHour), 1},
      {"every 5 days, day 10", every5, At(in_lat, kSiteLng, kMon + 10 * kDay + 12 * kHour), 1},
      {"every 5 days, day 3", every5, At(in_lat, kSiteLng, kMon + 3 * kDay + 12 * kHour), -1},
      {"weekly on Monday, next Monday", monday, At(in_lat, kSiteLng, kMon + 7 * kDay + 12 * kHour), 1},
      {"weekly on Monday, a Tuesday", monday, At(in_lat, kSiteLng, kMon + 8 * kDay + 12 * kHour), -1},
      {"yearly, 2 January next year", yearly, At(in_lat, kSiteLng, kMon + 367 * kDay + 12 * kHour), 1},
      {"yearly, 2 February", yearly, At(in_lat, kSiteLng, kMon + 32 * kDay + 12 * kHour), -1},
      {"yearly, 5 January", yearly, At(in_lat, kSiteLng, kMon + 4 * kDay + 12 * kHour), -1},
      {"once, on its day", once, At(in_lat, kSiteLng, kMon + 12 * kHour), 1},
      {"once, the next day", once, At(in_lat, kSiteLng, kMon + kDay + 12 * kHour), -1},
      {"a circle at (0, 0) holds no one", nowhere, At(0, 0, kMon + 12 * kHour), -2},
  };
  for (const Case& c : cases) EXPECT_EQ(Judge(c.r, c.s), c.want) << c.what;
}

// With an empty mask the weekday comes from the start date: Thursday 4 January gives bit 4. The
// checks then fall on Thursday 11 January, which is due, and Friday 12 January, which is not.
TEST(CheckinJudge, WeeklyWithoutWeekdaysIsDueOnItsFirstWeekday) {
  // As the relation comes from its row: loopflag 5 with no mask.
  std::string cols[9] = {"1", "10001", "100", "5", std::to_string(kMon + 3 * kDay + 8 * kHour), "0", "0",
                         std::to_string(kMon + 3 * kDay + 18 * kHour), "500"};
  char* row[9];
  // The row only points into cols, so cols must stay alive and unchanged while the row is read.
  for (int i = 0; i < 9; ++i) row[i] = cols[i].data();
  CheckinRelate r = RelateFromRow(row);
  EXPECT_EQ(r.mask, 1 << 4);  // 4 January 2024 was a Thursday
  r.lat = kSiteLat;
  r.lng = kSiteLng;
  EXPECT_EQ(Judge(r, At(kSiteLat, kSiteLng, kMon + 10 * kDay + 12 * kHour)), 1);
  EXPECT_EQ(Judge(r, At(kSiteLat, kSiteLng, kMon + 11 * kDay + 12 * kHour)), -1);
}

TEST(CheckinJudge, TwoWeeklyInTheSecondWeekOfTheCycle) {
  // The 14-day cycle starts on a Sunday; find a Monday in its second week.
  auto cycle_pos = [](uint32_t t) { return ((t % (14 * kDay)) / kDay + 4) % 14; };
  uint32_t monday = kMon;
  while (cycle_pos(monday) < 7) monday += 7 * kDay;
  const CheckinRelate r = Relation(6, monday + 8 * kHour, monday + 18 * kHour, 1 << 1);
  EXPECT_EQ(Judge(r, At(kSiteLat, kSiteLng, monday + 14 * kDay + 12 * kHour)), 1);
  // Seven days on is still a Monday, but at position 1 of the cycle, in the other week. A test of
  // the weekday alone would wrongly accept it.
  EXPECT_EQ(Judge(r, At(kSiteLat, kSiteLng, monday + 7 * kDay + 12 * kHour)), -1);
}

// The area test on the engine's table: a square of world pixels.
class AreaSiteTest : public ::testing::Test {
 protected:
  // The corners go through CheckinPixel because the polygon holds whole pixels, not degrees. They
  // are listed around the square, top left, top right, bottom right, bottom left; another order
  // would make the sides cross.
  void SetUp() override {
    CheckinPixel(kTop, kLeft, &x0_, &y0_);
    CheckinPixel(kBottom, kRight, &x1_, &y1_);
    CheckinArea area{};
    area.site_id = 700;
    area.flag = kCoordWgs84;
    area.polygon = new DPolygon;
    const int32_t square[] = {static_cast<int32_t>(x0_), static_cast<int32_t>(y0_), static_cast<int32_t>(x1_),
                              static_cast<int32_t>(y0_), static_cast<int32_t>(x1_), static_cast<int32_t>(y1_),
                              static_cast<int32_t>(x0_), static_cast<int32_t>(y1_)};
    ASSERT_EQ(area.polygon->SetPoints(square, 4), 1);
    ASSERT_TRUE(engine_.CheckinAreaTable.Add(&area, true));
  }
  void TearDown() override { engine_.ClearCheckinAreas(); }

  static constexpr double kTop = 48.87, kBottom = 48.85, kLeft = 2.33, kRight = 2.36;
  DsCommu engine_;
  int64_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

TEST_F(AreaSiteTest, InsideOutsideEdgeVertex) {
  EngineSiteTest sites(&engine_);
  CheckinRelate r = Relation(1, kMon, kMon + kDay - 1);
  // Must equal the site_id given in SetUp, as the area is found by this number.
  r.cpid = 700;
  // The relation still carries the 100 m circle. The inside point, 48.86 and 2.345, is roughly 650
  // m from that centre, so a result of 1 can only come from the area.
  r.type = kCheckinSiteArea;
  const uint32_t t = kMon + 2 * kDay + 12 * kHour;
  struct Case {
    const char* what;
    double lat, lng;
    int want;
  } cases[] = {
      {"inside", 48.86, 2.345, 1},
      {"outside", 48.90, 2.345, -2},
      {"on the top edge (the boundary is outside)", kTop, 2.345, -2},
      {"on a vertex", kTop, kLeft, -2},
  };
  for (const Case& c : cases) {
    const UserSta s = At(c.lat, c.lng, t);
    EXPECT_EQ(JudgeCheckin(t, t, 0, r, &sites, &s), c.want) << c.what;
  }
  r.cpid = 701;  // a site whose area is not in the table
  const UserSta inside = At(48.86, 2.345, t);
  EXPECT_EQ(JudgeCheckin(t, t, 0, r, &sites, &inside), -2);
}

// Web Mercator ends near 85.0511 degrees, so 85.06 is already just past the edge and must give the
// same row as 89.9.
TEST(CheckinPixelTest, LatitudesBeyondTheProjectionAreHeldAtItsEdge) {
  int64_t x = 0, y_pole = 0, y_edge = 0;
  CheckinPixel(89.9, 0, &x, &y_pole);
  CheckinPixel(85.06, 0, &x, &y_edge);
  EXPECT_EQ(y_pole, y_edge);
  EXPECT_GE(y_pole, 0);
}

TEST(CheckinStat, DayCounts) {
  const CheckinRelate daily = Relation(1, kMon + 8 * kHour, kMon + 18 * kHour);
  const uint32_t from = kMon, to = kMon + 7 * kDay;
  EXPECT_EQ(CountCheckinDays(daily, from, to, 0, {}).due, 7);
  EXPECT_EQ(CountCheckinDays(daily, from, to, 0, {}).missed, 7);
  // An empty period has no due days, although its one moment lies on a scheduled day.
  EXPECT_EQ(CountCheckinDays(daily, from, from, 0, {}).due, 0);
  // Met on day 2 (one visit in the window, one after it on the same day),
  // late on day 3, a single position in the window on day 4.
  const CheckinVisit visits[] = {
      {kMon + 1 * kDay + 19 * kHour, kMon + 1 * kDay + 20 * kHour},
      {kMon + 1 * kDay + 9 * kHour, kMon + 1 * kDay + 10 * kHour},
      {kMon + 2 * kDay + 19 * kHour, kMon + 2 * kDay + 20 * kHour},
      {kMon + 3 * kDay + 12 * kHour, kMon + 3 * kDay + 12 * kHour},
  };
  const CheckinDayCounts c = CountCheckinDays(daily, from, to, 0, visits);
  EXPECT_EQ(c.due, 7);
  EXPECT_EQ(c.late, 1);
  EXPECT_EQ(c.missed, 4);
  // A weekly relation whose schedule spans 20 days is due at most 3 times.
  const CheckinRelate weekly = Relation(5, kMon + 8 * kHour, kMon + 20 * kDay + 18 * kHour, 0x7f);
  EXPECT_EQ(CountCheckinDays(weekly, from, kMon + 60 * kDay, 0, {}).due, 3);
  const CheckinRelate one_day = Relation(5, kMon + 8 * kHour, kMon + 18 * kHour, 0x7f);
  EXPECT_EQ(CountCheckinDays(one_day, from, kMon + 60 * kDay, 0, {}).due, 1);
}

// The largest uint32_t falls at 06:28:15 of its day, so the period holds three windows opening at
// 08:00 and the next would open past the type's range. A day counter kept in 32 bits would wrap to
// a small value there and never pass the end.
TEST(CheckinStat, WindowAtTheEndOfTimeEnds) {
  const CheckinRelate daily = Relation(1, kMon + 8 * kHour, kMon + 18 * kHour);
  const CheckinDayCounts c = CountCheckinDays(daily, 0xffffffffu - 3 * kDay, 0xffffffffu, 0, {});
  EXPECT_EQ(c.due, 3);
}

}  // namespace
