// GPS devices end to end: a real engine with its database workers and its
// links, a test GPS device server on loopback, administrators and users on
// the packet protocol. Device reports become positions, events, console
// pushes, shared positions and SOS messages; device commands, binding
// requests and device lists go to the device server and their answers come
// back to the session that asked only; bindings written here and device
// events read and deleted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "foundation/codec/bytes.h"
#include "mapservice/links/link_services.h"
#include "server/engine/connection_type.h"
#include "platform/threads/thread.h"
#include "server/session/ds_connect.h"
#include "tests/support/database/qun_fixture.h"
#include "tests/support/peers/link_test_peer.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr int64_t kAccount = 4242;
// Test clients' sockets stay above the server's, so that the server's
// numbers are reused by its own later sessions.
constexpr int kClientFdFloor = 700;
constexpr char kPassword[] = "gps-account-pwd";

std::vector<uint8_t> BindRec(int64_t device, int64_t user, const std::string& name, int32_t share) {
  std::vector<uint8_t> rec(112, 0);
  StoreI64(rec.data(), device);
  StoreI64(rec.data() + 8, user);
  memcpy(rec.data() + 20, name.data(), std::min<size_t>(name.size(), 19));
  StoreI32(rec.data() + 92, share);
  return rec;
}

std::vector<uint8_t> Report(int64_t device, double lat, double lng, uint32_t time, uint8_t event) {
  std::vector<uint8_t> r(64, 0);
  StoreI64(r.data(), device);
  StoreF64(r.data() + 8, lat);
  StoreF64(r.data() + 16, lng);
  StoreI32(r.data() + 24, 12);  // altitude
  StoreI32(r.data() + 28, 30);  // speed
  StoreU32(r.data() + 36, time);
  r[40] = event;
  return r;
}

class GpsDevicesTest : public QunFixture {
 protected:
  DsUpperServices& Upper() override { return links_; }

  void SetUp() override {
    peer_.SetHandler([](LinkTestPeer& p, const PeerPacket& packet) {
      AnswerGpsLogin(p, packet, kAccount, kPassword, 1);
    });
    // Idle workers wait an hour here: every packet must wake one.
    SetDbIdleWaitMs(3600 * 1000);
    QunFixture::SetUp();
    if (HasFatalFailure()) return;
    links_.gps_link().StartGpsLink(kAccount, kPassword, "127.0.0.1", peer_.port());
    ASSERT_TRUE(WaitFor([&] { return links_.gps_link().state() == 2; }, 10000));
  }
  void TearDown() override {
    links_.gps_link().StopGpsLink();
    QunFixture::TearDown();
    SetDbIdleWaitMs(kDbIdleWaitMs);
  }

  // The n-th packet cmd the device server received (1 = the first).
  PeerPacket PeerGot(uint16_t cmd, int n = 1) {
    EXPECT_TRUE(WaitFor([&] { return peer_.CountOf(cmd) >= n; }, 10000)) << cmd;
    int seen = 0;
    for (const PeerPacket& p : peer_.Received()) {
      if (p.cmd == cmd && ++seen == n) return p;
    }
    return {};
  }
  // The socket number of the system administrator's session (-1 without one).
  int AdminSocket() {
    int fd = -1;
    engine_.ForEachSession([&](DsConnect& s) {
      if (s.ConnectionType == kConnAdmin) fd = s.m_hSocket;
    });
    return fd;
  }

