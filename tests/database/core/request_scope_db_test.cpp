// What a request reaches of the stored group tree, for each kind of caller.
#include "database/core/request_scope.h"

#include <gtest/gtest.h>

#include "tests/support/clients/user_records.h"
#include "tests/support/database/db_worker_fixture.h"

namespace {

constexpr int64_t kArea = 9001;

class RequestScopeDbTest : public DbWorkerFixture {
 protected:
  // Groups 1 <- 2 <- 3 and 4 at the top; 5 and 6 each other's parent (a
  // loop in the stored tree). Users 10001 in 3, 10002 in 4, 10003 in 5.
  void SetUp() override {
    // The base class comes first: it provides the database and the tables that the rows below go
    // into.
    DbWorkerFixture::SetUp();
    ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (1,0,'g1',0,0),"
                         "(2,1,'g2',0,0),(3,2,'g3',0,0),(4,0,'g4',0,0),(5,6,'g5',0,0),(6,5,'g6',0,0)"));
    ASSERT_TRUE(db_.Exec("insert into user values (10001,3,'u1','','',0,0,0,0,0,'',0),"
                         "(10002,4,'u2','','',0,0,0,0,0,'',0),(10003,5,'u3','','',0,0,0,0,0,'',0)"));
  }
  // The groups are handed over in a record built here, so a case needs no stored administrator.
  static AdminScope Area(std::initializer_list<int32_t> groups) {
    return AdminScope::Of(kArea, AreaRecord(kArea, "a", groups, 0));
  }
};

TEST_F(RequestScopeDbTest, EachCallerReachesItsGroupsAndTheirUsers) {
  struct Case {
    const char* name;
    AdminScope scope;
    // groups 3, 4, 0 (the top), 5 (in the loop); users 10001, 10002, 99999 (none)
    bool group3, group4, top, looped, user1, user2, nobody;
  };
  // An administrator reaches the groups below its own: 3 lies under 2, so {2} reaches group 3 and
  // user 10001 in it, but not group 4. {6} reaches 5, whose parent is 6. Group 0 stands for the
  // whole organisation and covers even the looped groups, which have no path up to 0, but not a
  // user who does not exist. The system administrator is not bound even by that.
  const Case cases[] = {
      {"system administrator", AdminScope::Of(kSystemAdminId, {}), true, true, true, true, true, true, true},
      {"area administrator over 2", Area({2}), true, false, false, false, true, false, false},
      {"area administrator over 6", Area({6}), false, false, false, true, false, false, false},
      {"whole organisation", Area({0}), true, true, true, true, true, true, false},
      {"area administrator without groups", Area({}), false, false, false, false, false, false, false},
      {"user", AdminScope::Of(10001, {}), false, false, false, false, false, false, false},
  };
  MYSQL* db = db_.db();
  for (const Case& c : cases) {
    const CallerScope scope(c.scope);
    EXPECT_EQ(scope.ReachesGroup(db, 3), c.group3) << c.name;
    EXPECT_EQ(scope.ReachesGroup(db, 4), c.group4) << c.name;
    EXPECT_EQ(scope.ReachesGroup(db, 0), c.top) << c.name;
    // Climbing from 5 leads to 6 and back to 5. A caller that holds neither must still get an
    // answer, so the climb has to end by itself.
    EXPECT_EQ(scope.ReachesGroup(db, 5), c.looped) << c.name;
    EXPECT_EQ(scope.ReachesUser(db, 10001), c.user1) << c.name;
    EXPECT_EQ(scope.ReachesUser(db, 10002), c.user2) << c.name;
    EXPECT_EQ(scope.ReachesUser(db, 99999), c.nobody) << c.name;
  }
}

TEST_F(RequestScopeDbTest, AnAreaAdministratorsLoginBoundsWhatItReachesWhoeverItActsFor) {
  // The user's own group first, then its parents up to the top; the entries after these three are
  // zero.
  const int32_t chain[kGroupChainSize] = {3, 2, 1};
  const AdminScope user = AdminScope::Of(10001, {});
  struct Case {
    const char* name;
    RequestScope scope;
    // trees, devices and acting for: of 10001 (in its groups) and 10002 (outside)
    bool tree1, tree2, device1, device2, act1, act2, act_self;
  };
  // RequestScope takes the caller acted for, then the login, then the group chain of the caller
  // acted for. The first two rows have equal results because the login sets the bounds, not the
  // user acted for. A plain user reads both trees, binds no device, not even for itself, and acts
  // for nobody but itself.
  const Case cases[] = {
      {"area administrator acting for a user", RequestScope(user, Area({2}), chain), true, false, true, false, true,
       false, true},
      {"area administrator as itself", RequestScope(Area({2}), Area({2}), {}), true, false, true, false, true, false,
       true},
      {"system administrator acting for a user", RequestScope(user, AdminScope::Of(kSystemAdminId, {}), chain), true,
       true, true, true, true, true, true},
      {"user", RequestScope(user, user, chain), true, true, false, false, true, false, true},
  };
  MYSQL* db = db_.db();
  for (const Case& c : cases) {
    EXPECT_EQ(c.scope.ReadsTreeOf(db, 10001), c.tree1) << c.name;
    EXPECT_EQ(c.scope.ReadsTreeOf(db, 10002), c.tree2) << c.name;
    EXPECT_EQ(c.scope.BindsDeviceOf(db, 10001), c.device1) << c.name;
    EXPECT_EQ(c.scope.BindsDeviceOf(db, 10002), c.device2) << c.name;
    EXPECT_EQ(c.scope.MayActFor(db, 10001), c.act1) << c.name;
    EXPECT_EQ(c.scope.MayActFor(db, 10002), c.act2) << c.name;
    // The login's own id is allowed in every case, also for an area administrator, whose id 9001
    // is not a user in its groups.
    EXPECT_EQ(c.scope.MayActFor(db, c.scope.login().id()), c.act_self) << c.name;
  }
  // Acting for a user, it is that user, and no administrator, to the user's
  // commands; its login stays the area administrator.
  const RequestScope acting(user, Area({2}), chain);
  EXPECT_FALSE(acting.acting().administrator());
  EXPECT_TRUE(acting.login().area_admin());
  // Entry 1 is the parent of the user's group 3.
  EXPECT_EQ(acting.chain()[1], 2);
  // 9002 is neither the login's own id 9001 nor a user in the login's groups.
  EXPECT_FALSE(acting.MayActFor(db, 9002));
}

}  // namespace
