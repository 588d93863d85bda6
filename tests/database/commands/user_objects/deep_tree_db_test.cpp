// End to end: a user's tree far deeper than a hundred levels, built one
// folder write at a time over the packet client. Deleting its top, emptying
// the recycle folder, recounting the totals and refusing a move of a folder
// into its own sub-tree must reach every level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/obj_tree_fixture.h"

namespace {

constexpr int kLevels = 130;

class DeepObjTreeDbTest : public ObjTreeFixture {
 protected:
  void SetUp() override {
    ObjTreeFixture::SetUp();
    if (HasFatalFailure()) return;
    BuildChain();
  }
  // A chain of folders below the root, a sign in the deepest one.
  void BuildChain() {
    chain_.clear();
    ASSERT_EQ(PutFolder(alice_, 0, FolderWrite(1, 0, "R", 5, {})), 1);
    int64_t parent = 1;
    for (int level = 1; level <= kLevels; ++level) {
      const std::string name = "f" + std::to_string(level);
      const int64_t id = PutNewFolder(alice_, parent, name.c_str());
      ASSERT_GT(id, 0) << level;
      chain_.push_back(id);
      parent = id;
    }
    sign_ = PutObject(alice_, {0, parent, 7, 0, 0, 1, "deep"}, SignRecordBytes("deep"));
    ASSERT_GT(sign_, 0);
  }

  int64_t Rows(const char* table, const std::string& where = "") {
    return db_.Int(std::string("select count(*) from ") + table + " where userid=10001" + where);
  }
  // 343 on one object of folder.
  void Delete(int64_t folder, int64_t id, uint32_t mode) {
    std::vector<uint8_t> del(24, 0);
    StoreI64(del.data(), folder);
    StoreI64(del.data() + 8, id);
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(alice_, 343, mode, del, &answer));
    EXPECT_EQ(answer.value, 0u);
  }
  // allcnt of the root and of the recycle folder, as 347 reports them.
  std::pair<int32_t, int32_t> Totals() {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(alice_, 347, 0, {}, &answer));
    if (answer.body.size() < 20) return {-1, -1};
    return {LoadI32(answer.body.data() + 8), LoadI32(answer.body.data() + 16)};
  }

  std::vector<int64_t> chain_;
  int64_t sign_ = 0;
};

TEST_F(DeepObjTreeDbTest, DeletingTheTopReachesEveryLevelAndTheRecycleFolderEmptiesWhole) {
  ASSERT_EQ(Rows("user_obj_0"), kLevels + 1);
  ASSERT_EQ(Rows("user_obj_group_0"), kLevels + 1);
  struct Case {
    const char* what;
    uint32_t mode;
    int64_t flagged;  // object rows left flagged deleted
  } cases[] = {
      {"to the recycle folder", 0, kLevels + 1},
      {"to the recycle folder, leaving the list", 3, kLevels + 1},
      {"purged", 1, 0},
  };
  for (const Case& c : cases) {
    if (chain_.empty()) {
      BuildChain();
      if (HasFatalFailure()) return;
    }
    Delete(1, chain_[0], c.mode);
    EXPECT_EQ(Rows("user_obj_0", " and delflag=0"), 0) << c.what;
    EXPECT_EQ(Rows("user_obj_0", " and delflag=1"), c.flagged) << c.what;
    // Only the root and the recycle folder keep a folder row.
    EXPECT_EQ(db_.Rows("select uoid from user_obj_group_0 where userid=10001 order by uoid"), "1\n9\n") << c.what;
    EXPECT_EQ(Totals().second, c.flagged) << c.what;
    Delete(9, 9, 0);
    EXPECT_EQ(Rows("user_obj_0"), 0) << c.what;
    chain_.clear();
  }
}

// A delete deep down recounts every folder up to the root.
TEST_F(DeepObjTreeDbTest, TotalsAreRecountedUpToTheRoot) {
  const int64_t second = PutObject(alice_, {0, chain_.back(), 7, 0, 0, 1, "second"}, SignRecordBytes("second"));
  ASSERT_GT(second, 0);
  Delete(chain_.back(), second, 1);
  // The root holds the chain's folders and the sign.
  EXPECT_EQ(Totals().first, kLevels + 1);
  EXPECT_EQ(db_.Int("select allcnt from user_obj_group_0 where userid=10001 and uoid=" + std::to_string(chain_[0])),
            kLevels);
}

// The top folder into the deepest one would cut the chain off the tree.
TEST_F(DeepObjTreeDbTest, AFolderNeverMovesIntoItsOwnSubTreeAtAnyDepth) {
  const int64_t top = chain_[0], deepest = chain_.back();
  EXPECT_EQ(PutFolder(alice_, 0, FolderWrite(top, deepest, "f1", 1, {})), 0);
  EXPECT_EQ(PutObject(alice_, {top, deepest, 30, 0, 0, 1, "f1"}, FolderRecordBytes("f1", 1)), 0);
  EXPECT_EQ(db_.Int("select uoparentid from user_obj_group_0 where userid=10001 and uoid=" + std::to_string(top)), 1);
  EXPECT_EQ(db_.Int("select uoparentid from user_obj_0 where userid=10001 and uoid=" + std::to_string(top)), 1);
  // A sound move deep down is answered.
  const int64_t side = PutNewFolder(alice_, 1, "side");
  ASSERT_GT(side, 0);
  EXPECT_EQ(PutFolder(alice_, 0, FolderWrite(side, deepest, "side", 1, {})), side);
  EXPECT_EQ(db_.Int("select uoparentid from user_obj_group_0 where userid=10001 and uoid=" + std::to_string(side)),
            deepest);
}

// The path of the deepest folder (405) names every folder from the root.
TEST_F(DeepObjTreeDbTest, ThePathOfTheDeepestFolderStartsAtTheRoot) {
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice_, 405, 0, I64Bytes({0, chain_.back()}), &answer));
  std::string expected = "/R";
  for (int level = 1; level <= kLevels; ++level) expected += "/f" + std::to_string(level);
  ASSERT_GE(answer.body.size(), 16u);
  EXPECT_EQ(std::string(answer.body.begin() + 16, answer.body.end()), expected);
}

}  // namespace
