// End to end: walks of the favourites tree where it is damaged or awkward:
// a folder that is its own parent, two folders that are each other's parent,
// a folder listed together with its own content, a folder fuller than one
// request's ids, and parents that are missing or are no folder. Deleting,
// renewing counts, restoring, moving, importing and exporting must each end,
// meet every row once and never leave a row whose parent is gone or lies
// below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/favorite_fixture.h"

namespace {

// Projects (alice manages) holds Keep and the sound chain Top > Mid > Leaf.
// Loop is its own parent and holds Direct and Inner with Thing. Ring A and
// Ring B are each other's parent; Below hangs in Ring B with Below Thing.
constexpr int64_t kProjects = 50001, kKeep = 50002;
constexpr int64_t kDirect = 50010, kLoop = 50011, kInner = 50012, kThing = 50013;
constexpr int64_t kRingA = 50020, kRingB = 50021, kBelow = 50022, kBelowThing = 50023;
constexpr int64_t kTop = 50030, kMid = 50031, kLeaf = 50032;
constexpr int64_t kMissing = 59999;
constexpr size_t kRestoreSize = 688;

std::string Ids(const std::vector<int64_t>& ids) {
  std::string s;
  for (const int64_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class FavoriteLoopDbTest : public FavoriteFixture {
 protected:
  void SetUp() override {
    FavoriteFixture::SetUp();
    if (HasFatalFailure()) return;
    BuildDamagedTree();
  }
  // Empties the favourites tables and writes the tree again.
  void BuildDamagedTree() {
    for (const char* table : {"favorite", "favorite_bak", "favo_group_attr"}) {
      ASSERT_TRUE(db_.Exec(std::string("delete from ") + table));
    }
    const std::vector<uint8_t> alice = TestRightEntry(10001, 0xa3);
    AddRow({.id = kProjects, .name = "Projects", .data = alice});
    AddRow({.id = kKeep, .pid = kProjects, .name = "Keep", .type = 5, .data = {1}});
    AddRow({.id = kTop, .pid = kProjects, .name = "Top", .data = alice});
    AddRow({.id = kMid, .pid = kTop, .name = "Mid", .data = alice});
    AddRow({.id = kLeaf, .pid = kMid, .name = "Leaf", .type = 5, .data = {2}});
    AddRow({.id = kLoop, .pid = kLoop, .name = "Loop", .data = alice});
    AddRow({.id = kDirect, .pid = kLoop, .owner = 10001, .name = "Direct", .type = 5, .data = {3}});
    AddRow({.id = kInner, .pid = kLoop, .name = "Inner", .data = alice});
    AddRow({.id = kThing, .pid = kInner, .name = "Thing", .type = 5, .data = {4}});
    AddRow({.id = kRingA, .pid = kRingB, .name = "Ring A", .data = alice});
    AddRow({.id = kRingB, .pid = kRingA, .name = "Ring B", .data = alice});
    AddRow({.id = kBelow, .pid = kRingB, .name = "Below", .data = alice});
    AddRow({.id = kBelowThing, .pid = kBelow, .name = "Below Thing", .type = 5, .data = {5}});
  }
  void AddBackup(int64_t id, int64_t pid, uint32_t mtime, const std::string& name, int32_t type = 5) {
    ASSERT_TRUE(db_.Exec("insert into favorite_bak(id,bkuser,bktype,bktime,pid,userid,sn,name,type,showlevel,"
                         "groupattr,allcnt,mtime,md5,datalen,data) values(" +
                         std::to_string(id) + ",9999,0," + std::to_string(mtime) + "," + std::to_string(pid) +
                         ",9999,0,'" + name + "'," + std::to_string(type) + ",0,0,1," + std::to_string(mtime) +
                         ",3,0,'')"));
  }
  // The rows other than ids, without the counts and tags a deletion renews.
  std::string Others(const std::vector<int64_t>& ids) {
    return db_.Rows("select concat_ws('|',id,pid,userid,sn,name,type,hex(data)) from favorite where id not in(" +
                    Ids(ids) + ") order by id");
  }
  int64_t Present(const std::vector<int64_t>& ids) { return Count("favorite", "id in(" + Ids(ids) + ")"); }
  // Rows whose parent is neither the root nor a row.
  int64_t Orphans() {
    return db_.Int("select count(*) from favorite f where f.pid<>0 and not exists(select 1 from favorite p where "
                   "p.id=f.pid)");
  }
  ReceivedPacket Send(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body, uint32_t value = 0) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, cmd, value, body, &answer));
    return answer;
  }
  std::vector<int64_t> Import(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& pkg) {
    const ReceivedPacket answer = Send(c, cmd, pkg);
    EXPECT_EQ(answer.value, 0u);
    std::vector<int64_t> ids;
    for (size_t at = 0; at + 8 <= answer.body.size(); at += 8) ids.push_back(LoadI64(answer.body.data() + at));
    return ids;
  }
};

