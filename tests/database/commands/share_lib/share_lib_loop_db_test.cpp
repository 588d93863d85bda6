// End to end: walks of the shared-library tree where it is damaged or
// awkward: rows that name themselves or each other as parents, a folder listed
// together with its own content, a folder fuller than one delete takes.
// Passing rights down, moving, deleting, searching and walking up must each
// end with a refusal or a bounded answer and leave every other row as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "tests/support/database/share_lib_fixture.h"

namespace {

std::string Ids(const std::vector<int64_t>& ids) {
  std::string s;
  for (const int64_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

class ShareLibLoopTest : public ShareLibFixture {
 protected:
  // Projects (alice may write but not manage) with an object Keep; below it,
  // before the damage: Loop with Inner and its object Thing, and Ring A with
  // Ring B and its folder Below. Then Loop is made its own parent and Ring A
  // the child of Ring B.
  void BuildDamagedTree(PacketClient& admin) {
    const std::vector<uint8_t> alice_writes = TestRightEntry(10001, 0x23);
    projects_ = Make(admin, {.pid = kTestShareRoot, .name = "Projects", .entries = alice_writes});
    keep_ = Make(admin, {.pid = projects_, .type = 5, .name = "Keep", .data = {1, 2, 3}});
    loop_ = Make(admin, {.pid = projects_, .name = "Loop", .entries = alice_writes});
    inner_ = Make(admin, {.pid = loop_, .name = "Inner", .entries = alice_writes});
    thing_ = Make(admin, {.pid = inner_, .type = 5, .name = "Thing", .data = {4, 5}});
    ring_a_ = Make(admin, {.pid = projects_, .name = "Ring A"});
    ring_b_ = Make(admin, {.pid = ring_a_, .name = "Ring B"});
    below_ = Make(admin, {.pid = ring_b_, .name = "Below"});
    ASSERT_TRUE(db_.Exec("update share_lib set pid=id where id=" + std::to_string(loop_)));
    ASSERT_TRUE(db_.Exec("update share_lib set pid=" + std::to_string(ring_b_) + " where id=" + std::to_string(ring_a_)));
  }
  int64_t Make(PacketClient& admin, const TestLibObject& object) {
    auto [result, id] = Store(admin, object);
    EXPECT_EQ(result, 0) << object.name;
    return id;
  }
  // Every row of the library but the damaged ones.
  std::string Unrelated() {
    const std::string damaged = Ids({loop_, inner_, thing_, ring_a_, ring_b_, below_});
    return db_.Rows("select concat_ws('|',id,pid,userid,name,type,rightcnt,rightdata,mtime) from share_lib where id not in(" +
                    damaged + ") order by id") +
           db_.Rows("select concat_ws('|',id,dlen,md5(data)) from share_lib_data where id not in(" + damaged +
                    ") order by id");
  }
  int64_t Present(const std::vector<int64_t>& ids) {
    return db_.Int("select count(*) from share_lib where id in(" + Ids(ids) + ")");
  }
  std::string Column(const std::string& column, int64_t id) {
    return db_.Text("select " + column + " from share_lib where id=" + std::to_string(id));
  }

  static std::vector<uint8_t> RightsRequest(uint32_t flags, int64_t owner, int64_t id, const std::vector<uint8_t>& entries) {
    return TestRightsRequest(flags, owner, 1, static_cast<int32_t>(entries.size() / 16), TestCat(TestI64s({id}), entries));
  }
  static std::vector<uint8_t> MoveRequest(int64_t target, std::initializer_list<int64_t> ids) {
    return TestPasteRequest(target, true, ids);
  }

  int64_t projects_ = 0, keep_ = 0, loop_ = 0, inner_ = 0, thing_ = 0, ring_a_ = 0, ring_b_ = 0, below_ = 0;
};

TEST_F(ShareLibLoopTest, RightsAndOwnersPassedDownALoopReachEachFolderOnce) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  BuildDamagedTree(admin);
  const std::string unrelated = Unrelated();
  const std::vector<uint8_t> everyone_reads = TestRightEntry(0, 0x03);
  std::string expected;
  Base64EncodeWith(everyone_reads.data(), 16, expected, kBase64Program);

  // alice may write in Loop but not manage it: refused, nothing changes.
  const std::string before = Snapshot();
  EXPECT_EQ(Ask1(alice, 835, RightsRequest(0x11, 0, loop_, everyone_reads)), 0);
  EXPECT_EQ(Snapshot(), before);

  // A folder that is its own parent: itself and its sub-folder, not its object.
  EXPECT_EQ(Ask1(admin, 835, RightsRequest(0x11, 0, loop_, everyone_reads)), 0);
  EXPECT_EQ(Column("rightdata", loop_), expected);
  EXPECT_EQ(Column("rightdata", inner_), expected);
  EXPECT_EQ(Column("rightdata", thing_), "");
  // A ring of two folders: both and the folder hanging below it get the owner.
  EXPECT_EQ(Ask1(admin, 835, RightsRequest(0x33, 10002, ring_a_, everyone_reads)), 0);
  for (const int64_t id : {ring_a_, ring_b_, below_}) {
    EXPECT_EQ(Column("userid", id), "10002") << id;
    EXPECT_EQ(Column("rightdata", id), expected) << id;
  }
  EXPECT_EQ(Unrelated(), unrelated);
}

TEST_F(ShareLibLoopTest, MovesIntoALoopAreRefusedAndAMoveOutRepairsIt) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  BuildDamagedTree(admin);
  ExpectRefusals({
      {"into a folder that is its own parent", &admin, 763, MoveRequest(loop_, {keep_}), 0},
      {"into a folder below it", &admin, 763, MoveRequest(inner_, {keep_}), 0},
      {"one ring folder into the other", &admin, 763, MoveRequest(ring_b_, {ring_a_}), 0},
      {"a ring folder into the folder below the ring", &admin, 763, MoveRequest(below_, {ring_b_}), 0},
      {"a user into the loop", &alice, 763, MoveRequest(loop_, {keep_}), 0},
  });

  // The administrator moves the loop back under Projects: the walk up is whole again.
  const std::string unrelated = Unrelated();
  EXPECT_EQ(Ask1(admin, 763, MoveRequest(projects_, {loop_})), 1);
  EXPECT_EQ(Column("pid", loop_), std::to_string(projects_));
  EXPECT_EQ(Unrelated(), unrelated);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 833, 0, TestI64s({thing_}), &answer));
  ASSERT_EQ(answer.body.size(), 5 * 112u);
  EXPECT_EQ(LoadI64(answer.body.data()), kTestShareRoot);
  EXPECT_EQ(LoadI64(answer.body.data() + 4 * 112), thing_);
}

