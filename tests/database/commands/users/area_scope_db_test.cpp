// End to end: an area administrator limited to one group stays inside it in
// everything that reaches its session: acting as another user, what the
// consoles are told of users and groups, a change of its own record while it
// is logged in, and the GPS devices it binds and lists. Through the packet
// client, the engine and its database workers on the throwaway MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/commands/checkin/checkin.h"
#include "foundation/codec/bytes.h"
#include "server/admin/admin_rights.h"
#include "server/session/ds_connect.h"
#include "tests/support/clients/message_records.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/database/db_engine_fixture.h"

namespace {

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class AreaScopeDbTest : public DbEngineFixture {
 protected:
  // Group 7 "other" beside 6; alice (10001) and carol (10003) in 6, bob
  // (10002) in 7; area administrator 9001 "area1" (password "AP1") over 6.
  void SetUp() override {
    DbEngineFixture::SetUp();
    ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,5,'other',0,0)"));
    AddUser(10001, "alice", "PA", 0);
    AddUser(10003, "carol", "PC", 0);
    AddUser(10002, "bob", "PB", 0);
    ASSERT_TRUE(db_.Exec("update user set groupid=7 where id=10002"));
  }
  void AddAreaAdmin(int64_t rights, std::initializer_list<int32_t> groups = {6}) {
    ASSERT_TRUE(db_.Exec("insert into area_admin values (9001,'area1','AP1','','" + GroupListText(groups) +
                         "','',''," + std::to_string(rights) + ")"));
  }
  void LoginArea(PacketClient& c, const std::string& name = "area1", const std::string& password = "AP1") {
    ReceivedPacket answer;
    ASSERT_TRUE(Login(c, 188, '2', name, password, 0, &answer, 300));
    ASSERT_EQ(answer.value, 405u);
  }
  void LoginUser(PacketClient& c, const std::string& name, const std::string& password, int64_t id) {
    ReceivedPacket answer;
    ASSERT_TRUE(Login(c, 702, '6', name, password, id, &answer, 300));
    ASSERT_EQ(answer.value, 1u);
  }
  // The message items (24) a 23 brings, fenced by a comment template list.
  static std::vector<std::vector<uint8_t>> StoredMessages(PacketClient& c) {
    std::vector<std::vector<uint8_t>> out;
    EXPECT_TRUE(c.Send(23, 0, {}));
    EXPECT_TRUE(c.Send(469, 0, {}));
    ReceivedPacket p;
    while (c.Read(&p, 30000) && p.cmd != 470) {
      if (p.cmd == 24) out.push_back(p.body);
    }
    EXPECT_EQ(p.cmd, 470);
    return out;
  }
  static bool AnyHolds(const std::vector<std::vector<uint8_t>>& items, const std::string& text) {
    return std::any_of(items.begin(), items.end(), [&](const std::vector<uint8_t>& b) { return Holds(b, text); });
  }
  // Another area administrator, with its name, password and groups.
  void AddAreaAdminAs(int64_t id, const std::string& name, int64_t rights, std::initializer_list<int32_t> groups) {
    ASSERT_TRUE(db_.Exec("insert into area_admin values (" + std::to_string(id) + ",'" + name + "','" + name + "','','" +
                         GroupListText(groups) + "','',''," + std::to_string(rights) + ")"));
  }
  // One session of each kind, for the tests that go through them all: the
  // system administrator; area administrators over 6 ("area1"), over 7
  // ("other") and over the whole organisation ("whole"), each with rights,
  // and over 6 without any ("bare"); and carol, a user of 6.
  struct EachKind {
    PacketClient admin, six, seven, whole, bare, carol;
  };
  void LoginEachKind(int64_t rights, EachKind& k) {
    AddAreaAdmin(rights);
    AddAreaAdminAs(9002, "other", rights, {7});
    AddAreaAdminAs(9003, "whole", rights, {0});
    AddAreaAdminAs(9004, "bare", 0, {6});
    ASSERT_TRUE(LoginSystemAdmin(k.admin));
    LoginArea(k.six);
    LoginArea(k.seven, "other", "other");
    LoginArea(k.whole, "whole", "whole");
    LoginArea(k.bare, "bare", "bare");
    LoginUser(k.carol, "carol", "PC", 10003);
  }
  int64_t ActsFor(int64_t login) {
    int64_t id = -1;
    WithSession(login, [&](DsConnect& s) { id = s.m_Identity.user_id; });
    return id;
  }
  // The account whose total the session's memory joins in the budgets.
  int64_t WeighsAs(int64_t login) {
    int64_t owner = 0;
    WithSession(login, [&](DsConnect& s) { owner = s.BudgetOwner(); });
    return owner;
  }
};

