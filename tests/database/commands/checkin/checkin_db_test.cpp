// End to end: check-in and positions through the packet client, the engine
// and its database workers on the throwaway MariaDB. An administrator
// defines sites and relates users to them, a user reports positions inside
// and outside, the visit is recorded, the statistics count it and the
// history returns the stored track; another area's administrator is refused
// throughout, and malformed requests change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "database/commands/checkin/checkin.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "objects/records/area_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/track_obj.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/database/qun_fixture.h"

namespace {

constexpr uint32_t kDay = 86400, kHour = 3600;
constexpr double kParisLat = 48.8566, kParisLng = 2.3522;
constexpr double kLyonLat = 45.76, kLyonLng = 4.83;

std::vector<uint8_t> PointRec(int64_t id, int64_t parent, int32_t owner, int32_t type, double lng, double lat,
                              const std::string& name, int32_t show = 1) {
  std::vector<uint8_t> rec(kCheckinPointRecSize, 0);
  StoreI64(rec.data(), id);
  StoreI64(rec.data() + 8, parent);
  StoreI32(rec.data() + 16, owner);
  StoreI32(rec.data() + 20, type);
  StoreF64(rec.data() + 24, lng);
  StoreF64(rec.data() + 32, lat);
  memcpy(rec.data() + 40, name.data(), std::min<size_t>(name.size(), 99));
  memcpy(rec.data() + 140, "comment", 7);
  StoreI32(rec.data() + 396, show);
  return rec;
}

std::vector<uint8_t> AreaBytes(const std::vector<std::pair<double, double>>& lat_lngs) {
  AreaObj area{};
  area.CoordKind = 1;  // WGS-84
  for (const auto& [lat, lng] : lat_lngs) area.Points.push_back(ObjPoint{lat, lng, 0, 0, {}});
  ObjPack pack;
  EXPECT_EQ(EncodeAreaObj(pack, area), 1);
  return std::vector<uint8_t>(pack.bytes().begin(), pack.bytes().end());
}

std::vector<uint8_t> AreaSiteRec(int64_t parent, const std::string& name, const std::vector<uint8_t>& area) {
  std::vector<uint8_t> rec = PointRec(0, parent, 0, kCheckinSiteArea, kLyonLng, kLyonLat, name);
  rec.insert(rec.end(), area.begin(), area.end());
  return rec;
}

std::vector<uint8_t> RelateRec(int32_t key, int64_t user, int64_t site, int32_t dist, int32_t kind, uint32_t tmday,
                               uint32_t tmdayend, uint32_t tmend) {
  CheckinRelate r;
  r.idkey = key;
  r.userid = user;
  r.cpid = site;
  r.dist = dist;
  r.kind = kind;
  r.tmday = tmday;
  r.tmdayend = tmdayend;
  r.tmend = tmend;
  std::vector<uint8_t> rec(kCheckinRelateRecSize);
  EncodeCheckinRelate(r, rec.data());
  return rec;
}

std::vector<uint8_t> EventReq(int64_t id, int64_t site, int32_t mode, uint32_t from, uint32_t to) {
  std::vector<uint8_t> req(kCheckinEventReqSize, 0);
  StoreI64(req.data(), id);
  StoreI64(req.data() + 8, site);
  StoreI32(req.data() + 16, mode);
  StoreU32(req.data() + 20, from);
  StoreU32(req.data() + 24, to);
  return req;
}

std::vector<uint8_t> Sta(double lat, double lng, uint32_t time, int32_t speed = 7, int16_t diff = 3) {
  UserSta s;
  s.lat = lat;
  s.lng = lng;
  s.alt = 35;
  s.speed = speed;
  s.time = time;
  s.diff = diff;
  std::vector<uint8_t> rec(kUserStaRecSize);
  EncodeUserSta(s, rec.data());
  return rec;
}

// A 32-bit number as a request body (a relation's key, a user's id).
std::vector<uint8_t> I32Body(int32_t value) {
  std::vector<uint8_t> body(4);
  StoreI32(body.data(), value);
  return body;
}

// A WGS-84 track through points, as a batch of past positions carries it.
std::vector<uint8_t> TrackBytes(const std::vector<ObjPoint>& points) {
  TrackObj track{};
  track.CoordKind = 1;
  track.Points = points;
  ObjPack pack;
  EXPECT_EQ(EncodeTrackObj(pack, track), 1);
  return std::vector<uint8_t>(pack.bytes().begin(), pack.bytes().end());
}

int LocalWeekday(uint32_t t) {
  const time_t v = t;
  struct tm tm {};
  localtime_r(&v, &tm);
  return tm.tm_wday;
}

std::vector<uint8_t> StaSet(int32_t user, int32_t interval, uint8_t show, int32_t save_day) {
  std::vector<uint8_t> rec(84, 0);
  StoreI32(rec.data(), user);
  rec[4] = 1;
  rec[5] = show;
  StoreI32(rec.data() + 8, 30);
  StoreI32(rec.data() + 12, interval);
  StoreI32(rec.data() + 16, save_day);
  StoreU32(rec.data() + 36, 0x80);
  rec[68] = 0x01;
  return rec;
}

// A request of a table of cases and what it should get.
struct RequestCase {
  const char* what;
  PacketClient* who;
  uint16_t cmd;
  uint32_t value;
  std::vector<uint8_t> body;
  std::string want;    // the answer's value, or "none"
  uint16_t answer;     // the answer's command when not cmd + 1, else 0
  std::string stored;  // a count of what it stored, which must be 1
};

class CheckinDbTest : public QunFixture {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    QunFixture::SetUp();
    if (HasFatalFailure()) return;
    // area1 (9001) keeps group 6 with alice, bob and carol; area2 (9002)
    // gets group 7 with dave. Both may read and change check-in.
    ASSERT_TRUE(db_.Exec("update area_admin set rightb=15 where id=9001"));
    ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,5,'other',0,0)"));
    AddUser(10004, "dave", "PD", 0);
    ASSERT_TRUE(db_.Exec("update user set groupid=7 where id=10004"));
    std::vector<uint8_t> groups(4);
    StoreI32(groups.data(), 7);
    std::string list;
    Base64UrlEncode(groups.data(), 4, list);
    ASSERT_TRUE(db_.Exec("insert into area_admin values (9002,'area2','AP2','','" + list + "','','',15)"));
    day_ = static_cast<uint32_t>(time(nullptr) / kDay * kDay - 2 * kDay);
  }

  bool LoginArea2(PacketClient& c) {
    ReceivedPacket answer;
    return Login(c, 188, '2', "area2", "AP2", 0, &answer);
  }

  // Creates an entry; its id (found by name under its parent), or 0.
  int64_t MakePoint(PacketClient& c, const std::vector<uint8_t>& rec) {
    ReceivedPacket a;
    if (!Ask(c, 209, 0, rec, &a) || a.value != 0) return 0;
    const std::string name(reinterpret_cast<const char*>(rec.data() + 40));
    return db_.Int("select id from checkin_point where pid=" + std::to_string(LoadI64(rec.data() + 8)) +
                   " and name='" + name + "'");
  }

  // Every row of the check-in and position tables.
  std::string Snapshot() {
    std::string all;
    for (const char* sql : {
             "select concat_ws('|',id,pid,adminid,name,comment,type,lng,lat,showflag) from checkin_point order by id",
             "select concat_ws('|',id,dlen,md5(data)) from checkin_pt_area order by id",
             "select concat_ws('|',idkey,userid,cpid,dist,loopflag,tmday,tmdayend,tmend) from checkin_relate order by idkey",
             "select concat_ws('|',idev,userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) from checkin_ev order by idev",
             "select concat_ws('|',id,lltime,lng,lat,alt,isgcj02,diff,speed) from user_sta order by id,lltime",
             "select concat_ws('|',id,llgetday,llgetinterval,llsaveday,llshowflag,llstatus) from user_sta_set order by id"}) {
      all += db_.Rows(sql) + "--\n";
    }
    return all;
  }

  // Sends a request; the value of its answer, or "none" when no answer came
  // before the fence.
  std::string Outcome(PacketClient& c, uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body,
                      uint16_t answer_cmd = 0) {
    const std::vector<ReceivedPacket> got = Collect(c, cmd, value, body, answer_cmd);
    if (got.empty()) return "none";
    return std::to_string(static_cast<int32_t>(got.back().value));
  }

  // The pushes of cmd a console got before the answer of a request sent
  // now (a comment-template list as the fence).
  static size_t PushesBefore(PacketClient& c, uint16_t cmd) {
    if (!c.Send(469, 0, {})) return 0;
    size_t n = 0;
    ReceivedPacket p;
    while (c.Read(&p, 30000) && p.cmd != 470) n += p.cmd == cmd ? 1 : 0;
    EXPECT_EQ(p.cmd, 470);
    return n;
  }

  // The site alice's positions are judged against: "paris", a 200 m circle
  // in the folder "offices", and her relation to it from day_.
  struct ParisSite {
    int64_t folder = 0;
    int64_t site = 0;
    int32_t key = 0;
  };
  void RelateAliceToParis(PacketClient& admin, ParisSite* paris) {
    paris->folder = MakePoint(admin, PointRec(0, 0, 0, 0, 0, 0, "offices"));
    ASSERT_GT(paris->folder, 100000);
    paris->site = MakePoint(admin, PointRec(0, paris->folder, 0, 1, kParisLng, kParisLat, "paris"));
    ASSERT_GT(paris->site, 100000);
    ReceivedPacket a;
    ASSERT_TRUE(Ask(admin, 215, 0, RelateRec(0, 10001, paris->site, 200, 1, day_, 0, day_ + kDay - 1), &a));
    EXPECT_EQ(a.value, 0u);
    paris->key = static_cast<int32_t>(db_.Int("select idkey from checkin_relate where userid=10001"));
    ASSERT_GT(paris->key, 0);
  }

  // No site, relation or visit is left.
  void ExpectNoCheckinEntries() {
    for (const char* table : {"checkin_point", "checkin_relate", "checkin_ev"}) {
      EXPECT_EQ(db_.Int(std::string("select count(*) from ") + table), 0) << table;
    }
  }

  uint32_t day_ = 0;  // midnight UTC two days ago
};