TEST_F(ShareLibLoopTest, AWalkUpOrASearchInALoopEnds) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  BuildDamagedTree(admin);
  const std::string before = Snapshot();
  // Up from Thing: Inner, then Loop once.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 833, 0, TestI64s({thing_}), &answer));
  ASSERT_EQ(answer.body.size(), 3 * 112u);
  EXPECT_EQ(LoadI64(answer.body.data()), loop_);
  EXPECT_EQ(LoadI64(answer.body.data() + 224), thing_);
  // Down from Loop: Thing once, though Loop lists itself.
  ASSERT_TRUE(Ask(admin, 831, 0, TestSearchRequest(loop_, false, true, "Thing"), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(admin, 831, 0, TestSearchRequest(ring_b_, false, true, "Below"), &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ShareLibLoopTest, DeletesInALoopEndAndTouchNothingElse) {
  PacketClient admin, alice, area;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  BuildDamagedTree(admin);
  // The area administrator administers Projects; outside its listed folder
  // it deletes as an administrator does.
  ASSERT_TRUE(LoginAreaOver(area, projects_));
  ExpectRefusals({
      {"a user who may not manage the loop", &alice, 751, TestDeleteRequest({loop_}), 1},
      {"a user inside the loop", &alice, 751, TestDeleteRequest({inner_, thing_}), 2},
  });

  // The administrators remove each damaged part whole, and nothing else.
  const std::string unrelated = Unrelated();
  EXPECT_EQ(Ask1(admin, 751, TestDeleteRequest({loop_})), 0);
  EXPECT_EQ(Present({loop_, inner_, thing_}), 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib_data where id=" + std::to_string(thing_)), 0);
  EXPECT_EQ(Ask1(area, 751, TestDeleteRequest({ring_b_, ring_a_})), 0);
  EXPECT_EQ(Present({ring_a_, ring_b_, below_}), 0);
  EXPECT_EQ(Unrelated(), unrelated);
}

// Not a loop, but the same bookkeeping: a folder listed together with what
// lies in it goes whole, whichever the database returns first.
TEST_F(ShareLibLoopTest, AFolderListedWithItsOwnContentIsDeletedWhole) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  const int64_t top = Make(admin, {.pid = kTestShareRoot, .name = "Top"});
  const int64_t mid = Make(admin, {.pid = top, .name = "Mid"});
  const int64_t leaf = Make(admin, {.pid = mid, .type = 5, .name = "Leaf", .data = {9}});
  const int64_t other = Make(admin, {.pid = kTestShareRoot, .name = "Other"});
  EXPECT_EQ(Ask1(admin, 751, TestDeleteRequest({leaf, top, mid})), 0);
  EXPECT_EQ(Present({top, mid, leaf}), 0);
  EXPECT_EQ(Present({other}), 1);
}

// A folder holding more than one delete takes stays, with what is left in
// it, instead of going while rows still name it; the next delete ends it.
TEST_F(ShareLibLoopTest, AFolderTooFullForOneDeleteIsEmptiedInTurns) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  const int64_t full = Make(admin, {.pid = kTestShareRoot, .name = "Full"});
  ASSERT_TRUE(db_.Exec("insert into share_lib(id,pid,userid,name,type,rightcnt,rightdata,cryptid,comment,mtime,md5,"
                       "ret1,ret2,datalen,ziplen) select 3000000000+seq," + std::to_string(full) +
                       ",9999,concat('n',seq),5,0,'',0,'',0,0,0,0,0,0 from seq_1_to_10001"));
  const std::string children = "select count(*) from share_lib where pid=" + std::to_string(full);
  EXPECT_EQ(Ask1(admin, 751, TestDeleteRequest({full})), 1);
  EXPECT_EQ(Present({full}), 1);
  EXPECT_EQ(db_.Int(children), 1);
  EXPECT_EQ(Ask1(admin, 751, TestDeleteRequest({full})), 0);
  EXPECT_EQ(Present({full}), 0);
  EXPECT_EQ(db_.Int(children), 0);
}

}  // namespace
