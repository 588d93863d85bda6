// End to end: the user directory through the packet client, the engine and
// its database workers on the throwaway MariaDB. The system administrator
// creates groups and users that then log in; area administrators act only
// inside their groups; bad requests change nothing and keep the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "server/session/ds_connect.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/database/db_engine_fixture.h"

namespace {

std::string ListText(const std::vector<uint8_t>& bytes) {
  std::string text;
  Base64UrlEncode(bytes.data(), static_cast<int>(bytes.size()), text);
  return text;
}

// The records of a list answer, by id.
const uint8_t* FindRec(const ReceivedPacket& p, size_t size, int32_t id) {
  for (size_t at = 0; at + size <= p.body.size(); at += size) {
    if (LoadI32(p.body.data() + at) == id) return p.body.data() + at;
  }
  return nullptr;
}

// While alive, the workers' statements that begin with prefix fail as a
// lost connection would; every other statement runs. The workers read the
// client table without a lock, so the hook stands in it from before the
// suite's first worker starts until after its last one ended, and only the
// prefix changes while they run.
class FailingStatements {
 public:
  explicit FailingStatements(const char* prefix) { prefix_.store(prefix); }
  ~FailingStatements() { prefix_.store(nullptr); }

  static void Install() {
    if (!DllLoadMemMysqlAPIs()) return;  // each test's database then says why
    real_ = g_mysqlApi.mysql_query;
    g_mysqlApi.mysql_query = Query;
  }
  static void Remove() {
    if (real_ != nullptr) g_mysqlApi.mysql_query = real_;
  }

 private:
  static int Query(MYSQL* db, const char* sql) {
    const char* prefix = prefix_.load();
    if (prefix != nullptr && strncmp(sql, prefix, strlen(prefix)) == 0) return 1;
    return real_(db, sql);
  }
  static inline std::atomic<const char*> prefix_{nullptr};
  static inline decltype(MysqlApiTable::mysql_query) real_ = nullptr;
};

class UsersDbTest : public DbEngineFixture {
 protected:
  static void SetUpTestSuite() { FailingStatements::Install(); }
  static void TearDownTestSuite() { FailingStatements::Remove(); }
  // The session still answers a keep-alive (packets queued before it are skipped).
  static bool StillServed(PacketClient& c) {
    ReceivedPacket p;
    return c.Send(3, 0) && ReadUntil(c, 4, &p);
  }
  // Area administrator 9001 "area1" (password "AP1") over group 6, with
  // the user-list and user-change rights.
  void AddAreaAdmin() {
    std::vector<uint8_t> groups(4);
    StoreI32(groups.data(), 6);
    ASSERT_TRUE(db_.Exec("insert into area_admin values (9001,'area1','AP1','','" + ListText(groups) + "','','',3)"));
  }
  // Group 7 "other" beside 6, under 5, with user 10002 "outside" (password "P2").
  void AddOutsideUser() {
    ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,5,'other',0,0)"));
    ASSERT_TRUE(db_.Exec("insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,"
                         "loginlimit,validity) values (10002,7,'outside','P2','',0,0,0,0,0,'',0)"));
  }
};