  // The system administrator logged in on a new connection that has socket
  // fd, once the session that had it has gone (a new connection takes the
  // lowest free number, so a few tries find it); null when none did.
  std::unique_ptr<PacketClient> AdminOnSocket(int fd) {
    // A session leaves the table just before its socket is closed: wait for
    // the close too (a number taken again at once is left to the tries).
    const auto gone = [&] {
      const bool none = WaitFor([&] { return AdminSocket() == -1; }, 10000);
      WaitFor([&] { return fcntl(fd, F_GETFD) < 0; }, 1000);
      return none;
    };
    std::unique_ptr<PacketClient> c;
    if (!gone()) return nullptr;
    for (int i = 0; i < 20 && AdminSocket() != fd; ++i) {
      c.reset();
      if (!gone()) return nullptr;
      // The server's accept takes the lowest free number: hold every free
      // number below fd (a worker may have closed one) while the login lands.
      std::vector<int> holes;
      for (int h = open("/dev/null", O_RDONLY | O_CLOEXEC); h >= 0; h = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        if (h >= fd) {
          close(h);
          break;
        }
        holes.push_back(h);
      }
      c = std::make_unique<PacketClient>();
      c->min_fd = kClientFdFloor;
      const bool in = LoginSystemAdmin(*c);
      for (int h : holes) close(h);
      if (!in) return nullptr;
    }
    return AdminSocket() == fd ? std::move(c) : nullptr;
  }
  // True once an answer cmd for socket fd was dropped as its session had gone.
  bool AwaitGone(uint16_t cmd, int fd) {
    const std::string line = std::to_string(cmd) + " for a session that has gone,fd=" + std::to_string(fd) + "\n";
    return WaitFor([&] { return ReadFileText(temp_.File("debug.txt")).find(line) != std::string::npos; }, 10000);
  }

  DmLinkServices links_{engine_, users_};
  LinkTestPeer peer_;
};

TEST_F(GpsDevicesTest, ReportsAreStoredPushedSharedAndAnswered) {
  PacketClient admin, alice, bob;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob}));
  const int64_t qid = CreateWith(admin, "trip", {10001, 10002});
  ASSERT_NE(qid, 0);
  ASSERT_TRUE(db_.Exec("insert into user_sta_set values (10001,1,60,30,1,5,0,0,0,0,0,0,0,0,0)"));
  // Bound here directly: a binding's own event would take this second's
  // event key of the device.
  ASSERT_TRUE(db_.Exec("insert into user_dev_bind values (86001,10001,'tracker',1,"+ std::to_string(qid) + ")"));
  ReceivedPacket a;

  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  ASSERT_TRUE(peer_.Send(499, 0, Report(86001, 31.25, 121.5, now - 20, 0)));
  EXPECT_EQ(PeerGot(500).value, 1u);
  EXPECT_EQ(db_.Rows("select concat_ws('|',lltime,lng,lat,speed) from user_sta where id=10001"),
            std::to_string(now - 20) + "|121.5|31.25|30\n");
  // The consoles see the live position (StaShow is set for alice).
  ASSERT_TRUE(admin.ReadUntil(725, &a));
  ASSERT_EQ(a.body.size(), 56u);
  EXPECT_EQ(LoadI64(a.body.data()), 10001);
  EXPECT_EQ(LoadI32(a.body.data() + 8), 5);
  EXPECT_EQ(LoadF64(a.body.data() + 16), 31.25);
  EXPECT_EQ(LoadU32(a.body.data() + 40), now - 20);
  // The group sees alice's last position.
  EXPECT_EQ(db_.Text("select concat_ws('|',lastlltime,lastlat,lastlng) from user_qun_member where qid=" +
                     std::to_string(qid) + " and uid=10001"),
            std::to_string(now - 20) + "|31.25|121.5");

  // An SOS becomes an event and a message to the shared group.
  ASSERT_TRUE(peer_.Send(499, 0, Report(86001, 31.5, 121.75, now - 10, 15)));
  EXPECT_EQ(PeerGot(500, 2).value, 1u);
  EXPECT_EQ(db_.Int("select count(*) from user_gps_event where userid=10001 and macid=86001 and event=15"), 1);
  const std::string sos = db_.Text("select msg from msgnew_1 where ownerid=" + std::to_string(qid) +
                                   " and senderid=1000");
  EXPECT_NE(sos.find("SOS: 10001(alice) <o t='27' s='121.750000,31.500000' s2='"), std::string::npos) << sos;
  EXPECT_NE(sos.find("/mapsign?lat=31.500000&lng=121.750000&r=1&name="), std::string::npos) << sos;

  // An older position is kept but pushes nothing; a report without a
  // position stores none.
  ASSERT_TRUE(peer_.Send(499, 0, Report(86001, 1, 2, now - 100, 0)));
  ASSERT_TRUE(peer_.Send(499, 0, Report(86001, 1, 2, 0, 0)));
  EXPECT_EQ(PeerGot(500, 4).value, 1u);
  EXPECT_EQ(db_.Int("select count(*) from user_sta where id=10001"), 3);

  // A device bound to nobody: answered 0, nothing stored.
  ASSERT_TRUE(peer_.Send(499, 0, Report(86999, 1, 2, now, 15)));
  EXPECT_EQ(PeerGot(500, 5).value, 0u);
  EXPECT_EQ(db_.Int("select count(*) from user_gps_event where macid=86999"), 0);
  EXPECT_EQ(db_.Int("select count(*) from user_sta where lltime=" + std::to_string(now)), 0);
  // Only one push reached the console: the older report pushed nothing.
  for (const ReceivedPacket& p : Collect(admin, 469, 0, {}, 725)) EXPECT_NE(LoadU32(p.body.data() + 40), now - 100);
}