// Acting as another user (149), for each kind of console and whom it names:
// the session acts for the user only within its scope, else as itself. It
// then reads that user's messages and sends in that user's name, or, as
// itself, neither; an area administrator acting as itself still lists only
// the users of its groups.
TEST_F(AreaScopeDbTest, ActingAsAUserStaysInsideTheConsolesScope) {
  AddAreaAdmin(0x1 | 0x4);                         // 9001 over 6: alice and carol, not bob
  AddAreaAdminAs(9003, "whole", 0x1 | 0x4, {0});   // the whole organisation
  PacketClient carol, area, whole, admin;
  LoginUser(carol, "carol", "PC", 10003);
  LoginArea(area);
  LoginArea(whole, "whole", "whole");
  ASSERT_TRUE(LoginSystemAdmin(admin));
  constexpr int32_t kAlice = 10001, kBob = 10002, kNoSuchUser = 10099;
  constexpr int32_t kEmpty = 0;  // a 149 without a body
  struct Case {
    const char* what;
    PacketClient* console;
    int64_t login;    // its session's id (the system administrator's is 0)
    int32_t before;   // whom it acts for first (0: itself)
    int32_t names;    // whom its 149 names
    int64_t acts_for;
  };
  const Case cases[] = {
      {"area: a user outside its groups", &area, 9001, 0, kBob, 9001},
      {"area: the system administrator", &area, 9001, 0, 9999, 9001},
      {"area: another administrator", &area, 9001, 0, 9002, 9001},
      {"area: no such user", &area, 9001, 0, kNoSuchUser, 9001},
      {"area: a user inside its groups", &area, 9001, 0, kAlice, kAlice},
      {"area: outside while acting for a user inside", &area, 9001, kAlice, kBob, 9001},
      {"area: an empty 149 while acting for a user", &area, 9001, kAlice, kEmpty, 9001},
      {"whole organisation: any user", &whole, 9003, 0, kBob, kBob},
      {"whole organisation: a user of 6", &whole, 9003, 0, kAlice, kAlice},
      {"whole organisation: no such user while acting for one", &whole, 9003, kBob, kNoSuchUser, 9003},
      {"whole organisation: the system administrator while acting for a user", &whole, 9003, kBob, 9999, 9003},
      {"system administrator: a user", &admin, 0, 0, kBob, kBob},
      {"system administrator: any id", &admin, 0, 0, kNoSuchUser, kNoSuchUser},
  };
  // What each console weighs as before it acts for anyone: acting for a
  // user never moves its memory into that user's account.
  std::map<int64_t, int64_t> own_weight;
  for (int64_t login : {int64_t{9001}, int64_t{9003}, int64_t{0}}) {
    own_weight[login] = WeighsAs(login);
    ASSERT_NE(own_weight[login], 0);
  }
  int64_t local = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string what = k.what;
    ReceivedPacket answer;
    if (k.before != 0) {
      ASSERT_TRUE(k.console->Send(149, 0, Ids({k.before})));
      StoredMessages(*k.console);  // the 149 has been dealt by the time its fence is answered
      ASSERT_EQ(ActsFor(k.login), k.before);
    }
    // Carol writes to the users named, after the console began acting.
    std::vector<std::pair<int32_t, std::string>> written;
    for (int32_t user : {k.before, k.names}) {
      if (user != kAlice && user != kBob) continue;
      written.emplace_back(user, "to " + std::to_string(user) + " in " + what);
      ASSERT_TRUE(Ask(carol, 31, 0, SendBody(user, written.back().second, ++local), &answer));
      ASSERT_EQ(answer.value, 1u);
    }

    ASSERT_TRUE(k.console->Send(149, 0, k.names == kEmpty ? std::vector<uint8_t>{} : Ids({k.names})));
    const auto read = StoredMessages(*k.console);
    EXPECT_EQ(ActsFor(k.login), k.acts_for);
    EXPECT_EQ(WeighsAs(k.login), own_weight[k.login]);
    for (const auto& [user, text] : written) EXPECT_EQ(AnyHolds(read, text), user == k.acts_for) << text;

    // What it sends goes out in the name it acts for, and in no other (the
    // system administrator's console here writes the older message form).
    if (k.console != &admin) {
      const std::string sent = "sent in " + what;
      ASSERT_TRUE(Ask(*k.console, 31, 0, SendBody(10003, sent, ++local), &answer));
      EXPECT_EQ(db_.Int("select count(*) from msgnew where msg='" + sent + "' and senderid<>" +
                        std::to_string(k.acts_for)),
                0);
      if (k.acts_for == kAlice || k.acts_for == kBob) {
        EXPECT_EQ(answer.value, 1u);
        EXPECT_EQ(db_.Int("select senderid from msgnew where msg='" + sent + "'"), k.acts_for);
      }
    }

    // As itself, an area administrator over 6 lists none of bob's group.
    if (k.acts_for == k.login && k.console != &admin) {
      ASSERT_TRUE(Ask(*k.console, 127, 0, {}, &answer));
      bool lists_bob = false;
      for (size_t at = 0; at + 128 <= answer.body.size(); at += 128) {
        lists_bob = lists_bob || LoadI32(answer.body.data() + at) == kBob;
      }
      EXPECT_EQ(lists_bob, k.console == &whole);
    }
  }
}