TEST_F(UsersDbTest, AdministratorCreatesAGroupAndAUserWhoLogsInAndIsSeenOnline) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 129, 0, GroupRec(0, 5, "Sales 'n' 售"), &answer));
  ASSERT_EQ(answer.value, 1u);
  const int32_t group = LoadI32(answer.body.data());
  EXPECT_EQ(group, 100);  // the lowest free id from 100
  EXPECT_EQ(db_.Text("select name from ugroup where id=100"), "Sales 'n' 售");

  ASSERT_TRUE(Ask(admin, 131, 0, UserRec(20001, group, "zoe", "ZP"), &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_EQ(answer.body.size(), 128u);
  EXPECT_EQ(LoadI32(answer.body.data()), 20001);
  EXPECT_EQ(answer.body[40], 0);  // the echo carries no password
  EXPECT_EQ(db_.Text("select passwd from user where id=20001"), "ZP");

  PacketClient user;
  ASSERT_TRUE(Login(user, 702, '6', "zoe", "ZP", 20001, &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(ReadUntil(admin, 732, &answer));  // the consoles hear it is online
  EXPECT_EQ(LoadI64(answer.body.data()), 20001);

  ASSERT_TRUE(Ask(admin, 127, 0, {}, &answer));
  ASSERT_EQ(answer.value, 1u);
  const uint8_t* rec = FindRec(answer, 128, 20001);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(LoadI32(rec + 4), group);
  EXPECT_EQ(rec[82], 1);  // online

  // The user sees the groups and the users, without passwords, then the administrators.
  ASSERT_TRUE(Ask(user, 449, 0, {}, &answer));
  EXPECT_EQ(answer.value, 3u);
  ASSERT_TRUE(Ask(user, 721, 0, {}, &answer));
  ASSERT_EQ(answer.value, 2u);
  rec = FindRec(answer, 128, 20001);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec[40], 0);
  EXPECT_NE(FindRec(answer, 128, 9999), nullptr);
}

TEST_F(UsersDbTest, AreaAdministratorActsOnlyInsideItsGroups) {
  AddAreaAdmin();
  AddOutsideUser();
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (8,6,'sub',0,0)"));
  AddUser(10001, "inside", "P1", 0);  // group 6
  PacketClient area;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(area, 188, '2', "area1", "AP1", 0, &answer));
  ASSERT_EQ(answer.value, 405u);

  const std::string before = db_.Rows("select concat_ws('|',id,groupid,name,passwd) from user order by id") +
                             db_.Rows("select concat_ws('|',id,parentid,name) from ugroup order by id");
  std::vector<uint8_t> comment(20, 0);
  StoreI32(comment.data(), 10002);
  memcpy(comment.data() + 16, "hey", 3);
  std::vector<uint8_t> roots(24, 0);
  StoreI32(roots.data(), 6);
  struct Case {
    const char* what;
    uint16_t cmd;
    uint32_t value;
    std::vector<uint8_t> body;
  } refused[] = {
      {"a new user outside", 131, 0, UserRec(10003, 7, "new", "NP")},
      {"a new user at the top", 131, 0, UserRec(10003, 0, "new", "NP")},
      {"a user taken from outside", 131, 0, UserRec(10002, 6, "outside", "P2")},
      {"an administrator's id", 131, 0, UserRec(9500, 6, "admin", "NP")},
      {"deleting a user outside", 135, 0, Ids({10002})},
      {"deleting inside and outside", 135, 0, Ids({10001, 10002})},
      {"a group under another's", 129, 0, GroupRec(0, 7, "g")},
      {"moving a group out", 129, 0, GroupRec(8, 7, "sub")},
      {"renaming a group outside", 129, 0, GroupRec(7, 5, "mine")},
      {"deleting a group outside", 133, 0, Ids({7})},
      {"a login limit outside", 137, 0, Ids({10002})},
      {"a detail outside", 171, 0, Ids({10002})},
      {"a comment outside", 309, 0, comment},
      {"root groups outside", 297, 10002, roots},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(Ask(area, k.cmd, k.value, k.body, &answer));
    EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  }
  // A group made or moved to the top is not even answered.
  EXPECT_TRUE(Collect(area, 129, 0, GroupRec(0, 0, "g")).empty());
  EXPECT_TRUE(Collect(area, 129, 0, GroupRec(8, 0, "sub")).empty());
  EXPECT_EQ(db_.Rows("select concat_ws('|',id,groupid,name,passwd) from user order by id") +
                db_.Rows("select concat_ws('|',id,parentid,name) from ugroup order by id"),
            before);
  EXPECT_EQ(db_.Int("select count(*) from ugroot"), 0);
  EXPECT_EQ(db_.Text("select comment from user_detail where id=10002"), "");

  // Inside its groups it works, and it sees only them.
  ASSERT_TRUE(Ask(area, 131, 0, UserRec(10003, 8, "new", "NP"), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(area, 129, 0, GroupRec(0, 6, "deeper"), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(area, 127, 0, {}, &answer));
  EXPECT_EQ(answer.value, 2u);
  EXPECT_NE(FindRec(answer, 128, 10001), nullptr);
  EXPECT_NE(FindRec(answer, 128, 10003), nullptr);
  EXPECT_EQ(FindRec(answer, 128, 10001)[40], 0);  // no password digests for an area administrator
  ASSERT_TRUE(Ask(area, 125, 0, {}, &answer));
  EXPECT_EQ(answer.value, 3u);  // 6, 8 and the new one
  EXPECT_TRUE(StillServed(area));
}

// A delete of area administrators naming no id, or more than 500, deletes
// nothing and is not answered; the session goes on.
TEST_F(UsersDbTest, AreaAdministratorDeletesOfNoneOrTooManyAreNotAnswered) {
  AddAreaAdmin();
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  std::vector<uint8_t> many(501 * 4, 0);
  for (size_t i = 0; i < 501; ++i) StoreI32(many.data() + 4 * i, static_cast<int32_t>(9001 + i));
  const std::vector<uint8_t> cases[] = {many, std::vector<uint8_t>(3, 0)};
  for (const std::vector<uint8_t>& body : cases) {
    SCOPED_TRACE(body.size());
    EXPECT_TRUE(Collect(admin, 193, 0, body).empty());
    EXPECT_EQ(db_.Int("select count(*) from area_admin"), 1);
  }
  // 500 ids are a list.
  many.resize(500 * 4);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 193, 0, many, &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(db_.Int("select count(*) from area_admin"), 0);
}

TEST_F(UsersDbTest, AnAreaAdministratorNeverChangesAUserWhoseGroupCannotBeRead) {
  AddAreaAdmin();
  AddOutsideUser();
  PacketClient area;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(area, 188, '2', "area1", "AP1", 0, &answer));
  ASSERT_EQ(answer.value, 405u);
  const std::string before = db_.Rows("select concat_ws('|',id,groupid,name,passwd) from user order by id");
  {
    // The user outside its groups looks like a new one when its group is not read.
    FailingStatements lost("select groupid from user where id=");
    ASSERT_TRUE(Ask(area, 131, 0, UserRec(10002, 6, "taken", "NEW"), &answer));
  }
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  EXPECT_EQ(db_.Rows("select concat_ws('|',id,groupid,name,passwd) from user order by id"), before);
  EXPECT_TRUE(StillServed(area));
}

TEST_F(UsersDbTest, RootGroupsThatCannotBeReplacedStayAsTheyWere) {
  AddUser(10001, "alice", "PW1", 0);
  ASSERT_TRUE(db_.Exec("insert into ugroot values (10001,6,0)"));
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  std::vector<uint8_t> roots(48, 0);
  StoreI32(roots.data(), 5);
  StoreI32(roots.data() + 24, 6);
  StoreI32(roots.data() + 28, 1);
  ReceivedPacket answer;
  {
    FailingStatements lost("insert into ugroot");
    ASSERT_TRUE(Ask(admin, 297, 10001, roots, &answer));
  }
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  EXPECT_EQ(db_.Rows("select concat_ws('|',uid,gid,flag) from ugroot order by gid"), "10001|6|0\n");
  ASSERT_TRUE(Ask(admin, 297, 10001, roots, &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(db_.Rows("select concat_ws('|',uid,gid,flag) from ugroot order by gid"), "10001|5|0\n10001|6|1\n");
}

TEST_F(UsersDbTest, AGroupTreeDeeperThanAWalkUpGoesIsNeverClosedIntoALoop) {
  // Groups 100 to 165, each under the one before, 100 under 5: 65 steps up
  // from 165 to 100, one more than a walk up the tree takes.
  std::string rows;
  for (int id = 100; id <= 165; ++id) {
    if (!rows.empty()) rows += ",";
    rows += "(" + std::to_string(id) + "," + std::to_string(id == 100 ? 5 : id - 1) + ",'g',0,0)";
  }
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values " + rows));
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 129, 0, GroupRec(100, 165, "g"), &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  EXPECT_EQ(db_.Int("select parentid from ugroup where id=100"), 5);
  // Within reach the same change is found to be a loop as before.
  ASSERT_TRUE(Ask(admin, 129, 0, GroupRec(150, 165, "g"), &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  // And a move that closes nothing is made.
  ASSERT_TRUE(Ask(admin, 129, 0, GroupRec(165, 100, "g"), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Int("select parentid from ugroup where id=165"), 100);
}

// A hundred levels below an area administrator's group: a group is moved
// under the deepest, which its administrator reaches as any other.
TEST_F(UsersDbTest, AGroupAHundredLevelsDownIsMovedAndReachedLikeAnyOther) {
  AddAreaAdmin();
  std::string rows = "(300,5,'beside',0,0)";
  for (int id = 100; id <= 199; ++id) rows += ",(" + std::to_string(id) + "," + std::to_string(id == 100 ? 6 : id - 1) + ",'g',0,0)";
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values " + rows));
  PacketClient admin, area;
  ReceivedPacket answer;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_TRUE(Ask(admin, 129, 0, GroupRec(300, 199, "beside"), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Int("select parentid from ugroup where id=300"), 199);

  ASSERT_TRUE(Login(area, 188, '2', "area1", "AP1", 0, &answer));
  ASSERT_EQ(answer.value, 405u);
  ASSERT_TRUE(Ask(area, 129, 0, GroupRec(300, 199, "deep"), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Text("select name from ugroup where id=300"), "deep");
  ASSERT_TRUE(Ask(area, 131, 0, UserRec(10003, 300, "deep", "DP"), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Int("select groupid from user where id=10003"), 300);
  // A move of the top of the chain under its foot is still a loop.
  ASSERT_TRUE(Ask(area, 129, 0, GroupRec(100, 300, "g"), &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  EXPECT_EQ(db_.Int("select parentid from ugroup where id=100"), 6);
}

TEST_F(UsersDbTest, DeletingAUserDropsItsSessionAndItsRows) {
  AddUser(10001, "alice", "PW1", 0);
  ASSERT_TRUE(db_.Exec("insert into ugroot values (10001,6,0)"));
  ASSERT_TRUE(db_.Exec("insert into user_dev_bind values (55,10001,'dev',0,0)"));
  ASSERT_TRUE(db_.Exec("insert into user_detail values (10001,'','note')"));
  PacketClient user, admin;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(user, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_TRUE(Ask(admin, 135, 0, Ids({10001}), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(ReadUntil(user, 704, &answer));
  EXPECT_FALSE(WithSession(10001, [](DsConnect&) {}));
  EXPECT_EQ(engine_.SessionMap.LockedCount(), 0);
  for (const char* table : {"user", "user_detail"}) {
    const std::string sql = std::string("select count(*) from ") + table;
    EXPECT_EQ(db_.Int(sql), 0) << table;
  }
  // Its root groups and device binding stay.
  EXPECT_EQ(db_.Rows("select concat_ws('|',uid,gid) from ugroot"), "10001|6\n");
  EXPECT_EQ(db_.Rows("select concat_ws('|',devid,uid) from user_dev_bind"), "55|10001\n");
  // The account is gone: logging in again is refused.
  PacketClient again;
  ASSERT_TRUE(Login(again, 702, '6', "alice", "PW1", 10001, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -3);
}

// A deleted user's client that keeps its connection open with keep-alives
// hears no more of other users coming online; a logged-in user still does.
TEST_F(UsersDbTest, ADeletedUsersSessionHearsOfNoOneComingOnline) {
  AddUser(10001, "alice", "PW1", 0);
  AddUser(10002, "bob", "PW2", 0);
  AddUser(10003, "carol", "PW3", 0);
  PacketClient alice, bob, admin, carol;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(alice, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(Login(bob, 702, '6', "bob", "PW2", 10002, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_TRUE(Ask(admin, 135, 0, Ids({10001}), &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(ReadUntil(alice, 704, &answer));
  ASSERT_TRUE(StillServed(alice));
  ASSERT_TRUE(StillServed(bob));

  ASSERT_TRUE(Login(carol, 702, '6', "carol", "PW3", 10003, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(ReadUntil(bob, 732, &answer));
  ASSERT_GE(answer.body.size(), 9u);
  EXPECT_EQ(LoadI64(answer.body.data()), 10003);
  // The login's notice goes out on the worker's thread; the same notice sent
  // here has reached every session's queue when the call returns.
  const int32_t carol_groups[] = {6, 5};
  engine_.BroadcastOffline(-1, 10003, 1, carol_groups);
  // Everything queued for alice before the answer to her keep-alive.
  ASSERT_TRUE(alice.Send(3, 0));
  int notices = 0;
  ReceivedPacket p;
  while (alice.Read(&p, 30000) && p.cmd != 4) {
    if (p.cmd == 732) ++notices;
  }
  EXPECT_EQ(p.cmd, 4);
  EXPECT_EQ(notices, 0);
}

TEST_F(UsersDbTest, AUsersListsFailRatherThanShowMoreWhenItsRootGroupsCannotBeRead) {
  AddUser(10001, "alice", "PW1", 0);
  AddUser(10002, "bob", "PW2", 0);
  ASSERT_TRUE(db_.Exec("update user set groupid=5 where id=10002"));
  ASSERT_TRUE(db_.Exec("insert into ugroot values (10001,6,0)"));
  PacketClient user;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(user, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  // Root group 6: bob, in group 5 above it, is not among alice's users.
  ASSERT_TRUE(Ask(user, 721, 0, {}, &answer));
  ASSERT_EQ(answer.value, 2u);  // alice, then the system administrator
  EXPECT_EQ(FindRec(answer, 128, 10002), nullptr);

  // Roots that cannot be read never widen the lists to the whole organisation.
  ASSERT_TRUE(db_.Exec("rename table ugroot to ugroot_away"));
  ASSERT_TRUE(Ask(user, 721, 0, {}, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -4);
  EXPECT_TRUE(answer.body.empty());
  ASSERT_TRUE(Ask(user, 449, 0, {}, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -4);
  EXPECT_TRUE(answer.body.empty());

  // So are the root groups themselves, to the console that would edit them.
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  std::vector<uint8_t> whose(8, 0);
  StoreI64(whose.data(), 10001);
  ASSERT_TRUE(Ask(admin, 295, 0, whose, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -4);
  EXPECT_TRUE(answer.body.empty());

  ASSERT_TRUE(db_.Exec("rename table ugroot_away to ugroot"));
  ASSERT_TRUE(Ask(admin, 295, 0, whose, &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(answer.body.size(), 24u);

  // Groups that cannot be read are answered as a failure too.
  ASSERT_TRUE(db_.Exec("rename table ugroup to ugroup_away"));
  ASSERT_TRUE(Ask(admin, 125, 0, {}, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -4);
  EXPECT_TRUE(answer.body.empty());
  ASSERT_TRUE(Ask(user, 721, 0, {}, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -4);
  EXPECT_TRUE(StillServed(user));
}

TEST_F(UsersDbTest, BadRequestsChangeNothingAndKeepTheSession) {
  AddUser(10001, "alice", "PW1", 0);
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  const std::string before = db_.Rows("select concat_ws('|',id,groupid,name,passwd,loginlimit) from user order by id");
  struct Case {
    const char* what;
    uint16_t cmd;
    std::vector<uint8_t> body;
  } refused[] = {
      {"user id 0", 131, UserRec(0, 6, "x", "P")},
      {"administrator id", 131, UserRec(9999, 6, "x", "P")},
      {"a new user without a password", 131, UserRec(10009, 6, "x", "")},
      {"a new user without a name", 131, UserRec(10009, 6, "", "P")},
      {"a group as its own parent", 129, GroupRec(6, 6, "team")},
      {"a group under its child", 129, GroupRec(5, 6, "top")},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(Ask(admin, k.cmd, 0, k.body, &answer));
    EXPECT_EQ(static_cast<int32_t>(answer.value), -1);
  }
  // Bodies too short for their records are not answered at all.
  std::vector<uint8_t> comment_of_alice(8, 0);
  StoreI32(comment_of_alice.data(), 10001);
  const Case short_ones[] = {
      {"a short detail read", 171, {0x11, 0x27}},
      {"a short detail", 173, std::vector<uint8_t>(183, 1)},
      {"a short comment", 309, comment_of_alice},
      {"a short root-group read", 295, Ids({10001})},
      {"a short area administrator", 191, std::vector<uint8_t>(2639, 0)},
      {"a long area administrator", 191, std::vector<uint8_t>(2641, 0)},
  };
  for (const Case& k : short_ones) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(Collect(admin, k.cmd, 0, k.body).empty());
  }
  EXPECT_EQ(db_.Int("select count(*) from user_detail"), 0);
  EXPECT_EQ(db_.Int("select count(*) from area_admin"), 0);
  EXPECT_EQ(db_.Rows("select concat_ws('|',id,groupid,name,passwd,loginlimit) from user order by id"), before);
  EXPECT_EQ(db_.Rows("select concat_ws('|',id,parentid) from ugroup order by id"), "5|0\n6|5\n");

  // Texts with SQL metacharacters and multi-byte characters are stored as they are.
  const std::string names[] = {"a'; drop table user; --", "back\\slash", "名字", "x\"y"};
  int32_t id = 10010;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Ask(admin, 131, 0, UserRec(id, 6, name, "P'\\"), &answer));
    EXPECT_EQ(answer.value, 1u);
    EXPECT_EQ(db_.Text("select name from user where id=" + std::to_string(id)), name);
    EXPECT_EQ(db_.Text("select passwd from user where id=" + std::to_string(id)), "P'\\");
    ++id;
  }
  // Deleting groups that still hold users or subgroups keeps them.
  ASSERT_TRUE(Ask(admin, 133, 0, Ids({5, 6, 4242}), &answer));
  EXPECT_EQ(db_.Int("select count(*) from ugroup"), 2);
  EXPECT_TRUE(StillServed(admin));
}

TEST_F(UsersDbTest, UserRecordsAndLoginLimits) {
  AddUser(10001, "alice", "PW1", 0);
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  // Three machines behind the record become the login limit; 137 returns them.
  std::vector<uint8_t> body = UserRec(10001, 6, "alice", "");
  for (int64_t m : {int64_t{11}, int64_t{12}, kDbTestMachine}) {
    uint8_t b[8];
    StoreI64(b, m);
    body.insert(body.end(), b, b + 8);
  }
  ASSERT_TRUE(Ask(admin, 131, 0, body, &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Text("select passwd from user where id=10001"), "PW1");  // an empty field keeps it
  ASSERT_TRUE(Ask(admin, 137, 0, Ids({10001}), &answer));
  ASSERT_EQ(answer.body.size(), 24u);
  EXPECT_EQ(LoadI64(answer.body.data() + 16), kDbTestMachine);

  // The detail record: the console's copy never moves the synchronisation time.
  std::vector<uint8_t> detail(184, 7);
  StoreI32(detail.data(), 10001);
  StoreU32(detail.data() + 40, 555);
  ASSERT_TRUE(Ask(admin, 173, 0, detail, &answer));
  EXPECT_EQ(answer.value, 1u);
  StoreU32(detail.data() + 40, 999);
  ASSERT_TRUE(Ask(admin, 173, 0, detail, &answer));
  EXPECT_EQ(LoadU32(answer.body.data() + 40), 555u);
  ASSERT_TRUE(Ask(admin, 171, 0, Ids({10001}), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_EQ(answer.body.size(), 184u);
  EXPECT_EQ(answer.body[100], 7);

  // The user reports its own synchronisation; another user's id changes nothing.
  PacketClient user;
  ASSERT_TRUE(Login(user, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);  // this machine is one of the three
  std::vector<uint8_t> sync(8);
  StoreI32(sync.data(), 10002);
  StoreU32(sync.data() + 4, 4444);
  ASSERT_TRUE(user.Send(741, 0, sync));
  StoreI32(sync.data(), 10001);
  ASSERT_TRUE(user.Send(741, 0, sync));
  ASSERT_TRUE(StillServed(user));
  ASSERT_TRUE(Ask(admin, 171, 0, Ids({10001}), &answer));
  EXPECT_EQ(LoadU32(answer.body.data() + 40), 4444u);

  // Comments and root groups.
  std::vector<uint8_t> comment(16, 0);
  StoreI32(comment.data(), 10001);
  const std::string text = "备注 'quoted'";
  comment.insert(comment.end(), text.begin(), text.end());
  ASSERT_TRUE(Ask(admin, 309, 0, comment, &answer));
  EXPECT_EQ(answer.value, 0u);
  ASSERT_TRUE(Ask(admin, 307, 0, {}, &answer));
  ASSERT_EQ(answer.body.size(), 10016u);
  EXPECT_STREQ(reinterpret_cast<const char*>(answer.body.data() + 16), text.c_str());
  std::vector<uint8_t> roots(48, 0);
  StoreI32(roots.data(), 5);
  StoreI32(roots.data() + 24, 6);
  ASSERT_TRUE(Ask(admin, 297, 10001, roots, &answer));
  EXPECT_EQ(db_.Int("select count(*) from ugroot where uid=10001"), 2);
  StoreI32(roots.data() + 24, 0);  // a 0 anywhere: no root groups
  ASSERT_TRUE(Ask(admin, 297, 10001, roots, &answer));
  EXPECT_EQ(db_.Int("select count(*) from ugroot where uid=10001"), 0);
}

TEST_F(UsersDbTest, AreaAdministratorRecords) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  std::vector<uint8_t> rec(2640, 0);
  memcpy(rec.data() + 4, "area'x", 6);
  memcpy(rec.data() + 36, "AP1", 3);
  StoreI32(rec.data() + 216, 1);    // one login limit: any machine, any address
  StoreI32(rec.data() + 220, 6);
  StoreI32(rec.data() + 620, 1);
  StoreI64(rec.data() + 2232, 3);
  ASSERT_TRUE(Ask(admin, 191, 0, rec, &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Int("select id from area_admin where name='area\\'x'"), 9001);
  // Not stored, as a failed statement: no name, or a new one without a password.
  std::vector<uint8_t> nameless = rec;
  memset(nameless.data() + 4, 0, 32);
  std::vector<uint8_t> no_password = rec;
  memcpy(no_password.data() + 4, "area2", 6);
  memset(no_password.data() + 36, 0, 20);
  for (const std::vector<uint8_t>& bad : {nameless, no_password}) {
    ASSERT_TRUE(Ask(admin, 191, 0, bad, &answer));
    EXPECT_EQ(answer.value, 0u);
  }
  EXPECT_EQ(db_.Int("select count(*) from area_admin"), 1);

  ASSERT_TRUE(Ask(admin, 189, 1, {}, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_EQ(answer.body.size(), 2640u);
  EXPECT_EQ(LoadI32(answer.body.data() + 620), 1);
  EXPECT_EQ(LoadI32(answer.body.data() + 220), 6);
  EXPECT_EQ(LoadI64(answer.body.data() + 2232), 3);
  ASSERT_TRUE(Ask(admin, 189, 0, {}, &answer));
  ASSERT_EQ(answer.body.size(), 1836u);
  EXPECT_EQ(LoadI64(answer.body.data() + 1428), 3);

  // The area administrator logs in and changes its own password only.
  PacketClient area;
  ASSERT_TRUE(Login(area, 188, '2', "area'x", "AP1", 0, &answer));
  ASSERT_EQ(answer.value, 405u);
  std::vector<uint8_t> pw(16, 0);
  memcpy(pw.data(), "AP2", 3);
  ASSERT_TRUE(Ask(area, 197, 0, pw, &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(db_.Text("select passwd from area_admin where id=9001"), "AP2");
  // An empty password, or fewer than 16 bytes, changes nothing and is not answered.
  EXPECT_TRUE(Collect(area, 197, 0, std::vector<uint8_t>(16, 0)).empty());
  EXPECT_TRUE(Collect(area, 197, 0, std::vector<uint8_t>{'A', 'P', '3', 0}).empty());
  EXPECT_EQ(db_.Text("select passwd from area_admin where id=9001"), "AP2");

  // Deleting it drops its session.
  ASSERT_TRUE(Ask(admin, 193, 0, Ids({9001}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(db_.Int("select count(*) from area_admin"), 0);
  ASSERT_TRUE(ReadUntil(area, 704, &answer));
}

// When every id a new area administrator may take (9001 to 9500) is taken,
// a new one is not stored and not answered; a change of one still is.
TEST_F(UsersDbTest, ANewAreaAdministratorWithEveryIdTakenIsNotAnswered) {
  std::string rows;
  for (int id = 9001; id <= 9500; ++id) {
    rows += (rows.empty() ? "(" : ",(") + std::to_string(id) + ",'a" + std::to_string(id) + "','P','','','','',0)";
  }
  ASSERT_TRUE(db_.Exec("insert into area_admin values " + rows));
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  std::vector<uint8_t> rec(2640, 0);
  memcpy(rec.data() + 4, "late", 4);
  memcpy(rec.data() + 36, "LP", 2);
  EXPECT_TRUE(Collect(admin, 191, 0, rec).empty());
  EXPECT_EQ(db_.Int("select count(*) from area_admin"), 500);
  StoreI32(rec.data(), 9500);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 191, 0, rec, &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(db_.Text("select name from area_admin where id=9500"), "late");
}

}  // namespace