// A device's report is judged for check-in as a client's position is: one
// that is no place on earth lies outside the site while its window is
// open, so the user has left it (status 1, event 32, the "left" alarm).
TEST_F(GpsDevicesTest, AReportOffTheEarthLeavesTheSiteWithinItsWindow) {
  engine_.m_Settings.Write([](SettingsValues& v) { v.gps_alarm_flag = 1; });
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  ASSERT_TRUE(db_.Exec("insert into checkin_point(id,pid,adminid,name,comment,type,lng,lat,showflag) "
                       "values (100001,100000,9999,'gate','',1,2.3522,48.8566,1)"));
  // Daily, its window open from an hour before the reports to an hour after.
  ASSERT_TRUE(db_.Exec("insert into checkin_relate(userid,cpid,dist,loopflag,tmday,tmdayend,tmstart,tmend) "
                       "values (10001,100001,200,1," + std::to_string(now - 3600) + ",0,0," +
                       std::to_string(now + 3600) + ")"));
  // Last status 2; positions not shown to the consoles.
  ASSERT_TRUE(db_.Exec("insert into user_sta_set values (10001,1,60,30,0,5,0,0,0,0,2,0,0,0,0)"));
  ASSERT_TRUE(db_.Exec("insert into user_dev_bind values (86001,10001,'tracker',1,0)"));
  struct Case {
    const char* what;
    double lat, lng;
    uint32_t time;
    int status, event, alarm;
  } cases[] = {
      {"at the gate", 48.8566, 2.3522, now - 20, 0, 30, 1},
      {"at latitude 200", 200, 2.3522, now - 10, 1, 32, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An event row is keyed by user, device and the second it is written.
    if (n > 0) {
      const time_t second = time(nullptr);
      while (time(nullptr) == second) SleepMs(20);
    }
    ++n;
    ASSERT_TRUE(peer_.Send(499, 0, Report(86001, c.lat, c.lng, c.time, 0)));
    EXPECT_EQ(PeerGot(500, n).value, 1u);
    EXPECT_EQ(db_.Int("select llstatus from user_sta_set where id=10001"), c.status);
    EXPECT_EQ(db_.Rows("select event from user_gps_event where userid=10001 and lltime=" + std::to_string(c.time)),
              std::to_string(c.event) + "\n");
    const PeerPacket alarm = PeerGot(300, n);
    ASSERT_GE(alarm.body.size(), 32u);
    EXPECT_EQ(LoadI64(alarm.body.data()), 86001);
    EXPECT_EQ(LoadI32(alarm.body.data() + 8), c.alarm);
    EXPECT_EQ(std::string(alarm.body.begin() + 32, alarm.body.end()), "gate");
  }
}

// A burst of reports larger than the wake-ups the workers keep: every report
// is dealt, none left for an idle worker's wait to run out (an hour here).
TEST_F(GpsDevicesTest, ABurstOfReportsIsDealtAtOnce) {
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  constexpr int kReports = 1000;
  for (int i = 0; i < kReports; ++i) ASSERT_TRUE(peer_.Send(499, 0, Report(86999, 1, 2, now - i, 0)));
  EXPECT_TRUE(WaitFor([&] { return peer_.CountOf(500) >= kReports; }, 60000)) << peer_.CountOf(500);
}

TEST_F(GpsDevicesTest, ADeviceCommandAnswerReachesOnlyTheSessionThatAsked) {
  PacketClient first;
  first.min_fd = kClientFdFloor;
  ASSERT_TRUE(LoginSystemAdmin(first));
  std::vector<uint8_t> command(296, 'c');
  ASSERT_TRUE(first.Send(505, 0, command));
  PeerPacket sent = PeerGot(505);
  EXPECT_EQ(sent.value, 1u);
  ASSERT_EQ(sent.body.size(), 296u);
  const int fd = LoadI32(sent.body.data() + 280);
  EXPECT_GT(fd, 0);
  // The answer comes back to the asking session as it came.
  sent.body[0] = 'a';
  ASSERT_TRUE(peer_.Send(506, 0, sent.body));
  ReceivedPacket answer;
  ASSERT_TRUE(first.ReadUntil(506, &answer));
  EXPECT_EQ(answer.body, sent.body);

  // Asked again, then gone before the answer; a newer session takes the
  // same socket number.
  ASSERT_TRUE(first.Send(505, 0, command));
  const PeerPacket stale = PeerGot(505, 2);
  ASSERT_EQ(LoadI32(stale.body.data() + 280), fd);
  first.Close();
  std::unique_ptr<PacketClient> attempt = AdminOnSocket(fd);
  ASSERT_NE(attempt, nullptr) << "the socket number was not reused";
  PacketClient& newer = *attempt;
  std::vector<uint8_t> old_answer = stale.body;
  old_answer[0] = 'o';
  ASSERT_TRUE(peer_.Send(506, 0, old_answer));
  // The old answer goes nowhere: it was dealt before the newer session asked.
  ASSERT_TRUE(AwaitGone(506, fd));
  // The newer session's own command is answered; the old answer never arrives.
  std::vector<uint8_t> own(296, 'n');
  ASSERT_TRUE(newer.Send(505, 0, own));
  PeerPacket mine = PeerGot(505, 3);
  mine.body[0] = 'm';
  ASSERT_TRUE(peer_.Send(506, 0, mine.body));
  ASSERT_TRUE(newer.ReadUntil(506, &answer));
  EXPECT_EQ(answer.body[0], 'm');
  EXPECT_TRUE(Collect(newer, 469, 0, {}, 506).empty());
  // An answer nobody asked for goes nowhere either.
  ASSERT_TRUE(peer_.Send(506, 0, mine.body));
  EXPECT_TRUE(Collect(newer, 469, 0, {}, 506).empty());
}

// A session asks and leaves; a later one on the same socket number asks the
// same; the device server answers the later one first. Each answer reaches
// the session that asked it or nobody, and the binding the earlier session
// asked for is still stored when the device server allows it.
TEST_F(GpsDevicesTest, ALaterSessionOnTheSameSocketGetsItsOwnAnswers) {
  auto first = std::make_unique<PacketClient>();
  first->min_fd = kClientFdFloor;
  ASSERT_TRUE(LoginSystemAdmin(*first));
  const int fd = AdminSocket();
  ASSERT_TRUE(first->Send(505, 0, std::vector<uint8_t>(296, 'A')));
  const PeerPacket command_a = PeerGot(505, 1);
  ASSERT_TRUE(first->Send(95, 0, BindRec(86007, 10002, "a-dev", 0)));
  const PeerPacket bind_a = PeerGot(511, 1);
  first.reset();
  std::unique_ptr<PacketClient> later = AdminOnSocket(fd);
  ASSERT_NE(later, nullptr) << "the socket number was not reused";
  ASSERT_TRUE(later->Send(505, 0, std::vector<uint8_t>(296, 'B')));
  const PeerPacket command_b = PeerGot(505, 2);
  std::vector<uint8_t> id(8);
  StoreI64(id.data(), 86007);
  ASSERT_TRUE(later->Send(57, 0, id));
  const PeerPacket bind_b = PeerGot(511, 2);
  ASSERT_EQ(LoadI32(bind_b.body.data() + 96), fd);

  // The later session's answers come first and reach it.
  std::vector<uint8_t> reply = command_b.body;
  reply[0] = 'b';
  ASSERT_TRUE(peer_.Send(506, 0, reply));
  ReceivedPacket a;
  ASSERT_TRUE(later->ReadUntil(506, &a));
  EXPECT_EQ(a.body[0], 'b');
  reply = bind_b.body;
  memcpy(reply.data() + 20, "from-b", 7);
  ASSERT_TRUE(peer_.Send(512, 1, reply));
  ASSERT_TRUE(later->ReadUntil(58, &a));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.body.data() + 20)), "from-b");

  // The earlier session's answers reach nobody; its binding is stored as asked.
  reply = command_a.body;
  reply[0] = 'a';
  ASSERT_TRUE(peer_.Send(506, 0, reply));
  reply = bind_a.body;
  memcpy(reply.data() + 20, "from-a", 7);
  ASSERT_TRUE(peer_.Send(512, 1, reply));
  ASSERT_TRUE(AwaitGone(506, fd));
  ASSERT_TRUE(AwaitGone(96, fd));
  EXPECT_TRUE(Collect(*later, 469, 0, {}, 506).empty());
  EXPECT_TRUE(Collect(*later, 469, 0, {}, 58).empty());
  EXPECT_EQ(db_.Rows("select concat_ws('|',devid,uid,devname) from user_dev_bind"), "86007|10002|a-dev\n");
}