// The console's reads of one user, alice (in 6), for each kind of caller:
// answered with what it asks where its scope reaches her, refused where it
// does not, and not answered at all where the caller's rights do not open
// the command. A comment template list (answered to any console and any
// user) fences each ask.
TEST_F(AreaScopeDbTest, EachCallerKindIsAnsweredOnlyOfTheUsersItReaches) {
  ASSERT_TRUE(db_.Exec("insert into user_detail values (10001,'','about alice')"));
  ASSERT_TRUE(db_.Exec("insert into user_sta values (10001,1700000000,2.35,48.85,0,0,0,0)"));
  EachKind kinds;
  ASSERT_NO_FATAL_FAILURE(LoginEachKind(0x1 | 0x2 | 0x4, kinds));
  auto& [admin, six, seven, whole, bare, carol] = kinds;

  const auto lists_alice = [](const ReceivedPacket& p) {
    for (size_t at = 0; at + 128 <= p.body.size(); at += 128) {
      if (LoadI32(p.body.data() + at) == 10001) return true;
    }
    return false;
  };
  const auto not_refused = [](const ReceivedPacket& p) { return p.value != 0xFFFFFFFFu; };
  struct Command {
    const char* what;
    uint16_t cmd;
    std::vector<uint8_t> body;
    uint16_t answer;
    std::function<bool(const ReceivedPacket&)> told;  // of alice
  };
  const std::vector<uint8_t> latest = Ids({10001, 0, 0, 0});              // her newest position
  const std::vector<uint8_t> track = Ids({10001, 0, 0, -1, 0, 0, 0, 0});  // all of her track
  const Command commands[] = {
      {"her detail", 171, Ids({10001}), 172, not_refused},
      {"her login limits", 137, Ids({10001}), 138, not_refused},
      {"her location settings", 139, Ids({10001}), 140, not_refused},
      {"her root groups", 295, Ids({10001, 0}), 296, not_refused},  // a 64-bit id
      {"the user list", 127, {}, 128, lists_alice},
      {"the comments", 307, {}, 308, [](const ReceivedPacket& p) { return Holds(p.body, "about alice"); }},
      {"her latest position", 145, latest, 725, [](const ReceivedPacket& p) { return p.value == 1; }},
      {"her track", 147, track, 148, [](const ReceivedPacket& p) { return p.value == 1; }},
  };
  // One letter a command, in their order: A answered, R refused, - not answered.
  const std::pair<PacketClient*, std::string> callers[] = {
      {&admin, "AAAAAAAA"},  // the system administrator
      {&six, "AAAAAAAA"},    // over her group
      {&seven, "RRRRRR-R"},  // over another group (her latest position is not answered at all)
      {&whole, "AAAAAAAA"},  // over the whole organisation
      {&bare, "----RR--"},   // over her group, without rights
      {&carol, "--------"},  // a user of her group
  };
  for (const auto& [c, expected] : callers) {
    std::string told;
    for (const Command& command : commands) {
      SCOPED_TRACE(command.what);
      ASSERT_TRUE(c->Send(command.cmd, 0, command.body));
      ASSERT_TRUE(c->Send(469, 0, {}));
      char letter = '-';
      ReceivedPacket p;
      while (c->Read(&p, 30000) && p.cmd != 470) {
        if (p.cmd == command.answer) letter = command.told(p) ? 'A' : 'R';
      }
      ASSERT_EQ(p.cmd, 470);
      told += letter;
    }
    EXPECT_EQ(told, expected);
  }
}

// A console's own commands keep its login's reach while it acts for a user
// (149): the location and check-in commands answer each kind of console the
// same before and after it begins to act for a user of its groups (bob for
// the console over 7), about alice and a site the system administrator owns.
TEST_F(AreaScopeDbTest, AConsolesOwnCommandsKeepItsReachWhileActingForAUser) {
  ASSERT_TRUE(db_.Exec("insert into user_sta values (10001,1700000000,2.35,48.85,0,0,0,0)"));
  ASSERT_TRUE(db_.Exec("insert into checkin_point (id,pid,adminid,name,comment,type,lng,lat,showflag) "
                       "values (200000,0,9999,'door','',1,2.35,48.85,1)"));
  ASSERT_TRUE(db_.Exec("insert into checkin_ev (userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) "
                       "values (10001,200000,1,1,1700000000,1700000100)"));
  EachKind kinds;
  ASSERT_NO_FATAL_FAILURE(LoginEachKind(0x1 | 0x2 | 0x4 | 0x8, kinds));
  auto& [admin, six, seven, whole, bare, carol] = kinds;

  std::vector<uint8_t> settings(84, 0);  // alice's location settings
  StoreI32(settings.data(), 10001);
  StoreI32(settings.data() + 12, 60);
  CheckinRelate daily;  // alice at the door
  daily.userid = 10001;
  daily.cpid = 200000;
  daily.dist = 100;
  daily.kind = 1;
  daily.tmday = 1700000000;
  daily.tmend = 1700003600;
  std::vector<uint8_t> relation(kCheckinRelateRecSize);
  EncodeCheckinRelate(daily, relation.data());
  std::vector<uint8_t> events(48, 0);  // alice's visits at the door
  StoreI64(events.data(), 10001);
  StoreI64(events.data() + 8, 200000);
  StoreU32(events.data() + 20, 1699999000);
  StoreU32(events.data() + 24, 1700001000);
  int folders = 0;
  const auto folder = [&folders] {  // a new folder at the root of the sites
    std::vector<uint8_t> rec(432, 0);
    const std::string name = "folder " + std::to_string(++folders);
    memcpy(rec.data() + 40, name.data(), name.size());
    return rec;
  };
  const auto counted = [](const ReceivedPacket& p) { return p.value == 1; };
  const auto zero = [](const ReceivedPacket& p) { return p.value == 0; };
  struct Command {
    const char* what;
    uint16_t cmd;
    std::function<std::vector<uint8_t>()> body;
    uint16_t answer;
    std::function<bool(const ReceivedPacket&)> done;
  };
  const Command commands[] = {
      {"her location settings", 139, [] { return Ids({10001}); }, 140, counted},
      {"her settings written", 141, [&] { return settings; }, 142, counted},
      {"her latest position", 145, [] { return Ids({10001, 0, 0, 0}); }, 725, counted},
      {"her track", 147, [] { return Ids({10001, 0, 0, -1, 0, 0, 0, 0}); }, 148, counted},
      {"a site folder made", 209, folder, 210, zero},
      {"her relation to the door", 215, [&] { return relation; }, 216, zero},
      {"her visits at the door", 219, [&] { return events; }, 220, counted},
  };
  // One letter a command, in their order: A done, R refused, - not answered.
  struct Caller {
    PacketClient* console;
    int64_t login;
    int32_t acts_for;
    std::string expected;
  };
  const Caller callers[] = {
      {&admin, 0, 10001, "AAAAAAA"},
      {&six, 9001, 10001, "AAAAAAA"},
      {&whole, 9003, 10001, "AAAAAAA"},
      {&seven, 9002, 10002, "RR-RARR"},  // alice is outside its groups
  };
  for (const Caller& c : callers) {
    for (const bool acting : {false, true}) {
      SCOPED_TRACE(std::to_string(c.login) + (acting ? " acting for a user" : " as itself"));
      if (acting) {
        ASSERT_TRUE(c.console->Send(149, 0, Ids({c.acts_for})));
        StoredMessages(*c.console);  // the 149 has been dealt by the time its fence is answered
        ASSERT_EQ(ActsFor(c.login), c.acts_for);
      }
      std::string told;
      for (const Command& command : commands) {
        SCOPED_TRACE(command.what);
        ASSERT_TRUE(c.console->Send(command.cmd, 0, command.body()));
        ASSERT_TRUE(c.console->Send(469, 0, {}));
        char letter = '-';
        ReceivedPacket p;
        while (c.console->Read(&p, 30000) && p.cmd != 470) {
          if (p.cmd == command.answer) letter = command.done(p) ? 'A' : 'R';
        }
        ASSERT_EQ(p.cmd, 470);
        told += letter;
      }
      EXPECT_EQ(told, c.expected);
    }
  }
}

