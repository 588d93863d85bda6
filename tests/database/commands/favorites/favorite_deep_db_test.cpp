// End to end: a favourites chain far deeper than a hundred levels, one
// object in each folder. Deleting its top, exporting it, renewing the counts
// up its chain and moving into its deepest folder must reach every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/favorite_fixture.h"

namespace {

constexpr int kLevels = 202;
// Projects at the root holds Keep and the chain: folder i is 70000 + i, its
// object 80000 + i, folder 1 lies in Projects.
constexpr int64_t kProjects = 60001, kKeep = 60002;
constexpr int64_t kFolderBase = 70000, kObjectBase = 80000;
constexpr int64_t kTop = kFolderBase + 1, kDeepest = kFolderBase + kLevels;

class FavoriteDeepDbTest : public FavoriteFixture {
 protected:
  void SetUp() override {
    FavoriteFixture::SetUp();
    if (HasFatalFailure()) return;
    AddRow({.id = kProjects, .name = "Projects", .data = TestRightEntry(10001, 0xa3)});
    AddRow({.id = kKeep, .pid = kProjects, .name = "Keep", .type = 5, .data = {1}});
    const std::string levels = " from seq_1_to_" + std::to_string(kLevels);
    ASSERT_TRUE(db_.Exec("insert into favorite(id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,"
                         "data,optuid) select " + std::to_string(kFolderBase) + "+seq,if(seq=1," +
                         std::to_string(kProjects) + "," + std::to_string(kFolderBase) +
                         "+seq-1),9999,1,concat('f',seq),30,0,0,1,1000,1,0,'',0" + levels));
    ASSERT_TRUE(db_.Exec("insert into favorite(id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,"
                         "data,optuid) select " + std::to_string(kObjectBase) + "+seq," + std::to_string(kFolderBase) +
                         "+seq,9999,2,concat('o',seq),5,0,0,1,1000,1,1,'x',0" + levels));
  }
  ReceivedPacket Send(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body, uint32_t value = 0) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, cmd, value, body, &answer));
    return answer;
  }
  int64_t ChainRows() {
    return Count("favorite", "id between " + std::to_string(kFolderBase) + " and " +
                                 std::to_string(kObjectBase + kLevels));
  }
};

TEST_F(FavoriteDeepDbTest, DeletingTheTopTakesEveryLevel) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_EQ(ChainRows(), 2 * kLevels);
  EXPECT_EQ(Send(admin, 233, TestI64s({kTop})).value, 0u);
  EXPECT_EQ(ChainRows(), 0);
  EXPECT_EQ(Count("favorite_bak", "bktype=1"), 2 * kLevels);
  // Projects counts itself and Keep.
  EXPECT_EQ(Column(kProjects, "allcnt"), 2);
}

TEST_F(FavoriteDeepDbTest, AnExportWithContentsIsWhole) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const ReceivedPacket answer = Send(admin, 235, TestFavExportRequest(0, true, {kTop}));
  EXPECT_EQ(answer.value, static_cast<uint32_t>(2 * kLevels));
  const std::vector<int64_t> ids = TestFavExportIds(answer.body);
  ASSERT_EQ(ids.size(), static_cast<size_t>(2 * kLevels));
  EXPECT_EQ(ids.front(), kTop);
  EXPECT_EQ(ids[kLevels - 1], kDeepest);
  EXPECT_EQ(ids.back(), kObjectBase + kLevels);
}

// Deleting the deepest object renews every folder's count up to Projects.
TEST_F(FavoriteDeepDbTest, CountsAreRenewedUpTheWholeChain) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  EXPECT_EQ(Send(admin, 233, TestI64s({kObjectBase + kLevels})).value, 0u);
  EXPECT_EQ(Column(kDeepest, "allcnt"), 1);
  // Each folder above counts itself, its object and the folder below it.
  EXPECT_EQ(Column(kTop, "allcnt"), 2 * (kLevels - 1) + 1);
  EXPECT_EQ(Column(kProjects, "allcnt"), 1 + 1 + 2 * (kLevels - 1) + 1);
}

TEST_F(FavoriteDeepDbTest, MovesIntoTheDeepestFolder) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  // The top into its own deepest folder would cut the chain off the tree.
  EXPECT_EQ(Send(admin, 277, TestFavMoveRequest(kDeepest, kProjects, kTop), 1).value, 0u);
  EXPECT_EQ(Column(kTop, "pid"), kProjects);
  // Anything else goes there.
  EXPECT_EQ(Send(admin, 277, TestFavMoveRequest(kDeepest, kProjects, kKeep), 1).value, 0u);
  EXPECT_EQ(Column(kKeep, "pid"), kDeepest);
  EXPECT_EQ(Column(kTop, "allcnt"), 2 * kLevels + 1);
}

// The deepest object changed after the time: a restore of the top's
// contents finds it and brings its old version back.
TEST_F(FavoriteDeepDbTest, ARestoreOfTheTopReachesTheDeepestLevel) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const int64_t object = kObjectBase + kLevels;
  ASSERT_TRUE(db_.Exec("insert into favorite_bak(id,bkuser,bktype,bktime,pid,userid,sn,name,type,showlevel,groupattr,"
                       "allcnt,mtime,md5,datalen,data) values(" + std::to_string(object) + ",9999,0,500," +
                       std::to_string(kDeepest) + ",9999,2,'old',5,0,0,1,500,3,1,'y')"));
  const ReceivedPacket preview = Send(admin, 275, TestFavRestoreRequest(kTop, 700, true, true, 1));
  EXPECT_EQ(preview.value, 1u);
  ASSERT_EQ(preview.body.size(), 688u);
  EXPECT_EQ(LoadI64(preview.body.data()), object);
  EXPECT_EQ(db_.Text("select name from favorite where id=" + std::to_string(object)), "o" + std::to_string(kLevels));
  EXPECT_EQ(Send(admin, 275, TestFavRestoreRequest(kTop, 700, false, true, 1)).value, 1u);
  EXPECT_EQ(db_.Text("select concat(name,data) from favorite where id=" + std::to_string(object)), "oldy");
}

}  // namespace