TEST_F(GpsDevicesTest, BindingsAndListsAskedOfTheDeviceServer) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const int fd = AdminSocket();

  // 95: the device server allows it; what is stored is what was asked,
  // whatever the answer's record says.
  ASSERT_TRUE(admin.Send(95, 0, BindRec(86003, 10002, "bobtrack", 0)));
  PeerPacket ask = PeerGot(511);
  ASSERT_EQ(ask.body.size(), 112u);
  EXPECT_EQ(LoadI64(ask.body.data()), 86003);
  EXPECT_EQ(LoadI32(ask.body.data() + 96), fd);
  EXPECT_EQ(LoadI32(ask.body.data() + 100), 0);
  std::vector<uint8_t> reply = ask.body;
  StoreI64(reply.data() + 8, 10003);  // the peer names another user
  ASSERT_TRUE(peer_.Send(512, 1, reply));
  ReceivedPacket a;
  ASSERT_TRUE(admin.ReadUntil(96, &a));
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(db_.Rows("select concat_ws('|',devid,uid,devname) from user_dev_bind"), "86003|10002|bobtrack\n");
  EXPECT_EQ(db_.Int("select count(*) from user_gps_event where userid=10002 and macid=86003 and event=33"), 1);
  // A binding answer nobody asked for stores nothing.
  ASSERT_TRUE(peer_.Send(512, 1, BindRec(86004, 10001, "forged", 0)));
  // Bound already: refused at once.
  ASSERT_TRUE(Ask(admin, 95, 0, BindRec(86003, 10001, "again", 0), &a));
  EXPECT_EQ(a.value, static_cast<uint32_t>(-1));
  EXPECT_EQ(peer_.CountOf(511), 1);
  EXPECT_EQ(db_.Int("select count(*) from user_dev_bind"), 1);

  // 57: the stored binding goes to the device server as a query; its
  // answer comes back as 58 and changes nothing.
  std::vector<uint8_t> id(8);
  StoreI64(id.data(), 86003);
  ASSERT_TRUE(admin.Send(57, 0, id));
  ask = PeerGot(511, 2);
  EXPECT_EQ(LoadI64(ask.body.data() + 8), 10002);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ask.body.data() + 20)), "bobtrack");
  EXPECT_EQ(LoadI32(ask.body.data() + 100), 1);
  ASSERT_TRUE(peer_.Send(512, 1, ask.body));
  ASSERT_TRUE(admin.ReadUntil(58, &a));
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(db_.Int("select count(*) from user_dev_bind"), 1);

  // 251: the device server's list with the bindings of this server merged
  // in, those it did not list appended.
  ASSERT_TRUE(admin.Send(251, 0, {}));
  const PeerPacket list = PeerGot(513);
  EXPECT_EQ(static_cast<int>(list.value), fd);
  std::vector<uint8_t> listed = BindRec(86005, 0, "spare", 0);
  ASSERT_TRUE(peer_.Send(514, list.value, listed));
  ASSERT_TRUE(admin.ReadUntil(252, &a));
  ASSERT_EQ(a.value, 2u);
  ASSERT_EQ(a.body.size(), 224u);
  EXPECT_EQ(LoadI64(a.body.data()), 86005);
  EXPECT_EQ(LoadI64(a.body.data() + 112), 86003);
  EXPECT_EQ(LoadI64(a.body.data() + 120), 10002);
}