// Another administrator moves the user an area administrator acts for, or
// a group above that user, out of the area administrator's groups: the
// session acts as itself again at once.
TEST_F(AreaScopeDbTest, ActingEndsWhenTheUserIsMovedOutOfTheGroups) {
  AddAreaAdmin(0x1 | 0x4, {6});
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (8,6,'below',0,0)"));
  ASSERT_TRUE(db_.Exec("update user set groupid=8 where id=10003"));  // carol below 6
  AddUser(10004, "dave", "PD", 0);
  PacketClient admin, area;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  LoginArea(area);
  ReceivedPacket answer;
  auto act_for = [&](int32_t user) {
    ASSERT_TRUE(area.Send(149, 0, Ids({user})));
    StoredMessages(area);  // the 149 has been dealt by the time its fence is answered
    ASSERT_EQ(ActsFor(9001), user);
  };
  struct Change {
    const char* what;
    int32_t acting;
    uint16_t cmd;
    std::vector<uint8_t> body;
    int64_t acts_for;  // afterwards
  } changes[] = {
      {"alice renamed in her group", 10001, 131, UserRec(10001, 6, "alicia", ""), 10001},
      {"alice moved below 6", 10001, 131, UserRec(10001, 8, "alicia", ""), 10001},
      {"another user moved out", 10001, 131, UserRec(10004, 7, "dave", ""), 10001},
      {"alice moved out of 6", 10001, 131, UserRec(10001, 7, "alicia", ""), 9001},
      {"carol's group renamed in place", 10003, 129, GroupRec(8, 6, "beneath"), 10003},
      {"carol's group moved under 7", 10003, 129, GroupRec(8, 7, "beneath"), 9001},
  };
  PacketClient bob;
  LoginUser(bob, "bob", "PB", 10002);
  ASSERT_TRUE(Ask(bob, 31, 0, SendBody(10003, "for carol", 1), &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(area.Send(149, 0, Ids({10003})));
  EXPECT_TRUE(AnyHolds(StoredMessages(area), "for carol"));
  for (const Change& k : changes) {
    SCOPED_TRACE(k.what);
    act_for(k.acting);
    ASSERT_TRUE(Ask(admin, k.cmd, 0, k.body, &answer));
    ASSERT_EQ(answer.value, 1u);
    EXPECT_EQ(ActsFor(9001), k.acts_for);
  }
  // Acting as itself again, it reads none of the moved user's messages.
  EXPECT_FALSE(AnyHolds(StoredMessages(area), "for carol"));
}

// The user and group records, comments and changes the consoles hear of.
TEST_F(AreaScopeDbTest, ConsolesHearOnlyOfTheUsersAndGroupsOfTheirScope) {
  AddAreaAdmin(0x1 | 0x2);                          // over 6
  AddAreaAdminAs(9002, "other", 0x1 | 0x2, {7});    // over 7
  AddAreaAdminAs(9003, "whole", 0x1 | 0x2, {0});    // the whole organisation
  AddUser(10004, "dave", "PD", 0);
  ASSERT_TRUE(db_.Exec("update user set groupid=7 where id=10004"));
  ASSERT_TRUE(db_.Exec("insert into user_detail values (10002,'','about bob'),(10001,'','about alice')"));
  PacketClient admin, six, seven, whole;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  LoginArea(six);
  LoginArea(seven, "other", "other");
  LoginArea(whole, "whole", "whole");
  struct Console {
    PacketClient* c;
    const char* fence_user;  // the name it hears in the fence's answer
  } consoles[] = {{&six, "carol"}, {&seven, "dave"}, {&whole, "dave"}};

  // What each console heard of cmd before a fence: the system
  // administrator's 99 for carol (6) and dave (7), whose answer comes after
  // everything the workers sent before it.
  auto heard = [&](uint16_t cmd) {
    std::vector<std::vector<ReceivedPacket>> out(std::size(consoles));
    ReceivedPacket a;
    EXPECT_TRUE(Ask(admin, 99, 0, Ids({10003, 10004}), &a));
    for (size_t i = 0; i < std::size(consoles); ++i) {
      ReceivedPacket p;
      while (consoles[i].c->Read(&p, 30000)) {
        if (p.cmd == 100 && Holds(p.body, consoles[i].fence_user)) break;
        if (p.cmd == cmd) out[i].push_back(p);
      }
    }
    return out;
  };

  ReceivedPacket answer;
  // Records with comments: each console hears of its own users only.
  ASSERT_TRUE(Ask(admin, 99, 0, Ids({10001, 10002}), &answer));
  EXPECT_TRUE(Holds(answer.body, "about alice"));
  EXPECT_TRUE(Holds(answer.body, "about bob"));
  auto told = heard(100);
  ASSERT_EQ(told[0].size(), 1u);
  EXPECT_EQ(LoadI32(told[0][0].body.data()), 10001);
  EXPECT_TRUE(Holds(told[0][0].body, "about alice"));
  EXPECT_FALSE(Holds(told[0][0].body, "about bob"));
  ASSERT_EQ(told[1].size(), 1u);
  EXPECT_EQ(LoadI32(told[1][0].body.data()), 10002);
  EXPECT_FALSE(Holds(told[1][0].body, "about alice"));
  ASSERT_EQ(told[2].size(), 1u);
  EXPECT_EQ(told[2][0].body, answer.body);

  struct Change {
    const char* what;
    uint16_t cmd;
    std::vector<uint8_t> body;
    bool six, seven;  // who hears of it besides the whole organisation's
  };
  ASSERT_TRUE(Ask(admin, 129, 0, GroupRec(0, 7, "seven's"), &answer));
  ASSERT_EQ(answer.value, 1u);
  const int32_t made = LoadI32(answer.body.data());
  // Only its own asks' answers: nobody else hears of them.
  heard(130);
  const Change changes[] = {
      {"a user renamed in 7", 131, UserRec(10002, 7, "bobby", ""), false, true},
      {"a group made in 7", 129, GroupRec(0, made, "deeper"), false, true},
      {"a group renamed in 7", 129, GroupRec(made, 7, "renamed"), false, true},
      {"a group deleted in 7", 133, Ids({made + 1}), false, true},
      {"a user deleted in 7", 135, Ids({10002}), false, true},
      {"a user moved from 6 to 7", 131, UserRec(10001, 7, "alice", ""), true, true},
      {"a group moved from 7 to 6", 129, GroupRec(made, 6, "renamed"), true, true},
  };
  for (const Change& k : changes) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(Ask(admin, k.cmd, 0, k.body, &answer));
    EXPECT_EQ(answer.value, 1u);
    told = heard(static_cast<uint16_t>(k.cmd + 1));
    EXPECT_EQ(told[0].size(), k.six ? 1u : 0u);
    EXPECT_EQ(told[1].size(), k.seven ? 1u : 0u);
    ASSERT_EQ(told[2].size(), 1u);
    EXPECT_EQ(told[2][0].body, answer.body);
  }
  EXPECT_EQ(db_.Int("select count(*) from ugroup where id=" + std::to_string(made + 1)), 0);

  // An area administrator's own change: it hears its answer, the console
  // over the other group nothing.
  ASSERT_TRUE(Ask(six, 131, 0, UserRec(10003, 6, "carola", ""), &answer));
  EXPECT_EQ(answer.value, 1u);
  told = heard(132);
  EXPECT_EQ(told[1].size(), 0u);
  EXPECT_EQ(told[2].size(), 1u);
}

// The system administrator changes a logged-in area administrator's record:
// the session works under the new one at once.
TEST_F(AreaScopeDbTest, ARecordChangedWhileLoggedInHoldsAtOnce) {
  AddAreaAdmin(0x1 | 0x2 | 0x4);
  PacketClient admin, area;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  LoginArea(area);
  ReceivedPacket answer;
  auto change = [&](const std::vector<uint8_t>& rec) {
    ASSERT_TRUE(Ask(admin, 191, 0, rec, &answer));
    ASSERT_EQ(answer.value, 1u);
  };
  // The session's answers up to a keep-alive's: the commands its rights no
  // longer open are not answered at all.
  auto answers = [&](uint16_t cmd, const std::vector<uint8_t>& body) {
    std::vector<uint16_t> out;
    EXPECT_TRUE(area.Send(cmd, 0, body));
    EXPECT_TRUE(area.Send(3, 0));
    ReceivedPacket p;
    while (area.Read(&p, 30000) && p.cmd != 4) out.push_back(p.cmd);
    return out;
  };

  // Narrowed to group 7 without rights: it deletes no user of group 6.
  change(AreaRecord(9001, "area1", {7}, 0));
  EXPECT_EQ(answers(135, Ids({10001})), std::vector<uint16_t>{});
  EXPECT_EQ(db_.Int("select count(*) from user where id=10001"), 1);

  // With the rights back it acts in group 7 only.
  change(AreaRecord(9001, "area1", {7}, 0x1 | 0x2 | 0x4));
  ASSERT_TRUE(Ask(area, 135, 0, Ids({10001}), &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  EXPECT_EQ(db_.Int("select count(*) from user where id=10001"), 1);
  ASSERT_TRUE(Ask(area, 127, 0, {}, &answer));
  ASSERT_EQ(answer.value, 1u);
  EXPECT_EQ(LoadI32(answer.body.data()), 10002);

  // Acting for bob, who falls outside when it goes back to group 6.
  ASSERT_TRUE(area.Send(149, 0, Ids({10002})));
  ASSERT_TRUE(Ask(area, 127, 0, {}, &answer));
  EXPECT_EQ(ActsFor(9001), 10002);
  change(AreaRecord(9001, "area1", {6, 7}, 0x1 | 0x2 | 0x4));
  EXPECT_EQ(ActsFor(9001), 10002);  // still inside
  change(AreaRecord(9001, "area1", {6}, 0x1 | 0x2 | 0x4));
  EXPECT_EQ(ActsFor(9001), 9001);
  EXPECT_EQ(db_.Text("select passwd from area_admin where id=9001"), "AP1");

  // Login limits that no longer admit its machine end the session.
  change(AreaRecord(9001, "area1", {6}, 0x1 | 0x2 | 0x4, {{kDbTestMachine + 1, 0}}));
  ASSERT_TRUE(ReadUntil(area, 704, &answer));
  int acting = 0;  // sessions that act for anybody: the system administrator's alone
  engine_.ForEachSession([&](DsConnect& s) { acting += s.m_Identity.user_id != 0 ? 1 : 0; });
  EXPECT_EQ(acting, 1);
  EXPECT_EQ(ActsFor(9001), -1);
}

// The packets c receives before the first one fence accepts, which must come.
std::vector<ReceivedPacket> HeardBefore(PacketClient& c, const std::function<bool(const ReceivedPacket&)>& fence) {
  std::vector<ReceivedPacket> out;
  ReceivedPacket p;
  while (c.Read(&p, 30000)) {
    if (fence(p)) return out;
    out.push_back(p);
  }
  ADD_FAILURE() << "the fence never came";
  return out;
}

// Accepts the online notice (732) of user, or the message item (24) holding text.
std::function<bool(const ReceivedPacket&)> OnlineNotice(int64_t user, uint8_t online) {
  return [=](const ReceivedPacket& p) {
    return p.cmd == 732 && p.body.size() >= 9 && LoadI64(p.body.data()) == user && p.body[8] == online;
  };
}
std::function<bool(const ReceivedPacket&)> MessageItem(const std::string& text) {
  return [=](const ReceivedPacket& p) { return p.cmd == 24 && Holds(p.body, text); };
}
bool AnyCmd(const std::vector<ReceivedPacket>& packets, uint16_t cmd) {
  return std::any_of(packets.begin(), packets.end(), [&](const ReceivedPacket& p) { return p.cmd == cmd; });
}

// A session ended by the system administrator, or by a newer login of its
// name, hears nothing more of what the consoles are told.
TEST_F(AreaScopeDbTest, AnEndedSessionHearsNothingMore) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  LoginUser(alice, "alice", "PA", 10001);
  struct Case {
    const char* how;
    std::function<void(PacketClient& replacing)> end;
  } cases[] = {
      {"deleted",
       [&](PacketClient&) {
         ReceivedPacket answer;
         ASSERT_TRUE(Ask(admin, 193, 0, Ids({9001}), &answer));
       }},
      {"its login limits no longer admit it",
       [&](PacketClient&) {
         ReceivedPacket answer;
         ASSERT_TRUE(Ask(admin, 191, 0, AreaRecord(9001, "area1", {6}, 0x1 | 0x4, {{kDbTestMachine + 1, 0}}),
                         &answer));
         ASSERT_EQ(answer.value, 1u);
       }},
      {"logged in again elsewhere", [&](PacketClient& replacing) { LoginArea(replacing); }},
  };
  int64_t local = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    ASSERT_TRUE(db_.Exec("delete from area_admin"));
    AddAreaAdmin(0x1 | 0x4);
    PacketClient ended, replacing, carol;
    LoginArea(ended);
    k.end(replacing);
    ReceivedPacket told;
    ASSERT_TRUE(ReadUntil(ended, 704, &told));
    // It stays connected and keeps its line alive.
    ASSERT_TRUE(ended.Send(3, 0));

    const std::string text = std::string("help after ") + k.how;
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(alice, 31, 0, SendBody(9999, text, ++local), &answer));
    ASSERT_EQ(answer.value, 1u);
    LoginUser(carol, "carol", "PC", 10003);
    HeardBefore(admin, MessageItem(text));
    HeardBefore(admin, OnlineNotice(10003, 1));
    if (replacing.fd() >= 0) {
      HeardBefore(replacing, MessageItem(text));
      HeardBefore(replacing, OnlineNotice(10003, 1));
    }
    // Whatever the consoles were told went out to every session at once.
    std::vector<uint16_t> heard;
    ReceivedPacket p;
    while (ended.Read(&p, 1500)) heard.push_back(p.cmd);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 24), 0);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 732), 0);
  }
}