TEST_F(FavoriteLoopDbTest, DeletesInALoopTakeItWholeAndNothingElse) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  const std::vector<int64_t> loop = {kLoop, kDirect, kInner, kThing};
  const std::vector<int64_t> ring = {kRingA, kRingB, kBelow, kBelowThing};
  const std::vector<int64_t> chain = {kTop, kMid, kLeaf};
  struct Case {
    const char* what;
    std::vector<int64_t> request;
    std::vector<int64_t> gone;
  } cases[] = {
      {"a folder that is its own parent", {kLoop}, loop},
      {"the same, listed after an object in it", {kDirect, kLoop}, loop},
      {"the same, listed with its sub-folder", {kInner, kLoop}, loop},
      {"a folder of a ring", {kRingA}, ring},
      {"both folders of a ring", {kRingB, kRingA}, ring},
      {"a sound folder listed with what lies in it", {kLeaf, kTop, kMid}, chain},
  };
  for (const Case& c : cases) {
    BuildDamagedTree();
    const std::string others = Others(c.gone);
    std::vector<uint8_t> request;
    for (const int64_t id : c.request) {
      const std::vector<uint8_t> one = TestI64s({id});
      request.insert(request.end(), one.begin(), one.end());
    }
    EXPECT_EQ(Send(alice, 783, request).value, 0u) << c.what;
    EXPECT_EQ(Present(c.gone), 0) << c.what;
    EXPECT_EQ(Count("favorite_bak", "bktype=1 and id in(" + Ids(c.gone) + ")"), static_cast<int64_t>(c.gone.size()))
        << c.what;
    EXPECT_EQ(Others(c.gone), others) << c.what;
    EXPECT_EQ(Orphans(), 0) << c.what;
  }
}

// More children than one request may name: the folder still goes whole.
TEST_F(FavoriteLoopDbTest, AFolderFullerThanOneRequestGoesWhole) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  constexpr int64_t kFull = 50040;
  AddRow({.id = kFull, .pid = kProjects, .name = "Full"});
  ASSERT_TRUE(db_.Exec("insert into favorite(id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,"
                       "data,optuid) select 60000+seq," + std::to_string(kFull) +
                       ",9999,seq,concat('n',seq),5,0,0,1,1000,1,0,'',0 from seq_1_to_10001"));
  // Ten thousand backups before the delete: minutes on a busy machine with
  // the race checker, well past one packet's usual wait.
  ASSERT_TRUE(admin.Send(233, 0, TestI64s({kFull})));
  ReceivedPacket answer;
  do {
    ASSERT_TRUE(admin.Read(&answer, 300000));
  } while (answer.cmd != 234);
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(Count("favorite", "id=" + std::to_string(kFull) + " or pid=" + std::to_string(kFull)), 0);
  EXPECT_EQ(Count("favorite_bak", "bktype=1"), 10002);
  EXPECT_EQ(Orphans(), 0);
}

