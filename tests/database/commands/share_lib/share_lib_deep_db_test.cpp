// End to end: a shared-library chain far deeper than a hundred levels,
// stored one folder at a time, with an object in its deepest folder.
// Deleting its top, moving into its deepest folder, passing rights down,
// searching and walking up must reach every level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "tests/support/database/share_lib_fixture.h"

namespace {

constexpr int kLevels = 130;
constexpr size_t kAncestorRecSize = 112;

class ShareLibDeepTest : public ShareLibFixture {
 protected:
  void SetUp() override {
    ShareLibFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LoginCrew({.admin = &admin_}));
    keep_ = Make({.pid = kTestShareRoot, .type = 5, .name = "Keep", .data = {1}});
    int64_t parent = kTestShareRoot;
    for (int level = 1; level <= kLevels; ++level) {
      parent = Make({.pid = parent, .name = "f" + std::to_string(level)});
      ASSERT_GT(parent, 0) << level;
      chain_.push_back(parent);
    }
    deep_ = Make({.pid = parent, .type = 5, .name = "Deep", .data = {4, 5}});
  }
  int64_t Make(const TestLibObject& object) {
    auto [result, id] = Store(admin_, object);
    EXPECT_EQ(result, 0) << object.name;
    return id;
  }
  std::string Column(const std::string& column, int64_t id) {
    return db_.Text("select " + column + " from share_lib where id=" + std::to_string(id));
  }

  PacketClient admin_;
  std::vector<int64_t> chain_;
  int64_t keep_ = 0, deep_ = 0;
};

TEST_F(ShareLibDeepTest, DeletingTheTopTakesEveryLevel) {
  EXPECT_EQ(Ask1(admin_, 751, TestDeleteRequest({chain_[0]})), 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where name like 'f%' or name='Deep'"), 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib_data where id=" + std::to_string(deep_)), 0);
  EXPECT_EQ(Column("name", keep_), "Keep");
}

TEST_F(ShareLibDeepTest, MovesIntoTheDeepestFolder) {
  const int64_t top = chain_[0], deepest = chain_.back();
  // The top into its own deepest folder would cut the chain off the library.
  EXPECT_EQ(Ask1(admin_, 763, TestPasteRequest(deepest, true, {top})), 0);
  EXPECT_EQ(Column("pid", top), std::to_string(kTestShareRoot));
  EXPECT_EQ(Ask1(admin_, 763, TestPasteRequest(deepest, true, {keep_})), 1);
  EXPECT_EQ(Column("pid", keep_), std::to_string(deepest));
}

TEST_F(ShareLibDeepTest, RightsPassDownToTheDeepestFolder) {
  const std::vector<uint8_t> everyone_reads = TestRightEntry(0, 0x03);
  std::string expected;
  Base64EncodeWith(everyone_reads.data(), 16, expected, kBase64Program);
  EXPECT_EQ(Ask1(admin_, 835, TestRightsRequest(0x11, 0, 1, 1, TestCat(TestI64s({chain_[0]}), everyone_reads))), 0);
  EXPECT_EQ(Column("rightdata", chain_.back()), expected);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where name like 'f%' and rightdata='" + expected + "'"), kLevels);
}

TEST_F(ShareLibDeepTest, ASearchAndTheWalkUpReachEveryLevel) {
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin_, 831, 0, TestSearchRequest(chain_[0], false, true, "Deep"), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_GE(answer.body.size(), kTestShareLibRecSize);
  EXPECT_EQ(LoadI64(answer.body.data()), deep_);
  // The Share root, the chain and the object, from the top down.
  ASSERT_TRUE(Ask(admin_, 833, 0, TestI64s({deep_}), &answer));
  ASSERT_EQ(answer.body.size(), (kLevels + 2) * kAncestorRecSize);
  EXPECT_EQ(LoadI64(answer.body.data()), kTestShareRoot);
  EXPECT_EQ(LoadI64(answer.body.data() + (kLevels + 1) * kAncestorRecSize), deep_);
}

}  // namespace