TEST_F(CheckinDbTest, SiteVisitStatisticsAndHistory) {
  PacketClient admin, area1, area2, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .area = &area1, .alice = &alice}));
  ASSERT_TRUE(LoginArea2(area2));
  ReceivedPacket a;

  // Alice's positions are kept every second and shown live.
  ASSERT_TRUE(Ask(admin, 141, 0, StaSet(10001, 1, 1, 30), &a));
  EXPECT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), 4u);
  EXPECT_EQ(LoadI32(a.body.data()), 10001);
  EXPECT_EQ(db_.Int("select lllinealpha from user_sta_set where id=10001"), 0x180);

  ParisSite paris;
  ASSERT_NO_FATAL_FAILURE(RelateAliceToParis(admin, &paris));
  const int64_t folder = paris.folder, site = paris.site;
  const int32_t key = paris.key;
  EXPECT_EQ(db_.Int("select adminid from checkin_point where id=" + std::to_string(site)), 9999);

  // Two positions inside the 200 m circle, one 1 km off.
  const uint32_t t1 = day_ + 10 * kHour, t2 = t1 + 60, t3 = t1 + 120;
  const double lats[] = {kParisLat + 0.0005, kParisLat + 0.001, kParisLat + 0.009};
  const uint32_t times[] = {t1, t2, t3};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Ask(alice, 725, 1, Sta(lats[i], kParisLng, times[i]), &a));
    EXPECT_EQ(a.value, 1u);
    ReceivedPacket push;
    ASSERT_TRUE(ReadUntil(admin, 725, &push));
    ASSERT_EQ(push.body.size(), 56u);
    EXPECT_EQ(LoadI64(push.body.data()), 10001);
    EXPECT_EQ(LoadI32(push.body.data() + 8), 30);
    EXPECT_EQ(LoadU32(push.body.data() + 16 + 24), times[i]);
    EXPECT_EQ(push.body[16 + 29], i < 2 ? 0 : 1) << "status of position " << i;
    ASSERT_TRUE(ReadUntil(area1, 725, &push));  // alice is in area1's group
  }
  // area2's scope does not hold alice: no push reached it.
  EXPECT_TRUE(Collect(area2, 469, 0, {}, 725).empty());
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) from checkin_ev"),
            "10001|" + std::to_string(site) + "|" + std::to_string(key) + "|1|" + std::to_string(t1) + "|" +
                std::to_string(t2) + "\n");
  EXPECT_EQ(db_.Int("select llstatus from user_sta_set where id=10001"), 1);
  EXPECT_EQ(db_.Int("select count(*) from user_gps_event where userid=10001"), 1);
  EXPECT_EQ(db_.Int("select event from user_gps_event where userid=10001"), 32);

  // The event, plain and with its site's name.
  ASSERT_TRUE(Ask(admin, 219, 0, EventReq(10001, 0, 0, t1 - 10, t3 + 10), &a));
  ASSERT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), kCheckinEventRecSize);
  EXPECT_EQ(LoadI64(a.body.data() + 16), site);
  EXPECT_EQ(LoadU32(a.body.data() + 132), t1);
  EXPECT_EQ(LoadU32(a.body.data() + 136), t2);
  ASSERT_TRUE(Ask(admin, 219, 0, EventReq(0, folder, 1, t1 - 10, t3 + 10), &a));
  ASSERT_EQ(a.value, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + 24), "paris");

  // Statistics: due on that day and met.
  ASSERT_TRUE(Ask(admin, 219, 0, EventReq(10001, 0, 2, day_, day_ + kDay), &a));
  ASSERT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), 160u);
  EXPECT_EQ(LoadI64(a.body.data() + 8), 10001);
  EXPECT_EQ(LoadI64(a.body.data() + 16), site);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.body.data() + 24), "paris");
  EXPECT_EQ(LoadI32(a.body.data() + 124), key);
  EXPECT_EQ(LoadI32(a.body.data() + 128), 1);  // due
  EXPECT_EQ(LoadI32(a.body.data() + 132), 0);  // late
  EXPECT_EQ(LoadI32(a.body.data() + 136), 0);  // missed
  // Over three days, summed for the group: due 3, missed the other 2.
  ASSERT_TRUE(Ask(admin, 219, 0, EventReq(6, 0, 2, day_, day_ + 3 * kDay), &a));
  ASSERT_EQ(a.value, 1u);
  EXPECT_EQ(LoadI32(a.body.data() + 124), 1);
  EXPECT_EQ(LoadI32(a.body.data() + 128), 3);
  EXPECT_EQ(LoadI32(a.body.data() + 136), 2);

  // The history is exactly the stored track.
  std::vector<uint8_t> history(32, 0);
  StoreI64(history.data(), 10001);
  StoreU32(history.data() + 8, t1 - 1);
  StoreU32(history.data() + 12, t3 + 1);
  ASSERT_TRUE(Ask(admin, 147, 0, history, &a));
  ASSERT_EQ(a.value, 3u);
  ASSERT_EQ(a.body.size(), 32u + 3 * 40);
  EXPECT_TRUE(std::equal(history.begin(), history.end(), a.body.begin()));
  for (int i = 0; i < 3; ++i) {
    const UserSta s = DecodeUserSta(a.body.data() + 32 + 40 * i);
    EXPECT_EQ(s.time, times[i]);
    EXPECT_NEAR(s.lat, lats[i], 1e-6);
    EXPECT_NEAR(s.lng, kParisLng, 1e-6);
    EXPECT_EQ(s.alt, 35);
    EXPECT_EQ(s.speed, 7);
    EXPECT_EQ(s.diff, 3);
  }
  // The bounds are exclusive.
  StoreU32(history.data() + 8, t1);
  StoreU32(history.data() + 12, t3);
  ASSERT_TRUE(Ask(admin, 147, 0, history, &a));
  EXPECT_EQ(a.value, 1u);

  // The latest position alone, then the last 10 minutes.
  std::vector<uint8_t> latest(16, 0);
  StoreI32(latest.data(), 10001);
  ASSERT_TRUE(admin.Send(145, 0, latest));
  ASSERT_TRUE(ReadUntil(admin, 725, &a));
  ASSERT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), 56u);
  EXPECT_EQ(LoadU32(a.body.data() + 16 + 24), t3);
  EXPECT_EQ(a.body[16 + 29], 1);
  StoreI32(latest.data() + 4, 10);
  ASSERT_TRUE(admin.Send(145, 0, latest));
  ASSERT_TRUE(ReadUntil(admin, 725, &a));
  EXPECT_EQ(a.value, 3u);

  // The settings come back with the track's times and size.
  ASSERT_TRUE(Ask(admin, 139, 0, I32Body(10001), &a));
  ASSERT_EQ(a.value, 1u);
  ASSERT_EQ(a.body.size(), 84u);
  EXPECT_EQ(LoadU32(a.body.data() + 20), t3);
  EXPECT_EQ(LoadU32(a.body.data() + 24), t1);
  EXPECT_EQ(LoadI32(a.body.data() + 40), 3);
  EXPECT_EQ(a.body[7], 1);
  EXPECT_EQ(LoadU32(a.body.data() + 36), 0x80u);
  EXPECT_EQ(a.body[68], 1);

  // area2 sees none of it and changes none of it.
  const std::string before = Snapshot();
  struct Read {
    const char* name;
    uint16_t cmd;
    std::vector<uint8_t> body;
    int32_t want;
  };
  const Read reads[] = {
      {"the folder's entries", 207, TestI64s({folder}), 0},
      {"the site's relations", 213, TestI64s({site}), 0},
      {"alice's visits", 219, EventReq(10001, 0, 0, t1 - 10, t3 + 10), 0},
      {"the site's visits", 219, EventReq(0, site, 0, t1 - 10, t3 + 10), 0},
      {"the site's area (a circle has none)", 299, TestI64s({site}), 0},
      {"alice's history", 147, history, -1},
      {"the settings of its scope, where nobody has any", 139, std::vector<uint8_t>(4, 0), 0},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(Ask(area2, r.cmd, 0, r.body, &a));
    EXPECT_EQ(static_cast<int32_t>(a.value), r.want);
  }
  EXPECT_EQ(Outcome(area2, 145, 0, latest, 725), "none");
  EXPECT_EQ(Snapshot(), before);
  // area1 reads what its scope holds.
  ASSERT_TRUE(Ask(area1, 219, 0, EventReq(10001, 0, 0, t1 - 10, t3 + 10), &a));
  EXPECT_EQ(a.value, 1u);

  // Deleting the folder takes the site, its relation and its event along.
  ASSERT_TRUE(Ask(admin, 211, 0, TestI64s({folder}), &a));
  EXPECT_EQ(a.value, 0u);
  ExpectNoCheckinEntries();
}