// An area administrator over group 6 (with the binding right) binds, asks
// about and lists only the devices of its users and those bound to nobody;
// carol is moved outside to group 7.
TEST_F(GpsDevicesTest, AnAreaAdministratorTouchesOnlyItsUsersDevices) {
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,5,'other',0,0)"));
  ASSERT_TRUE(db_.Exec("update user set groupid=7 where id=10003"));
  ASSERT_TRUE(db_.Exec("update area_admin set rightb=15 where id=9001"));
  ASSERT_TRUE(db_.Exec("insert into user_dev_bind values (86021,10003,'carols',1,0),(86022,10002,'bobs',1,0)"));
  PacketClient area;
  ASSERT_TRUE(LoginCrew({.area = &area}));
  ReceivedPacket a;

  // Refused at once, nothing asked of the device server: a binding for a
  // user outside, an administrator or nobody, and the binding of a device
  // whose user is outside.
  for (int64_t user : {int64_t{10003}, int64_t{9999}, int64_t{9001}, int64_t{0}}) {
    SCOPED_TRACE(user);
    ASSERT_TRUE(Ask(area, 95, 0, BindRec(86023, user, "taken", 0), &a));
    EXPECT_EQ(static_cast<int32_t>(a.value), -1);
  }
  std::vector<uint8_t> id(8);
  StoreI64(id.data(), 86021);
  ASSERT_TRUE(Ask(area, 57, 0, id, &a));
  EXPECT_EQ(static_cast<int32_t>(a.value), -1);
  ASSERT_EQ(a.body.size(), 112u);
  EXPECT_EQ(LoadI64(a.body.data()), 86021);
  EXPECT_EQ(LoadI64(a.body.data() + 8), 0);  // carol is not named
  EXPECT_EQ(peer_.CountOf(511), 0);

  // Its own user's device is asked about, and a binding for its user is
  // asked of the device server.
  StoreI64(id.data(), 86022);
  ASSERT_TRUE(area.Send(57, 0, id));
  EXPECT_EQ(LoadI64(PeerGot(511).body.data() + 8), 10002);
  ASSERT_TRUE(area.Send(95, 0, BindRec(86023, 10001, "alices", 0)));
  const PeerPacket ask = PeerGot(511, 2);
  EXPECT_EQ(LoadI64(ask.body.data()), 86023);
  ASSERT_TRUE(peer_.Send(512, 1, ask.body));
  ASSERT_TRUE(area.ReadUntil(96, &a));
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(db_.Int("select uid from user_dev_bind where devid=86023"), 10001);
  EXPECT_EQ(db_.Int("select count(*) from user_dev_bind where uid=10003"), 1);

  // The list: a spare device, one the device server names carol for, and
  // the bindings here; carol's devices are left out.
  ASSERT_TRUE(area.Send(251, 0, {}));
  const PeerPacket list = PeerGot(513);
  std::vector<uint8_t> listed = BindRec(86024, 0, "spare", 0);
  const std::vector<uint8_t> carols = BindRec(86025, 10003, "hers", 0);
  listed.insert(listed.end(), carols.begin(), carols.end());
  ASSERT_TRUE(peer_.Send(514, list.value, listed));
  ASSERT_TRUE(area.ReadUntil(252, &a));
  ASSERT_EQ(a.value, 3u);
  ASSERT_EQ(a.body.size(), 3 * 112u);
  std::vector<int64_t> devices;
  for (size_t at = 0; at < a.body.size(); at += 112) devices.push_back(LoadI64(a.body.data() + at));
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (std::vector<int64_t>{86022, 86023, 86024}));

  // Acting for its user, it still reads no events of carol's.
  ASSERT_TRUE(db_.Exec("insert into user_gps_event values (10003,86021,1,15,1,0,0,0,0,0,''),"
                       "(10002,86022,1,15,1,0,0,0,0,0,'')"));
  std::vector<uint8_t> ask_as(4);
  StoreI32(ask_as.data(), 10002);
  ASSERT_TRUE(area.Send(149, 0, ask_as));
  struct Read {
    int64_t whose;
    size_t records;  // bob's, and alice's binding of 86023
  } reads[] = {{10003, 0}, {7, 0}, {0, 2}, {10002, 1}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.whose);
    std::vector<uint8_t> query(40, 0);
    StoreI64(query.data(), r.whose);
    ASSERT_TRUE(Ask(area, 621, 0, query, &a));
    EXPECT_EQ(a.body.size(), r.records * 200);
    for (size_t at = 0; at + 200 <= a.body.size(); at += 200) EXPECT_NE(LoadI64(a.body.data() + at), 10003);
  }
}