// A walk up that comes back to a folder it renewed stops there, and a folder
// that is its own parent does not count itself.
TEST_F(FavoriteLoopDbTest, CountsRenewedInALoopCountEachFolderOnce) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  EXPECT_EQ(Send(alice, 783, TestI64s({kDirect})).value, 0u);
  EXPECT_EQ(Column(kLoop, "allcnt"), 1 + 1);
  EXPECT_EQ(Send(alice, 783, TestI64s({kBelowThing})).value, 0u);
  EXPECT_EQ(Column(kBelow, "allcnt"), 1);
  EXPECT_EQ(Column(kRingB, "allcnt"), 1 + 1 + 1);
  EXPECT_EQ(Column(kRingA, "allcnt"), 1 + 3);
}

TEST_F(FavoriteLoopDbTest, RestoresInALoopWalkEachFolderOnce) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  AddBackup(kDirect, kLoop, 500, "Direct 1");
  AddBackup(kBelowThing, kBelow, 500, "Below Thing 1");
  struct Case {
    const char* what;
    int64_t folder;
    int64_t changed;
    std::string name;
  } cases[] = {
      {"a folder that is its own parent", kLoop, kDirect, "Direct 1"},
      {"a folder of a ring", kRingA, kBelowThing, "Below Thing 1"},
  };
  for (const Case& c : cases) {
    const std::string before = FavSnapshot();
    const ReceivedPacket preview = Send(admin, 275, TestFavRestoreRequest(c.folder, 700, true, true, 3));
    EXPECT_EQ(preview.value, 1u) << c.what;
    ASSERT_EQ(preview.body.size(), kRestoreSize) << c.what;
    EXPECT_EQ(LoadI64(preview.body.data()), c.changed) << c.what;
    EXPECT_EQ(FavSnapshot(), before) << c.what;
    EXPECT_EQ(Send(admin, 275, TestFavRestoreRequest(c.folder, 700, false, true, 3)).value, 1u) << c.what;
    EXPECT_EQ(db_.Text("select name from favorite where id=" + std::to_string(c.changed)), c.name) << c.what;
  }
}

// Top once lay in Mid, which lies in Top now: bringing that version back
// would make the two each other's parent. The item stays as it is.
TEST_F(FavoriteLoopDbTest, ARestoreNeverPutsAFolderBelowItself) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  AddBackup(kTop, kMid, 500, "Top 1", 30);
  const std::string before = FavSnapshot();
  EXPECT_EQ(static_cast<int32_t>(Send(admin, 275, TestFavRestoreRequest(kTop, 500, false, false, 0)).value), -1);
  EXPECT_EQ(FavSnapshot(), before);
  // Within a folder's restore the rest goes on; Top stays where it is.
  EXPECT_EQ(Send(admin, 275, TestFavRestoreRequest(kProjects, 500, false, true, 1)).value, 1u);
  EXPECT_EQ(Column(kTop, "pid"), kProjects);
  EXPECT_EQ(Column(kMid, "pid"), kTop);
}

TEST_F(FavoriteLoopDbTest, MovesIntoALoopOrNoFolderAreRefusedAndAMoveOutRepairsIt) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
  } cases[] = {
      {"into a folder that is its own parent", TestFavMoveRequest(kLoop, kProjects, kKeep)},
      {"into a ring", TestFavMoveRequest(kRingB, kProjects, kKeep)},
      {"a ring folder into the folder below it", TestFavMoveRequest(kBelow, kRingA, kRingB)},
      {"into a folder that does not exist", TestFavMoveRequest(kMissing, kProjects, kKeep)},
      {"into an object", TestFavMoveRequest(kLeaf, kProjects, kKeep)},
  };
  const std::string before = FavSnapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(Send(admin, 277, c.request, 1).value, 0u) << c.what;
    EXPECT_EQ(FavSnapshot(), before) << c.what;
  }
  EXPECT_EQ(Send(admin, 277, TestFavMoveRequest(kProjects, 0, kLoop), 1).value, 0u);
  EXPECT_EQ(Column(kLoop, "pid"), kProjects);
  // Projects counts itself, Keep, Top as stored, and Loop with its two items.
  EXPECT_EQ(Column(kProjects, "allcnt"), 1 + 1 + 1 + 3);
}