TEST_F(CheckinDbTest, AreaSiteAndRelationCache) {
  PacketClient admin, bob;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .bob = &bob}));
  ReceivedPacket a;
  const int64_t folder = MakePoint(admin, PointRec(0, 0, 0, 0, 0, 0, "lyon"));
  ASSERT_GT(folder, 0);
  // Two corners make a rectangle.
  const std::vector<uint8_t> area = AreaBytes({{kLyonLat + 0.01, kLyonLng - 0.01}, {kLyonLat - 0.01, kLyonLng + 0.01}});
  const int64_t site = MakePoint(admin, AreaSiteRec(folder, "square", area));
  ASSERT_GT(site, 0);
  EXPECT_EQ(engine_.CheckinAreaTable.count(), 1);
  ASSERT_TRUE(Ask(admin, 299, 0, TestI64s({site}), &a));
  EXPECT_EQ(a.body, area);

  // A position before bob has a relation loads an empty cache.
  ASSERT_TRUE(Ask(bob, 725, 1, Sta(kLyonLat, kLyonLng, day_ + 9 * kHour), &a));
  ASSERT_TRUE(WithSession(10002, [](DsConnect& s) { EXPECT_EQ(s.m_nCheckinRelateCount, 0); }));
  ASSERT_TRUE(Ask(admin, 215, 0, RelateRec(0, 10002, site, 0, 1, day_ + 8 * kHour, 0, day_ + 18 * kHour), &a));
  // The relation dropped bob's cache, so his next position is judged by it.
  ASSERT_TRUE(WithSession(10002, [](DsConnect& s) { EXPECT_EQ(s.m_nCheckinRelateCount, -1); }));

  // The areas come back from the table at start.
  engine_.ClearCheckinAreas();
  LoadCheckinPtAreas(db_.db());
  EXPECT_EQ(engine_.CheckinAreaTable.count(), 1);

  ASSERT_TRUE(Ask(bob, 725, 1, Sta(kLyonLat, kLyonLng, day_ + 10 * kHour), &a));
  ASSERT_TRUE(WithSession(10002, [](DsConnect& s) { EXPECT_EQ(s.m_nCheckinRelateCount, 1); }));
  ASSERT_TRUE(Ask(bob, 725, 1, Sta(kLyonLat + 0.02, kLyonLng, day_ + 11 * kHour), &a));
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,cpid,evtype,tmcheckin,tmcheckout) from checkin_ev"),
            "10002|" + std::to_string(site) + "|1|" + std::to_string(day_ + 10 * kHour) + "|" +
                std::to_string(day_ + 10 * kHour) + "\n");

  // A batch of past positions is stored whole and judged point by point:
  // 3600 s apart continues the visit, 3601 s starts a new one.
  std::vector<ObjPoint> points;
  for (uint32_t t : {day_ + 12 * kHour, day_ + 13 * kHour, day_ + 14 * kHour + 1}) {
    points.push_back(ObjPoint{kLyonLat, kLyonLng, static_cast<int32_t>(t), 12, {}});
  }
  ASSERT_TRUE(Ask(bob, 727, 0, TrackBytes(points), &a));
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(db_.Int("select count(*) from user_sta where id=10002"), 3);  // no settings: 725 stores none
  EXPECT_EQ(db_.Int("select diff from user_sta where id=10002 limit 1"), 12);
  EXPECT_EQ(db_.Rows("select concat_ws('|',tmcheckin,tmcheckout) from checkin_ev where tmcheckin>=" +
                     std::to_string(day_ + 12 * kHour) + " order by tmcheckin"),
            std::to_string(day_ + 12 * kHour) + "|" + std::to_string(day_ + 13 * kHour) + "\n" +
                std::to_string(day_ + 14 * kHour + 1) + "|" + std::to_string(day_ + 14 * kHour + 1) + "\n");
}