// A session ended while its device list is asked for (its area
// administrator logged in again elsewhere) is no system administrator when
// the list comes back: it hears nothing of it.
TEST_F(GpsDevicesTest, AnEndedAreaAdministratorSessionHearsNoDeviceList) {
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,5,'other',0,0)"));
  ASSERT_TRUE(db_.Exec("update user set groupid=7 where id=10003"));
  ASSERT_TRUE(db_.Exec("update area_admin set rightb=15 where id=9001"));
  PacketClient area, again;
  ASSERT_TRUE(LoginCrew({.area = &area}));
  ASSERT_TRUE(area.Send(251, 0, {}));
  const PeerPacket list = PeerGot(513);
  ASSERT_TRUE(LoginArea(again));
  ReceivedPacket a;
  ASSERT_TRUE(area.ReadUntil(704, &a));
  const std::vector<uint8_t> carols = BindRec(86025, 10003, "hers", 0);
  ASSERT_TRUE(peer_.Send(514, list.value, carols));
  // The ended session answers nothing, not even a keep-alive, to fence
  // with: time for the list to arrive, were it to come.
  bool listed = false;
  while (area.Read(&a, 2000)) listed = listed || a.cmd == 252;
  EXPECT_FALSE(listed);
}

TEST_F(GpsDevicesTest, BindingsWrittenHereAndDeviceEvents) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  // An event row is keyed by user, device and second: a case that writes
  // another event of a user and device waits for the next second.
  struct Case {
    int64_t device, user;
    const char* name;
    uint32_t answer;
    const char* rows;  // user_dev_bind afterwards
    bool next_second;
  } cases[] = {
      {86001, 10001, "a-dev", 1, "86001|10001|a-dev\n", false},
      {86002, 10001, "b-dev", 0, "86001|10001|a-dev\n", false},  // alice keeps one device
      {86001, 10002, "a-dev", 1, "86001|10002|a-dev\n", true},   // moved to bob
      {86001, 0, "", 2, "", true},                               // unbound
      {86006, 0, "spare", 1, "86006|0|spare\n", false},          // kept for user 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    if (c.next_second) {
      const time_t now = time(nullptr);
      while (time(nullptr) == now) SleepMs(20);
    }
    ReceivedPacket a;
    ASSERT_TRUE(Ask(admin, 257, 0, BindRec(c.device, c.user, c.name, 0), &a));
    EXPECT_EQ(a.value, c.answer);
    EXPECT_EQ(db_.Rows("select concat_ws('|',devid,uid,devname) from user_dev_bind order by devid"), c.rows);
  }
  // alice: bound (33), then lost it (34); bob: bound, then unbound; the
  // refused binding left no event.
  EXPECT_EQ(db_.Rows("select concat_ws('|',userid,event,info) from user_gps_event order by userid,event"),
            "10001|33|IMEI: 86001\n10001|34|IMEI: 86001\n10002|33|IMEI: 86001\n10002|34|IMEI: 86001\n");

  auto query = [](int64_t id, int64_t device, int32_t event) {
    std::vector<uint8_t> q(40, 0);
    StoreI64(q.data(), id);
    StoreI64(q.data() + 8, device);
    StoreI32(q.data() + 24, event);
    return q;
  };
  struct Read {
    int64_t id, device;
    int32_t event;
    size_t records;
  } reads[] = {{10001, 0, 0, 2}, {10002, 0, 34, 1}, {6, 0, 0, 4}, {5, 86001, 0, 4}, {10001, 86002, 0, 0}, {7, 0, 0, 0}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.id);
    ReceivedPacket a;
    ASSERT_TRUE(Ask(admin, 621, 0, query(r.id, r.device, r.event), &a));
    ASSERT_EQ(a.body.size(), r.records * 200);
    if (r.records > 0) {
      EXPECT_EQ(LoadI64(a.body.data() + 8), 86001);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.body.data() + 56)), "IMEI: 86001");
    }
  }

  // An area administrator reads only the events of its groups' users.
  ASSERT_TRUE(db_.Exec("insert into area_admin values (9002,'area2','AP2','','BgAAAA','','',15)"));
  ASSERT_TRUE(db_.Exec("insert into area_admin values (9003,'area3','AP3','','BwAAAA','','',15)"));
  PacketClient area;
  ReceivedPacket a;
  ASSERT_TRUE(Login(area, 188, '2', "area2", "AP2", 0, &a));
  ASSERT_EQ(a.value, 405u);
  PacketClient outside;
  ASSERT_TRUE(Login(outside, 188, '2', "area3", "AP3", 0, &a));
  struct Scoped {
    PacketClient* who;
    int64_t id;
    size_t records;
  } scoped[] = {{&area, 10001, 2}, {&area, 0, 4}, {&area, 6, 4},
                {&outside, 10001, 0}, {&outside, 0, 0}, {&outside, 6, 0}, {&outside, 7, 0}};
  for (const Scoped& r : scoped) {
    SCOPED_TRACE(r.id);
    ASSERT_TRUE(Ask(*r.who, 621, 0, query(r.id, 0, 0), &a));
    EXPECT_EQ(a.body.size(), r.records * 200);
  }

  // Only the system administrator deletes events.
  ASSERT_TRUE(Ask(area, 623, 0, query(10002, 0, 0), &a));
  EXPECT_EQ(db_.Int("select count(*) from user_gps_event"), 4);
  ASSERT_TRUE(Ask(admin, 623, 0, query(10002, 0, 0), &a));
  EXPECT_EQ(a.value, 0u);
  EXPECT_EQ(db_.Int("select count(*) from user_gps_event where userid=10002"), 0);
  EXPECT_EQ(db_.Int("select count(*) from user_gps_event"), 2);
}

}  // namespace