TEST_F(FavoriteLoopDbTest, ImportsIntoALoopOrNoFolderArePassedOver) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  struct Case {
    const char* what;
    PacketClient* who;
    uint16_t cmd;
    std::vector<TestFavPkgItem> items;
    std::vector<int64_t> answer;
  } cases[] = {
      {"an item into a folder that does not exist", &admin, 237,
       {{.id = kKeep, .pid = kMissing, .name = "Keep", .type = 5, .data = Bytes("k")}}, {kKeep}},
      {"a new item into a folder that does not exist", &admin, 237,
       {{.pid = kMissing, .name = "x", .type = 5, .data = Bytes("x")}}, {0}},
      {"a new folder into an object", &admin, 237, {{.pid = kLeaf, .name = "f"}}, {0}},
      {"an item into a folder that is its own parent", &admin, 237,
       {{.id = kKeep, .pid = kLoop, .name = "Keep", .type = 5, .data = Bytes("k")}}, {kKeep}},
      {"a ring folder into the folder below it", &alice, 787, {{.id = kRingA, .pid = kBelow, .name = "Ring A"}},
       {kRingA}},
  };
  const std::string before = FavSnapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(Import(*c.who, c.cmd, TestFavPkg(c.items)), c.answer) << c.what;
    EXPECT_EQ(FavSnapshot(), before) << c.what;
  }
}

// A first folder that is passed over hands its owner to nobody: not to the
// item that happens to come first in the answer.
TEST_F(FavoriteLoopDbTest, AnOwnerPassedDownFromAFirstFolderPassedOverReachesNothing) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  for (const int64_t parent : {kMissing, kLeaf}) {
    EXPECT_EQ(Import(admin, 237,
                     TestFavPkg({{.pid = parent, .name = "New", .userid = 10002, .flags = 1},
                                 {.id = kTop, .pid = kProjects, .name = "Top"}})),
              (std::vector<int64_t>{kTop}))
        << parent;
    EXPECT_EQ(Column(kTop, "userid"), 9999) << parent;
    EXPECT_EQ(Column(kMid, "userid"), 9999) << parent;
  }
}

TEST_F(FavoriteLoopDbTest, RightsPassedDownALoopReachEachFolderOnce) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const std::vector<uint8_t> carol = TestRightEntry(10003, 0x03);
  const std::string with_carol = "select id from favorite where hex(data)='13270000000000000300000000000000' order by id";
  std::vector<uint8_t> request = TestI64s({kLoop});
  request.insert(request.end(), carol.begin(), carol.end());
  EXPECT_EQ(Send(admin, 231, request, 1).value, 0u);
  EXPECT_EQ(db_.Rows(with_carol), "50011\n50012\n");
  StoreI64(request.data(), kRingA);
  EXPECT_EQ(Send(admin, 231, request, 1).value, 0u);
  EXPECT_EQ(db_.Rows(with_carol), "50011\n50012\n50020\n50021\n50022\n");
}

TEST_F(FavoriteLoopDbTest, AnExportOfALoopHoldsEachItemOnce) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  for (const auto& [folder, expected] :
       {std::pair<int64_t, std::vector<int64_t>>{kLoop, {kDirect, kLoop, kInner, kThing}},
        {kRingA, {kRingA, kRingB, kBelow, kBelowThing}}}) {
    const ReceivedPacket answer = Send(alice, 785, TestFavExportRequest(0, true, {folder}));
    const std::vector<int64_t> ids = TestFavExportIds(answer.body);
    EXPECT_EQ(ids, expected) << folder;
    EXPECT_EQ(answer.value, expected.size()) << folder;
  }
}

}  // namespace