// A batch carries past positions: a point dated far ahead (a client clock
// gone wrong) is dropped, so that it cannot hold back the user's live
// positions, which are stored only an interval after the newest one. A point
// a little ahead of the server's clock is still taken.
TEST_F(CheckinDbTest, ATrackPointFarInTheFutureIsDroppedAndLivePositionsGoOn) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  ReceivedPacket a;
  ASSERT_TRUE(Ask(admin, 141, 0, StaSet(10001, 60, 0, 30), &a));
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  const uint32_t past = day_ + 10 * kHour, slightly_ahead = now + 30, year_2100 = 4102444800u;
  // A track's times only rise from point to point: a batch dated 2100 alone,
  // then one with a past point, one a little ahead and one ten years ahead.
  const std::vector<std::vector<uint32_t>> batches = {{year_2100}, {past, slightly_ahead, now + 10 * 366 * kDay}};
  for (const auto& times : batches) {
    std::vector<ObjPoint> points;
    for (uint32_t t : times) points.push_back(ObjPoint{kParisLat, kParisLng, static_cast<int32_t>(t), 12, {}});
    ASSERT_TRUE(Ask(alice, 727, 0, TrackBytes(points), &a));
    EXPECT_EQ(a.value, 1u);
  }
  EXPECT_EQ(db_.Rows("select lltime from user_sta where id=10001 order by lltime"),
            std::to_string(past) + "\n" + std::to_string(slightly_ahead) + "\n");
  const uint32_t live = slightly_ahead + 60;
  ASSERT_TRUE(Ask(alice, 725, 1, Sta(kParisLat, kParisLng, live), &a));
  EXPECT_EQ(db_.Int("select count(*) from user_sta where id=10001 and lltime=" + std::to_string(live)), 1);
  // A live position dated 2100 is answered but not stored, and holds back
  // none after it.
  ASSERT_TRUE(Ask(alice, 725, 1, Sta(kParisLat, kParisLng, year_2100), &a));
  EXPECT_EQ(a.value, 1u);
  const uint32_t next = live + 60;
  ASSERT_TRUE(Ask(alice, 725, 1, Sta(kParisLat, kParisLng, next), &a));
  EXPECT_EQ(db_.Rows("select lltime from user_sta where id=10001 and lltime>" + std::to_string(live)),
            std::to_string(next) + "\n");
}

// A live position is stored only a full interval after the newest stored
// one, and never while a GPS device is bound to the user; it is judged for
// check-in either way.
TEST_F(CheckinDbTest, LivePositionsStoredAtTheIntervalWithoutABoundDevice) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  ReceivedPacket a;
  ASSERT_TRUE(Ask(admin, 141, 0, StaSet(10001, 60, 0, 30), &a));
  ParisSite paris;
  ASSERT_NO_FATAL_FAILURE(RelateAliceToParis(admin, &paris));

  const uint32_t t0 = day_ + 10 * kHour;
  struct Case {
    const char* name;
    uint32_t after;  // seconds after t0
    bool bind_first;
    bool stored;
  };
  const Case cases[] = {
      {"the first position", 0, false, true},
      {"half an interval after it", 30, false, false},
      {"a full interval after it", 60, false, true},
      {"a second short of an interval after the stored one", 119, false, false},
      {"once a GPS device is bound to the user", 200, true, false},
      {"while the device stays bound", 400, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bind_first) {
      ASSERT_TRUE(db_.Exec("insert into user_dev_bind(devid,uid,devname,btime,shareqid) values (777,10001,'gps',0,0)"));
    }
    ASSERT_TRUE(Ask(alice, 725, 1, Sta(kParisLat, kParisLng, t0 + c.after), &a));
    EXPECT_EQ(a.value, 1u);
    EXPECT_EQ(db_.Int("select count(*) from user_sta where id=10001 and lltime=" + std::to_string(t0 + c.after)),
              c.stored ? 1 : 0)
        << "position " << c.after << " s after the first";
  }
  // Every position, stored or not, continued the one visit.
  EXPECT_EQ(db_.Rows("select concat_ws('|',tmcheckin,tmcheckout) from checkin_ev where userid=10001"),
            std::to_string(t0) + "|" + std::to_string(t0 + 400) + "\n");
}