// What users send to the consoles, and their comings and goings, reach an
// area administrator only for the users of its groups; the system
// administrator hears of everyone.
TEST_F(AreaScopeDbTest, ConsolesHearOfMessagesAndLoginsOnlyOfTheirUsers) {
  AddAreaAdmin(0x1 | 0x4);  // over 6: alice and carol, not bob
  constexpr int64_t kChatGroup = 1990000005;
  ASSERT_TRUE(db_.Exec("insert into user_qun(qid,ownerid,ctime,name,limittime,limitcnt,limitmb,usercnt,share_flag,"
                       "init_flag,table_idx,lstime,usebytes,bulletin) values(" + std::to_string(kChatGroup) +
                       ",10001,0,'chat',0,0,0,3,0,0,0,0,0,'')"));
  for (int uid : {10001, 10002, 9999}) {
    ASSERT_TRUE(db_.Exec("insert into user_qun_member(qid,uid,name,ctime,sta_flag,msg_flag,pic_flag,lstime,lastlltime,"
                         "lastlldiff,lastlat,lastlng,lastalt,lldev,showflag,showalpha,lineclr,circleclr) values(" +
                         std::to_string(kChatGroup) + "," + std::to_string(uid) +
                         ",'m',0,0,0,0,0,0,0,0,0,0,0,0,0,0,0)"));
  }
  PacketClient admin, area, alice, bob;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  LoginArea(area);

  // Logins: bob's, then alice's as the fence.
  LoginUser(bob, "bob", "PB", 10002);
  LoginUser(alice, "alice", "PA", 10001);
  // Each login's notice goes out after its answer, from the worker that
  // dealt it, so two logins' notices may come in either order.
  auto before = HeardBefore(admin, OnlineNotice(10001, 1));
  if (!std::any_of(before.begin(), before.end(), OnlineNotice(10002, 1))) {
    HeardBefore(admin, OnlineNotice(10002, 1));  // fails when it never comes
  }
  EXPECT_FALSE(AnyCmd(HeardBefore(area, OnlineNotice(10001, 1)), 732));

  // Messages to 9999, with an extension each.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(bob, 31, 0, SendBody(9999, "bob to the consoles", 1, 7, {1, 2, 3}), &answer));
  ASSERT_EQ(answer.value, 1u);
  const int64_t bobs = LoadI64(answer.body.data() + 16);
  ASSERT_TRUE(Ask(alice, 31, 0, SendBody(9999, "alice to the consoles", 2, 7, {4, 5}), &answer));
  ASSERT_EQ(answer.value, 1u);
  const int64_t alices = LoadI64(answer.body.data() + 16);
  before = HeardBefore(admin, MessageItem("alice to the consoles"));
  const auto bob_item = std::find_if(before.begin(), before.end(), MessageItem("bob to the consoles"));
  ASSERT_NE(bob_item, before.end());
  EXPECT_TRUE(Holds(bob_item->body, std::string("\x01\x02\x03")));  // with its extension
  EXPECT_FALSE(AnyCmd(HeardBefore(area, MessageItem("alice to the consoles")), 24));

  // Their extensions: the area administrator reads alice's only.
  auto ext_ask = [](int64_t id, int32_t number, int32_t length) {
    std::vector<uint8_t> ask(32, 0);
    StoreI64(ask.data(), id);
    StoreI32(ask.data() + 8, number);
    StoreI32(ask.data() + 16, length);
    return ask;
  };
  ASSERT_TRUE(area.Send(263, 0, ext_ask(bobs, 1, 3)));
  ASSERT_TRUE(area.Send(263, 0, ext_ask(alices, 2, 2)));
  before = HeardBefore(area, [](const ReceivedPacket& p) { return p.cmd == 264 && p.value == 2; });
  EXPECT_FALSE(AnyCmd(before, 264));
  ASSERT_TRUE(admin.Send(263, 0, ext_ask(bobs, 3, 3)));
  HeardBefore(admin, [](const ReceivedPacket& p) { return p.cmd == 264 && p.value == 3; });

  // News of a chat group that 9999 belongs to: bob's message, then alice's
  // message to the consoles as the fence.
  ASSERT_TRUE(Ask(bob, 31, 0, SendBody(kChatGroup, "bob to the chat", 3), &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(alice, 31, 0, SendBody(9999, "fence one", 4), &answer));
  EXPECT_TRUE(AnyCmd(HeardBefore(admin, MessageItem("fence one")), 554));
  EXPECT_FALSE(AnyCmd(HeardBefore(area, MessageItem("fence one")), 554));
  ASSERT_TRUE(Ask(alice, 31, 0, SendBody(kChatGroup, "alice to the chat", 5), &answer));
  ASSERT_TRUE(ReadUntil(area, 554, &answer));
  EXPECT_EQ(LoadI64(answer.body.data()), kChatGroup);

  // Logouts: bob's, then alice's as the fence.
  bob.Close();
  HeardBefore(admin, OnlineNotice(10002, 0));
  alice.Close();
  EXPECT_FALSE(AnyCmd(HeardBefore(area, OnlineNotice(10001, 0)), 732));
}

// Who hears alice (in 6) and bob (in 7) come online, for each kind of
// session: consoles of the users their groups hold, whatever their rights,
// and every user. Alice comes, then bob, then alice goes: the last notice
// each session must hear fences what it heard before.
TEST_F(AreaScopeDbTest, EachSessionKindHearsOfTheComingsOfItsUsers) {
  EachKind kinds;
  ASSERT_NO_FATAL_FAILURE(LoginEachKind(0x1 | 0x4, kinds));
  auto& [admin, six, seven, whole, bare, carol] = kinds;
  PacketClient alice, bob;
  LoginUser(alice, "alice", "PA", 10001);
  LoginUser(bob, "bob", "PB", 10002);
  alice.Close();
  struct Listener {
    const char* what;
    PacketClient* c;
    bool hears_alice, hears_bob;
  } listeners[] = {
      {"system administrator", &admin, true, true},
      {"over alice's group", &six, true, false},
      {"over bob's group", &seven, false, true},
      {"over the whole organisation", &whole, true, true},
      {"over alice's group without rights", &bare, true, false},
      {"a user", &carol, true, true},
  };
  for (const Listener& k : listeners) {
    SCOPED_TRACE(k.what);
    // Bob's coming fences a session that hears nothing of alice.
    const auto heard = HeardBefore(*k.c, k.hears_alice ? OnlineNotice(10001, 0) : OnlineNotice(10002, 1));
    const auto has = [&](int64_t user, uint8_t online) {
      return std::any_of(heard.begin(), heard.end(), OnlineNotice(user, online));
    };
    EXPECT_EQ(has(10001, 1), k.hears_alice);
    // Bob's coming is heard before alice's going; where it is the fence, it is not among what came before.
    const bool fenced_by_bob = !k.hears_alice;
    EXPECT_EQ(has(10002, 1), k.hears_bob && !fenced_by_bob);
    EXPECT_FALSE(has(10001, 0));
  }
}

// The notices a console pushes to users (map view 153, object 154, data
// 155, signal 161) reach, from an area administrator, only the users of its
// groups, whether named by id or by socket; the system administrator's
// reach anyone.
TEST_F(AreaScopeDbTest, AnAreaAdministratorsNoticesReachOnlyItsUsers) {
  AddAreaAdmin(0x10);  // over 6: alice, not bob
  PacketClient alice, bob, area, admin;
  LoginUser(alice, "alice", "PA", 10001);
  LoginUser(bob, "bob", "PB", 10002);
  LoginArea(area);
  ASSERT_TRUE(LoginSystemAdmin(admin));
  int32_t alice_socket = 0, bob_socket = 0;
  ASSERT_TRUE(WithSession(10001, [&](DsConnect& s) { alice_socket = s.m_hSocket; }));
  ASSERT_TRUE(WithSession(10002, [&](DsConnect& s) { bob_socket = s.m_hSocket; }));
  constexpr int64_t kBySocket = 100000000000;
  // A request to one target: the id or socket number, in the command's form.
  struct Case {
    const char* what;
    uint16_t cmd;
    uint16_t notice;
    bool by_socket;
    std::function<std::pair<uint32_t, std::vector<uint8_t>>(int64_t target)> request;
  } cases[] = {
      {"map view by id", 153, 734, false,
       [](int64_t target) {
         std::vector<uint8_t> body(56, 1);
         StoreI64(body.data() + 48, target);
         return std::make_pair(0u, body);
       }},
      {"map view by socket", 153, 734, true,
       [&](int64_t socket) {
         std::vector<uint8_t> body(56, 1);
         StoreI64(body.data() + 48, kBySocket + socket);
         return std::make_pair(0u, body);
       }},
      {"object by id", 154, 736, false,
       [](int64_t target) {
         std::vector<uint8_t> body(20, 2);
         StoreI64(body.data(), target);
         return std::make_pair(1u, body);
       }},
      {"data by id", 155, 738, false,
       [](int64_t target) {
         std::vector<uint8_t> body(20, 3);
         StoreI64(body.data(), target);
         return std::make_pair(1u, body);
       }},
      {"signal by id", 161, 740, false,
       [](int64_t target) {
         std::vector<uint8_t> body(8);
         StoreI64(body.data(), target);
         return std::make_pair(0u, body);
       }},
      {"signal by socket", 161, 740, true,
       [](int64_t socket) {
         std::vector<uint8_t> body(8);
         StoreI64(body.data(), socket);
         return std::make_pair(1u, body);
       }},
  };
  // Whether c was sent cmd before the answer to a keep-alive sent now.
  auto was_sent = [](PacketClient& c, uint16_t cmd) {
    EXPECT_TRUE(c.Send(3, 0));
    bool sent = false;
    ReceivedPacket p;
    while (c.Read(&p, 30000) && p.cmd != 4) sent = sent || p.cmd == cmd;
    EXPECT_EQ(p.cmd, 4);
    return sent;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (PacketClient* sender : {&area, &admin}) {
      const bool area_sends = sender == &area;
      // Bob first: alice's notice arrives after bob's would have.
      for (const auto& [target, socket] : {std::pair<int64_t, int32_t>{10002, bob_socket}, {10001, alice_socket}}) {
        const auto [value, body] = k.request(k.by_socket ? socket : target);
        ASSERT_TRUE(sender->Send(k.cmd, value, body));
      }
      ReceivedPacket p;
      ASSERT_TRUE(ReadUntil(alice, k.notice, &p));
      EXPECT_EQ(was_sent(bob, k.notice), !area_sends) << (area_sends ? "area" : "system");
    }
  }
}

}  // namespace
