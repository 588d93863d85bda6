// What one identity reaches, read from its area administrator's record.
#include "server/admin/admin_scope.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/clients/user_records.h"

namespace {

// Builds scopes with AdminScope::Of from an identity and a record, then compares their answers
// with expected values. Group membership is passed in as a chain, the user's own group first and
// its ancestors after it, so no group tree and no running server are needed. Which identity asks
// decides as much as the record does: the same record gives an area administrator its groups and
// rights and gives a user nothing.
constexpr int64_t kUser = 10005;
constexpr int64_t kArea = 9001;

TEST(AdminScopeTest, AnswersWhoHearsOfAUserByItsGroupChain) {
  const std::vector<int32_t> under_7 = {12, 7, 3};  // a group below 7, then its ancestors
  const std::vector<int32_t> elsewhere = {20, 4};
  const std::vector<int32_t> no_group = {};
  struct Case {
    const char* name;
    AdminScope scope;
    int64_t user;
    const std::vector<int32_t>* chain;
    bool covers;
    bool hears;
    bool names;
  };
  // An administrator of group 7 matches {12, 7, 3} at its second entry and finds nothing in {20,
  // 4}. The ids matter as well: 9002 sits under 7, so the group question is true, yet the user
  // question is false because 9002 is itself an administrator. Group 0 covers even an empty chain
  // but counts as naming no group.
  const Case cases[] = {
      {"system administrator", AdminScope::Of(kSystemAdminId, {}), kUser, &elsewhere, true, true, false},
      {"system administrator of an area administrator", AdminScope::Of(kSystemAdminId, {}), kArea, &no_group, true,
       true, false},
      {"area administrator above the group", AdminScope::Of(kArea, AreaRecord(kArea, "a", {7}, 0)), kUser, &under_7,
       true, true, true},
      {"area administrator elsewhere", AdminScope::Of(kArea, AreaRecord(kArea, "a", {7}, 0)), kUser, &elsewhere,
       false, false, false},
      {"area administrator of another administrator", AdminScope::Of(kArea, AreaRecord(kArea, "a", {7}, 0)), 9002,
       &under_7, true, false, true},
      {"whole organisation", AdminScope::Of(kArea, AreaRecord(kArea, "a", {0}, 0)), kUser, &no_group, true, true,
       false},
      {"whole organisation names no group", AdminScope::Of(kArea, AreaRecord(kArea, "a", {0}, 0)), kUser, &under_7,
       true, true, false},
      {"record too short", AdminScope::Of(kArea, std::vector<uint8_t>(kAreaAdminRecSize - 1, 0)), kUser, &under_7,
       false, false, false},
      {"a user", AdminScope::Of(kUser, AreaRecord(kArea, "a", {7}, 0)), kUser, &under_7, false, false, false},
      {"nobody", AdminScope(), kUser, &under_7, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.scope.HearsOfGroup(*c.chain), c.covers) << c.name;
    EXPECT_EQ(c.scope.HearsOfUser(c.user, *c.chain), c.hears) << c.name;
    EXPECT_EQ(c.scope.NamesOneOf(*c.chain), c.names) << c.name;
  }
}

// Both conditions must hold when a right is asked for: the chain has to meet the administrator's
// groups and the rights word has to carry the right. Without that argument the groups alone
// decide.
TEST(AdminScopeTest, NewsBehindARightReachTheAreaAdministratorsHoldingIt) {
  const std::vector<int32_t> under_7 = {12, 7, 3};
  const std::vector<int32_t> elsewhere = {20, 4};
  const AdminScope reader = AdminScope::Of(kArea, AreaRecord(kArea, "a", {7}, kAreaDataRead));
  const AdminScope without = AdminScope::Of(kArea, AreaRecord(kArea, "a", {7}, kAreaUsers));
  EXPECT_TRUE(reader.HearsOfGroup(under_7, kAreaDataRead));
  EXPECT_FALSE(reader.HearsOfGroup(elsewhere, kAreaDataRead));
  EXPECT_FALSE(without.HearsOfGroup(under_7, kAreaDataRead));
  EXPECT_TRUE(without.HearsOfGroup(under_7));
  // The system administrator holds no rights word and hears of everything.
  EXPECT_TRUE(AdminScope::Of(kSystemAdminId, {}).HearsOfGroup(elsewhere, kAreaDataRead));
  EXPECT_FALSE(AdminScope::Of(kUser, AreaRecord(kArea, "a", {7}, kAreaDataRead)).HearsOfGroup(under_7, kAreaDataRead));
}

TEST(AdminScopeTest, ReadsRightsAndGroupsOfAnAreaAdministratorOnly) {
  // The word 0x14 carries the data-read right and not the users right, as the two checks below
  // expect.
  const std::vector<uint8_t> rec = AreaRecord(kArea, "a", {7, 9}, 0x14);
  const AdminScope area = AdminScope::Of(kArea, rec);
  EXPECT_TRUE(area.area_admin());
  EXPECT_TRUE(area.administrator());
  EXPECT_TRUE(area.HasRight(kAreaDataRead));
  EXPECT_FALSE(area.HasRight(kAreaUsers));
  EXPECT_EQ(std::vector<int32_t>(area.groups().begin(), area.groups().end()), (std::vector<int32_t>{7, 9}));

  // The same record held by a session acting for a user grants the user nothing.
  const AdminScope user = AdminScope::Of(kUser, rec);
  EXPECT_FALSE(user.administrator());
  EXPECT_EQ(user.rights(), 0);
  EXPECT_TRUE(user.groups().empty());

  // A stored count beyond the record's room, or below 0, is held to it.
  std::vector<uint8_t> big = AreaRecord(kArea, "a", {7}, 0);
  // Just the count is overwritten and the record keeps its length, so taking 100000 at its word
  // would read far past the bytes.
  StoreI32(big.data() + kAreaAdminGroupCountOffset, 100000);
  EXPECT_EQ(AdminScope::Of(kArea, big).groups().size(), static_cast<size_t>(kAreaAdminMaxGroups));
  // Turned into an unsigned size, -3 would be a huge count; the list must come out empty instead.
  StoreI32(big.data() + kAreaAdminGroupCountOffset, -3);
  EXPECT_TRUE(AdminScope::Of(kArea, big).groups().empty());
}

}  // namespace