TEST_F(CheckinDbTest, RefusedRequestsChangeNothing) {
  PacketClient admin, area2, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  ASSERT_TRUE(LoginArea2(area2));
  ReceivedPacket a;
  const int64_t folder = MakePoint(admin, PointRec(0, 0, 0, 0, 0, 0, "hq"));
  const int64_t site = MakePoint(admin, PointRec(0, folder, 0, 1, kParisLng, kParisLat, "door"));
  const int64_t own_folder = MakePoint(area2, PointRec(0, 0, 0, 0, 0, 0, "area2 folder"));
  const int64_t own_site = MakePoint(area2, PointRec(0, own_folder, 77, 1, kLyonLng, kLyonLat, "area2 site"));
  ASSERT_GT(own_site, 0);
  EXPECT_EQ(db_.Int("select adminid from checkin_point where id=" + std::to_string(own_site)), 9002);
  ASSERT_TRUE(Ask(admin, 215, 0, RelateRec(0, 10001, site, 100, 1, day_, 0, day_ + kDay - 1), &a));
  const int32_t key = static_cast<int32_t>(db_.Int("select idkey from checkin_relate"));
  ASSERT_TRUE(Ask(admin, 141, 0, StaSet(10001, 1, 1, 30), &a));
  ASSERT_TRUE(Ask(alice, 725, 1, Sta(kParisLat, kParisLng, day_ + 10 * kHour), &a));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<uint8_t> history(32, 0);
  StoreI64(history.data(), 10001);
  StoreU32(history.data() + 8, day_ + kDay);
  StoreU32(history.data() + 12, day_);

  const RequestCase cases[] = {
      {"a site at the root", &admin, 209, 0, PointRec(0, 0, 0, 1, kParisLng, kParisLat, "rootsite"), "none", 0, ""},
      {"a longitude that is no number", &admin, 209, 0, PointRec(0, folder, 0, 1, nan, kParisLat, "nan"), "-1", 0, ""},
      {"a latitude that is no number", &admin, 209, 0, PointRec(0, folder, 0, 1, kParisLng, nan, "nan"), "-1", 0, ""},
      {"a name used under the same parent", &admin, 209, 0, PointRec(0, folder, 0, 1, 1, 1, "door"), "-1", 0, ""},
      {"another area's site changed", &area2, 209, 0, PointRec(site, folder, 0, 1, 1, 1, "mine"), "-2", 0, ""},
      {"another area's site deleted", &area2, 211, 0, TestI64s({site}), "-1", 0, ""},
      {"another area's site shown", &area2, 303, 0, TestI64s({site}), "-1", 0, ""},
      {"a user outside the scope related", &area2, 215, 0, RelateRec(0, 10001, own_site, 100, 1, day_, 0, day_ + 1), "-1", 0, ""},
      {"another area's relation changed", &area2, 215, 0, RelateRec(key, 10004, own_site, 100, 1, day_, 0, day_ + 1), "-1", 0, ""},
      {"another area's relation deleted", &area2, 217, 0, I32Body(key), "-1", 0, ""},
      {"relations of another area's user reset", &area2, 305, 1, RelateRec(0, 10001, own_site, 100, 1, day_, 0, day_ + 1), "-1", 0, ""},
      {"events of a window running backwards", &admin, 219, 0, EventReq(0, 0, 0, day_ + kDay, day_), "-1", 0, ""},
      {"events deleted in a window running backwards", &admin, 221, 0, EventReq(0, 0, 0, day_ + kDay, day_), "-1", 0, ""},
      {"events of another area's users deleted", &area2, 221, 0, EventReq(10001, 0, 0, 0, day_ + kDay), "0", 0, ""},
      {"settings of another area's user", &area2, 141, 0, StaSet(10001, 5, 0, -1), "0", 0, ""},
      {"a history running backwards", &admin, 147, 0, history, "-1", 0, ""},
      // Answered as taken, judged outside every site, and never stored.
      {"a position that is no number", &alice, 725, 1, Sta(nan, kParisLng, day_ + 11 * kHour), "1", 0, ""},
      {"a position at latitude 95", &alice, 725, 1, Sta(95, kParisLng, day_ + 11 * kHour), "1", 0, ""},
      {"a position at longitude -181", &alice, 725, 1, Sta(kParisLat, -181, day_ + 11 * kHour), "1", 0, ""},
      {"a track that does not decode", &alice, 727, 0, {1, 2, 3, 4, 5}, "none", 0, ""},
  };
  const std::string before = Snapshot();
  for (const RequestCase& c : cases) {
    EXPECT_EQ(Outcome(*c.who, c.cmd, c.value, c.body, c.answer), c.want) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
  }
}

// What the protocol takes is stored as sent: an area that does not decode
// (kept out of the judging), a daily window that runs past midnight, and an
// area administrator's sites, relations and reads at a site another
// administrator owns, where its users are concerned.
TEST_F(CheckinDbTest, WhatTheProtocolTakesIsStored) {
  PacketClient admin, area2;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  ASSERT_TRUE(LoginArea2(area2));
  const int64_t folder = MakePoint(admin, PointRec(0, 0, 0, 0, 0, 0, "hq"));
  const int64_t site = MakePoint(admin, PointRec(0, folder, 0, 1, kLyonLng, kLyonLat, "door"));
  const int64_t area_site = MakePoint(admin, AreaSiteRec(folder, "yard", AreaBytes({{45, 4}, {46, 4}, {46, 5}})));
  ASSERT_TRUE(folder > 0 && site > 0 && area_site > 0);
  ReceivedPacket a;
  ASSERT_TRUE(Ask(admin, 215, 0, RelateRec(0, 10001, site, 100, 1, day_, 0, day_ + kHour), &a));
  ASSERT_TRUE(db_.Exec("insert into checkin_ev (userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) values (10004," +
                       std::to_string(site) + ",1,1,5,6)"));
  std::vector<std::pair<double, double>> many;
  for (int i = 0; i < 10001; ++i) many.emplace_back(kLyonLat + i * 1e-5, kLyonLng + (i % 2) * 1e-3);
  const std::string at_site = " and cpid=" + std::to_string(site);

  const RequestCase cases[] = {
      {"an area of one point", &admin, 209, 0, AreaSiteRec(folder, "dot", AreaBytes({{kLyonLat, kLyonLng}})), "0", 0,
       "select count(*) from checkin_point,checkin_pt_area where name='dot' and checkin_pt_area.id=checkin_point.id"},
      {"an area of 10001 points", &admin, 209, 0, AreaSiteRec(folder, "maze", AreaBytes(many)), "0", 0,
       "select count(*) from checkin_point where name='maze'"},
      {"area bytes that do not decode", &admin, 209, 0, AreaSiteRec(folder, "junk", {1, 2, 3, 4, 5}), "0", 0,
       "select count(*) from checkin_point,checkin_pt_area where name='junk' and dlen=5 and "
       "checkin_pt_area.id=checkin_point.id"},
      {"a daily window past midnight", &admin, 215, 0, RelateRec(0, 10002, site, 100, 1, day_ + 22 * kHour, 0, day_ + 2 * kHour),
       "0", 0, "select count(*) from checkin_relate where userid=10002 and tmend<tmday"},
      {"a window past midnight reset", &admin, 305, 0, RelateRec(0, 10003, site, 100, 1, day_ + 22 * kHour, 0, day_ + 2 * kHour),
       "0", 0, "select count(*) from checkin_relate where userid=10003 and tmend<tmday"},
      {"an area administrator's site in another's folder", &area2, 209, 0, PointRec(0, folder, 0, 1, 1, 1, "mine"), "0", 0,
       "select count(*) from checkin_point where name='mine' and adminid=9002"},
      {"a site at latitude 91", &admin, 209, 0, PointRec(0, folder, 0, 1, kLyonLng, 91, "north"), "0", 0,
       "select count(*) from checkin_point where name='north' and lat=91"},
      {"a site at longitude 200", &admin, 209, 0, PointRec(0, folder, 0, 1, 200, kLyonLat, "east"), "0", 0,
       "select count(*) from checkin_point where name='east' and lng=200"},
      {"an entry of type -1", &admin, 209, 0, PointRec(0, folder, 0, -1, kLyonLng, kLyonLat, "minus"), "0", 0,
       "select count(*) from checkin_point where name='minus' and type=-1"},
      {"its user related to another's site", &area2, 215, 0, RelateRec(0, 10004, site, 100, 1, day_, 0, day_ + 1), "0", 0,
       "select count(*) from checkin_relate where userid=10004" + at_site},
      {"its users' relations at another's site reset", &area2, 305, 1, RelateRec(0, 10004, site, 50, 1, day_, 0, day_ + 1),
       "0", 0, "select count(*) from checkin_relate where userid=10004 and dist=50" + at_site +
                " and (select count(*) from checkin_relate where userid=10001" + at_site + ")=1"},
      {"its users' visits at another's site", &area2, 219, 0, EventReq(0, site, 0, 0, day_ + kDay), "1", 0,
       "select 1"},
      {"the area of another's site", &area2, 299, 0, TestI64s({area_site}), "0", 0,
       "select count(*) from checkin_pt_area where id=" + std::to_string(area_site)},
  };
  for (const RequestCase& c : cases) {
    EXPECT_EQ(Outcome(*c.who, c.cmd, c.value, c.body), c.want) << c.what;
    EXPECT_EQ(db_.Int(c.stored), 1) << c.what;
  }
  // The area read back is the one stored.
  ASSERT_TRUE(Ask(area2, 299, 0, TestI64s({area_site}), &a));
  EXPECT_EQ(a.body, AreaBytes({{45, 4}, {46, 4}, {46, 5}}));
}

// A track's points are taken each on its own: those on the earth are
// stored and judged, one that is no place on earth is passed over, and the
// track is answered as taken.
TEST_F(CheckinDbTest, ATrackKeepsItsPointsOnTheEarth) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  ParisSite paris;
  ASSERT_NO_FATAL_FAILURE(RelateAliceToParis(admin, &paris));
  struct Case {
    const char* what;
    double lat, lng;
  } cases[] = {{"latitude 200", 200, kParisLng}, {"latitude 91", 91, kParisLng}, {"longitude -181", kParisLat, -181}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_.Exec("delete from user_sta"));
    ASSERT_TRUE(db_.Exec("delete from checkin_ev"));
    const uint32_t t1 = day_ + 10 * kHour, t2 = t1 + 60, t3 = t1 + 120;
    auto at = [](double lat, double lng, uint32_t t) { return ObjPoint{lat, lng, static_cast<int32_t>(t), 0, {}}; };
    ReceivedPacket a;
    ASSERT_TRUE(Ask(alice, 727, 0,
                    TrackBytes({at(kParisLat, kParisLng, t1), at(c.lat, c.lng, t2), at(kParisLat, kParisLng, t3)}), &a));
    EXPECT_EQ(a.cmd, 728);
    EXPECT_EQ(a.value, 1u);
    EXPECT_EQ(db_.Rows("select lltime from user_sta where id=10001 order by lltime"),
              std::to_string(t1) + "\n" + std::to_string(t3) + "\n");
    // The two points at the site make one visit.
    EXPECT_EQ(db_.Rows("select concat_ws('|',cpid,tmcheckin,tmcheckout) from checkin_ev"),
              std::to_string(paris.site) + "|" + std::to_string(t1) + "|" + std::to_string(t3) + "\n");
  }
}

// A long track is stored whole, point by point in time order.
TEST_F(CheckinDbTest, ALongTrackIsStoredWhole) {
  PacketClient alice;
  ASSERT_TRUE(LoginCrew({.alice = &alice}));
  constexpr uint32_t kPoints = 100001;
  std::vector<ObjPoint> points;
  points.reserve(kPoints);
  for (uint32_t i = 0; i < kPoints; ++i) {
    points.push_back(ObjPoint{kLyonLat + i * 1e-6, kLyonLng, static_cast<int32_t>(day_ + i), 0, {}});
  }
  ReceivedPacket a;
  ASSERT_TRUE(Ask(alice, 727, 0, TrackBytes(points), &a));
  EXPECT_EQ(a.cmd, 728);
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(db_.Rows("select concat_ws('|',count(*),min(lltime),max(lltime),count(distinct lltime)) from user_sta "
                     "where id=10001"),
            std::to_string(kPoints) + "|" + std::to_string(day_) + "|" + std::to_string(day_ + kPoints - 1) + "|" +
                std::to_string(kPoints) + "\n");
}

// A live position that is no place on earth is answered as taken, judged
// (outside every site) and pushed, but never stored.
TEST_F(CheckinDbTest, APositionOffTheEarthIsJudgedAndPushedButNotStored) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  ParisSite paris;
  ASSERT_NO_FATAL_FAILURE(RelateAliceToParis(admin, &paris));
  ReceivedPacket a;
  ASSERT_TRUE(Ask(admin, 141, 0, StaSet(10001, 1, 1, 30), &a));
  PushesBefore(admin, 725);
  std::vector<uint8_t> off = Sta(200, kParisLng, day_ + 10 * kHour);
  off[29] = 9;  // a status byte the judging overwrites
  EXPECT_EQ(Outcome(alice, 725, 1, off, 726), "1");
  ASSERT_TRUE(ReadUntil(admin, 725, &a));
  ASSERT_EQ(a.body.size(), 56u);
  EXPECT_EQ(LoadI64(a.body.data()), 10001);
  EXPECT_EQ(LoadF64(a.body.data() + 16), 200.0);
  EXPECT_EQ(a.body[16 + 29], 1) << "judged: outside its site within the window";
  EXPECT_EQ(db_.Int("select count(*) from user_sta where id=10001"), 0);
}

}  // namespace

namespace {

TEST_F(CheckinDbTest, ShownSitesResetAndDeepDelete) {
  PacketClient admin, area2;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  ASSERT_TRUE(LoginArea2(area2));
  ReceivedPacket a;
  const int64_t top = MakePoint(admin, PointRec(0, 0, 0, 0, 0, 0, "top", 0));
  const int64_t inner = MakePoint(admin, PointRec(0, top, 0, 0, 0, 0, "inner", 0));
  const std::vector<uint8_t> area = AreaBytes({{kLyonLat, kLyonLng}, {kLyonLat + 0.01, kLyonLng},
                                               {kLyonLat + 0.01, kLyonLng + 0.01}});
  const int64_t square = MakePoint(admin, AreaSiteRec(inner, "deep area", area));
  const int64_t circle = MakePoint(admin, PointRec(0, top, 0, 1, kParisLng, kParisLat, "circle"));
  const int64_t hidden = MakePoint(admin, PointRec(0, top, 0, 1, kParisLng, kParisLat, "hidden", 0));
  const int64_t other_folder = MakePoint(area2, PointRec(0, 0, 0, 0, 0, 0, "theirs", 0));
  const int64_t other = MakePoint(area2, PointRec(0, other_folder, 0, 1, kLyonLng, kLyonLat, "their site"));
  ASSERT_TRUE(square > 0 && circle > 0 && hidden > 0 && other > 0);
  EXPECT_EQ(engine_.CheckinAreaTable.count(), 1);

  // The shown sites; an area's record points at its block in the same body.
  ASSERT_TRUE(Ask(admin, 301, 0, {}, &a));
  ASSERT_EQ(a.value, 3u);
  bool found_block = false;
  for (uint32_t i = 0; i < a.value; ++i) {
    const uint8_t* rec = a.body.data() + i * kCheckinPointRecSize;
    if (LoadI64(rec) != square) continue;
    const int64_t at = LoadI64(rec + 8);
    ASSERT_GE(at, 3 * static_cast<int64_t>(kCheckinPointRecSize));
    ASSERT_LE(at + 32 + static_cast<int64_t>(area.size()), static_cast<int64_t>(a.body.size()));
    EXPECT_EQ(LoadI64(a.body.data() + at), square);
    EXPECT_EQ(LoadI32(a.body.data() + at + 8), static_cast<int32_t>(area.size()));
    EXPECT_TRUE(std::equal(area.begin(), area.end(), a.body.begin() + at + 32));
    found_block = true;
  }
  EXPECT_TRUE(found_block);
  ASSERT_TRUE(Ask(area2, 301, 0, {}, &a));
  ASSERT_EQ(a.value, 1u);
  EXPECT_EQ(LoadI64(a.body.data()), other);

  // A reset in mode 1 leaves a user the last of its records.
  std::vector<uint8_t> reset = RelateRec(0, 10001, circle, 100, 1, day_, 0, day_ + kHour);
  const std::vector<uint8_t> second = RelateRec(0, 10001, square, 0, 5, day_, 0, day_ + kHour);
  reset.insert(reset.end(), second.begin(), second.end());
  ASSERT_TRUE(Ask(admin, 305, 1, reset, &a));
  EXPECT_EQ(a.value, 0u);
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,cpid,loopflag) from checkin_relate"),
            "10001|" + std::to_string(square) + "|5\n");
  ASSERT_TRUE(Ask(admin, 213, 0, TestI64s({square, circle}), &a));
  ASSERT_EQ(a.value, 1u);
  EXPECT_EQ(a.body[61], 1 << LocalWeekday(day_));  // a weekly relation without weekdays: its first day's

  // Deleting the top folder reaches the area two levels down.
  ASSERT_TRUE(Ask(admin, 211, 0, TestI64s({top}), &a));
  EXPECT_EQ(a.value, 0u);
  EXPECT_EQ(db_.Int("select count(*) from checkin_point"), 2);  // area2's folder and site
  EXPECT_EQ(db_.Int("select count(*) from checkin_pt_area"), 0);
  EXPECT_EQ(db_.Int("select count(*) from checkin_relate"), 0);
  EXPECT_EQ(engine_.CheckinAreaTable.count(), 0);
}

}  // namespace

namespace {

// Whose consoles see a live position follows the user's group as it is
// now: a user moved to another area's group, and then that group moved
// under the first area's group.
TEST_F(CheckinDbTest, LivePositionsReachTheConsolesOfTheUsersGroupAsItIsNow) {
  PacketClient admin, area1, area2, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .area = &area1, .alice = &alice}));
  ASSERT_TRUE(LoginArea2(area2));
  ReceivedPacket a;
  ASSERT_TRUE(Ask(admin, 141, 0, StaSet(10001, 1, 1, 30), &a));
  const uint32_t t0 = day_ + 10 * kHour;
  struct Step {
    const char* what;
    uint16_t cmd;
    std::vector<uint8_t> body;
    bool area1_sees;
    bool area2_sees;
  } steps[] = {
      {"alice in group 6", 0, {}, true, false},
      {"alice moved to group 7", 131, UserRec(10001, 7, "alice", ""), false, true},
      {"group 7 moved under group 6", 129, GroupRec(7, 6, "other"), true, true},
  };
  uint32_t t = t0;
  for (const Step& s : steps) {
    if (s.cmd != 0) {
      ASSERT_TRUE(Ask(admin, s.cmd, 0, s.body, &a)) << s.what;
      ASSERT_EQ(a.value, 1u) << s.what;
    }
    ASSERT_TRUE(Ask(alice, 725, 1, Sta(kParisLat, kParisLng, t += 60), &a)) << s.what;
    EXPECT_EQ(PushesBefore(area1, 725), s.area1_sees ? 1u : 0u) << s.what;
    EXPECT_EQ(PushesBefore(area2, 725), s.area2_sees ? 1u : 0u) << s.what;
  }
}

// A connection that logs in as another user judges the new user's
// positions by the new user's relations only, and coming back to the first
// user reads its relations afresh.
TEST_F(CheckinDbTest, ASecondLoginOnTheConnectionIsJudgedByItsOwnRelations) {
  PacketClient admin, client;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &client}));
  ReceivedPacket a;
  ParisSite paris;
  ASSERT_NO_FATAL_FAILURE(RelateAliceToParis(admin, &paris));
  const uint32_t t1 = day_ + 10 * kHour;
  auto login_again = [&](const std::string& name, const std::string& password, int64_t id) {
    ReceivedPacket answer;
    return client.Send(701, 0, LoginBody(client, '6', name, password, id, 300)) &&
           ReadUntil(client, 702, &answer) && answer.value == 1;
  };
  const std::string alice_visit = "10001|" + std::to_string(t1) + "|" + std::to_string(t1) + "\n";
  const char* kEvents = "select concat_ws('|',userid,tmcheckin,tmcheckout) from checkin_ev order by idev";

  ASSERT_TRUE(Ask(client, 725, 1, Sta(kParisLat, kParisLng, t1), &a));
  EXPECT_EQ(db_.Rows(kEvents), alice_visit);

  ASSERT_TRUE(login_again("bob", "PB", 10002));
  ASSERT_TRUE(Ask(client, 725, 1, Sta(kParisLat, kParisLng, t1 + 60), &a));
  EXPECT_EQ(db_.Rows(kEvents), alice_visit) << "bob has no relation";

  // Alice's relation goes while the connection is bob's.
  ASSERT_TRUE(Ask(admin, 217, 0, I32Body(paris.key), &a));
  EXPECT_EQ(a.value, 0u);
  ASSERT_TRUE(login_again("alice", "PA", 10001));
  ASSERT_TRUE(Ask(client, 725, 1, Sta(kParisLat, kParisLng, t1 + 120), &a));
  EXPECT_EQ(db_.Rows(kEvents), alice_visit) << "alice's relation is gone";
}

// A relation that changes while a position of its user is being judged
// holds from the user's next position on.
TEST_F(CheckinDbTest, ARelationChangedDuringAReportHoldsForTheNextOne) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  ReceivedPacket a;
  ParisSite paris;
  ASSERT_NO_FATAL_FAILURE(RelateAliceToParis(admin, &paris));
  const uint32_t t1 = day_ + 10 * kHour;
  {
    // The report stops at its first look at the visits, its relations read.
    TableWriteLock lock(db_, "checkin_ev");
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(alice.Send(725, 1, Sta(kParisLat, kParisLng, t1)));
    const uint64_t end = MonotonicMs() + 60000;
    while (db_.WaitingForLock("select idev,evtype from checkin_ev") == 0 && MonotonicMs() < end) SleepMs(10);
    ASSERT_NE(db_.WaitingForLock("select idev,evtype from checkin_ev"), 0);
    ASSERT_TRUE(Ask(admin, 217, 0, I32Body(paris.key), &a));
    EXPECT_EQ(a.value, 0u);
  }
  ASSERT_TRUE(ReadUntil(alice, 726, &a));
  ASSERT_TRUE(WithSession(10001, [](DsConnect& s) { EXPECT_EQ(s.m_nCheckinRelateCount, -1); }));
  // Judged by the relation it was read with, the first position made a
  // visit; the next one is judged without it.
  ASSERT_TRUE(Ask(alice, 725, 1, Sta(kParisLat, kParisLng, t1 + 60), &a));
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,tmcheckin,tmcheckout) from checkin_ev"),
            "10001|" + std::to_string(t1) + "|" + std::to_string(t1) + "\n");
}

// An area administrator deleting a folder removes its own entries below it
// and leaves another administrator's, with their relations and visits, in
// the folder that holds them.
TEST_F(CheckinDbTest, DeletingAFolderLeavesOtherAdministratorsEntries) {
  PacketClient admin, area2;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  ASSERT_TRUE(LoginArea2(area2));
  ReceivedPacket a;
  const int64_t folder = MakePoint(area2, PointRec(0, 0, 0, 0, 0, 0, "area2 folder"));
  const int64_t inner = MakePoint(area2, PointRec(0, folder, 0, 0, 0, 0, "area2 inner"));
  const int64_t own = MakePoint(area2, PointRec(0, inner, 0, 1, kLyonLng, kLyonLat, "area2 site"));
  const int64_t empty = MakePoint(area2, PointRec(0, folder, 0, 0, 0, 0, "area2 empty"));
  // The system administrator places area1's site in area2's inner folder.
  const int64_t theirs = MakePoint(admin, PointRec(0, inner, 9001, 1, kParisLng, kParisLat, "area1 site"));
  ASSERT_TRUE(folder > 0 && inner > 0 && own > 0 && empty > 0 && theirs > 0);
  ASSERT_EQ(db_.Int("select adminid from checkin_point where id=" + std::to_string(theirs)), 9001);
  ASSERT_TRUE(Ask(admin, 215, 0, RelateRec(0, 10001, theirs, 200, 1, day_, 0, day_ + kDay - 1), &a));
  ASSERT_TRUE(Ask(admin, 215, 0, RelateRec(0, 10004, own, 200, 1, day_, 0, day_ + kDay - 1), &a));
  ASSERT_TRUE(db_.Exec("insert into checkin_ev (userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) values (10001," +
                       std::to_string(theirs) + ",1,1,5,6),(10004," + std::to_string(own) + ",2,1,5,6)"));

  ASSERT_TRUE(Ask(area2, 211, 0, TestI64s({folder}), &a));
  EXPECT_EQ(static_cast<int32_t>(a.value), -1) << "not everything below the folder went";
  // area1's site stays where it was, in the folders that lead to it.
  std::vector<int64_t> left = {folder, inner, theirs};
  std::sort(left.begin(), left.end());
  std::string left_rows;
  for (int64_t id : left) left_rows += std::to_string(id) + "\n";
  EXPECT_EQ(db_.Rows("select id from checkin_point order by id"), left_rows);
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,cpid) from checkin_relate"),
            "10001|" + std::to_string(theirs) + "\n");
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,cpid) from checkin_ev"), "10001|" + std::to_string(theirs) + "\n");

  // The system administrator's delete still takes everything below.
  ASSERT_TRUE(Ask(admin, 211, 0, TestI64s({folder}), &a));
  EXPECT_EQ(a.value, 0u);
  ExpectNoCheckinEntries();
}

}  // namespace
