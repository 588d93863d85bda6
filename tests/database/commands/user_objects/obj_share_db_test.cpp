// End to end: alice shares folders and her attachment list; bob reaches her
// tree through the shared folder only, writes there while the share lets
// him, and is refused everywhere else, with the tables checked unchanged
// after every refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/core/db_state.h"
#include "foundation/codec/bytes.h"
#include "tests/support/database/obj_tree_fixture.h"

namespace {

struct Request {
  const char* what;
  uint16_t cmd;
  uint32_t value;
  std::vector<uint8_t> body;
};

std::vector<uint8_t> FolderShare(int64_t folder, int64_t fnd, int32_t flag) {
  std::vector<uint8_t> out = I64Bytes({folder, fnd, 0});
  StoreI32(out.data() + 16, flag);
  return out;
}

std::vector<uint8_t> AttaShare(std::initializer_list<std::pair<int64_t, int32_t>> entries) {
  std::vector<uint8_t> out;
  for (const auto& [fnd, flag] : entries) {
    std::vector<uint8_t> e = I64Bytes({fnd, 0});
    StoreI32(e.data() + 8, flag);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Alice's tree: R { shared { sub { t1 }, s1 }, private { p1 } }.
class ObjShareDbTest : public ObjTreeFixture {
 protected:
  void SetUp() override {
    ObjTreeFixture::SetUp();
    ASSERT_EQ(PutObject(alice_, {1, 0, 30, 0, 0, 1, "R"}, FolderRecordBytes("R", 2)), 1);
    ASSERT_EQ(PutFolder(alice_, 0, FolderWrite(1, 0, "R", 5, {})), 1);
    shared_ = PutNewFolder(alice_, 1, "shared");
    private_ = PutNewFolder(alice_, 1, "private");
    sub_ = PutNewFolder(alice_, shared_, "sub");
    ASSERT_GT(shared_, 0);
    ASSERT_GT(private_, 0);
    ASSERT_GT(sub_, 0);
    s1_ = PutObject(alice_, {0, shared_, 7, 0, 0, 1, "s1", 0, 71}, SignRecordBytes("s1"));
    t1_ = PutObject(alice_, {0, sub_, 7, 0, 0, 1, "t1", 0, 72}, SignRecordBytes("t1"));
    p1_ = PutObject(alice_, {0, private_, 7, 0, 0, 1, "p1", 0, 73}, SignRecordBytes("p1"));
    ASSERT_EQ(PutFolder(alice_, 1, FolderWrite(shared_, 1, "shared", 1, {{sub_, 0}, {s1_, 71}})), shared_);
    ASSERT_EQ(PutFolder(alice_, 1, FolderWrite(sub_, shared_, "sub", 1, {{t1_, 72}})), sub_);
    ASSERT_EQ(PutFolder(alice_, 1, FolderWrite(private_, 1, "private", 1, {{p1_, 73}})), private_);
    ASSERT_TRUE(LoginAs(bob_, "bob", kBobId));
  }

  // Sends a request; its answer (cmd + 1) when one came before the probe's.
  static bool Answered(PacketClient& c, uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body,
                       ReceivedPacket* out = nullptr) {
    ReceivedPacket answer;
    if (!c.Send(cmd, value, body)) return false;
    const bool got = AnsweredBeforeProbe(c, static_cast<uint16_t>(cmd + 1), &answer);
    if (out != nullptr) *out = answer;
    return got;
  }
  void Share(int64_t folder, int64_t fnd, int32_t flag) {
    ASSERT_TRUE(Answered(alice_, 393, 0, FolderShare(folder, fnd, flag)));
  }
  // Every row of the object and share tables.
  std::string Tables() {
    return db_.Rows("select concat_ws('|',userid,uoid,uoparentid,delflag,type,mtime,name,md5,datalen,hex(data)) "
                    "from user_obj_0 order by userid,uoid") +
           db_.Rows("select concat_ws('|',userid,uoid,uoparentid,savemerge,childcnt,allcnt,allsize,macid,mtime,"
                    "childtime,name,md5,datalen,hex(data)) from user_obj_group_0 order by userid,uoid") +
           db_.Rows("select concat_ws('|',userid,uoid,fndid,shareflag) from user_objgrp_share order by userid,uoid,fndid") +
           db_.Rows("select concat_ws('|',userid,fndid,shareflag) from user_atta_share order by userid,fndid");
  }
  // Each request goes unanswered and leaves every table as it was.
  void ExpectRefused(PacketClient& c, const std::vector<Request>& requests) {
    for (const Request& r : requests) {
      SCOPED_TRACE(r.what);
      const std::string before = Tables();
      EXPECT_FALSE(Answered(c, r.cmd, r.value, r.body));
      EXPECT_EQ(Tables(), before);
    }
  }
  std::vector<std::string> ListedNames(int64_t folder) {
    std::vector<std::string> names;
    for (const TestObjHeader& h : ListFolder(bob_, folder, -1, kAliceId)) names.push_back(h.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  PacketClient bob_, carol_;
  int64_t shared_ = 0, private_ = 0, sub_ = 0, s1_ = 0, t1_ = 0, p1_ = 0;
};

TEST_F(ObjShareDbTest, FriendReadsAndWritesInsideTheSharedFolderOnly) {
  Share(shared_, kBobId, 5);
  // The folders alice shares with bob, with his flag.
  ReceivedPacket answer;
  ASSERT_TRUE(Answered(bob_, 397, 0, I64Bytes({kAliceId}), &answer));
  ASSERT_EQ(answer.body.size(), 152u);
  EXPECT_EQ(LoadI64(answer.body.data()), shared_);
  EXPECT_EQ(answer.body[41], 1);
  EXPECT_EQ(answer.body[42], 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(answer.body.data() + 52), "shared");

  // The shared folder, and the folder below it without a share of its own.
  EXPECT_EQ(ListedNames(shared_), (std::vector<std::string>{"s1", "sub"}));
  EXPECT_EQ(ListedNames(sub_), (std::vector<std::string>{"t1"}));
  auto got = GetObjects(bob_, {s1_, t1_}, kAliceId);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, SignRecordBytes("s1"));
  EXPECT_EQ(got[1].second, SignRecordBytes("t1"));
  // The first object outside the share ends the list.
  got = GetObjects(bob_, {s1_, p1_, t1_}, kAliceId);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.uoid, s1_);
  EXPECT_TRUE(GetObjects(bob_, {p1_}, kAliceId).empty());
  // The path starts at the shared folder.
  ASSERT_TRUE(Answered(bob_, 405, 0, I64Bytes({kAliceId, sub_}), &answer));
  EXPECT_EQ(std::string(answer.body.begin() + 16, answer.body.end()), "/shared/sub");

  // Bob adds a sign to the sub-folder and lists it there.
  const std::vector<uint8_t> sign = SignRecordBytes("from bob");
  ASSERT_TRUE(Answered(bob_, 399, 1, ShareObject(kAliceId, {0, sub_, 7, 0, 0, 5, "n1", 0, 74}, sign), &answer));
  ASSERT_EQ(answer.body.size(), 8u);
  const int64_t n1 = LoadI64(answer.body.data());
  ASSERT_TRUE(Answered(bob_, 403, 2, ShareFolder(kAliceId, FolderWrite(sub_, shared_, "sub", 1, {{n1, 74}})), &answer));
  EXPECT_EQ(answer.value, 1u);
  got = GetObjects(alice_, {n1});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, sign);
  EXPECT_EQ(got[0].first.parent, sub_);
  ASSERT_TRUE(Answered(alice_, 331, 0, I64Bytes({sub_}), &answer));
  EXPECT_EQ(answer.body.size(), 8u + 2 * 20u);

  // Outside the shared folder nothing is written, nor deleted without the right.
  ExpectRefused(bob_, {
      {"object into the private folder", 399, 1, ShareObject(kAliceId, {0, private_, 7, 0, 0, 1, "x"}, sign)},
      {"private object moved into the share", 399, 1, ShareObject(kAliceId, {p1_, shared_, 7, 0, 0, 1, "x"}, sign)},
      {"deletion without the delete right", 343, 0, I64Bytes({shared_, s1_, 0, kAliceId})},
  });

  // Alice takes the share back: bob's session may neither write nor read on.
  ASSERT_TRUE(Answered(alice_, 395, 0, I64Bytes({shared_, 0, kBobId})));
  ExpectRefused(bob_, {
      {"write after the share was taken back", 399, 1, ShareObject(kAliceId, {0, sub_, 7, 0, 0, 1, "late"}, sign)},
      {"folder write after the share was taken back", 403, 2,
       ShareFolder(kAliceId, FolderWrite(sub_, shared_, "sub", 1, {{n1, 75}}))},
      {"listing after the share was taken back", 341, 0,
       [&] {
         std::vector<uint8_t> q(32, 0);
         StoreI64(q.data(), sub_);
         StoreI32(q.data() + 8, 1);
         StoreI64(q.data() + 24, kAliceId);
         return q;
       }()},
  });
}

TEST_F(ObjShareDbTest, FriendWritesOutsideTheShareAreRefused) {
  Share(shared_, kBobId, 5);
  bool answered = false;
  ListFolder(bob_, shared_, -1, kAliceId, &answered);
  ASSERT_TRUE(answered);
  const std::vector<uint8_t> sign = SignRecordBytes("x");
  std::vector<uint8_t> negative = ShareObject(kAliceId, {0, shared_, 7, 0, 0, 1, "a"}, sign);
  StoreI32(negative.data() + 16 + 124, -5);
  negative.insert(negative.end(), negative.begin(), negative.end());
  ExpectRefused(bob_, {
      {"object into the private folder", 399, 1, ShareObject(kAliceId, {0, private_, 7, 0, 0, 1, "x"}, sign)},
      {"object into the root", 399, 1, ShareObject(kAliceId, {0, 1, 7, 0, 0, 1, "x"}, sign)},
      {"the root's record", 399, 1, ShareObject(kAliceId, {1, shared_, 30, 0, 0, 1, "R"}, FolderRecordBytes("R", 0))},
      {"the shared folder's own record", 399, 1,
       ShareObject(kAliceId, {shared_, 1, 30, 0, 0, 1, "renamed"}, FolderRecordBytes("renamed", 0))},
      {"private object written in place", 399, 1, ShareObject(kAliceId, {p1_, private_, 7, 0, 0, 1, "x"}, sign)},
      {"negative record length", 399, 2, negative},
      {"folder write on the private folder", 403, 0,
       ShareFolder(kAliceId, FolderWrite(private_, 1, "private", 1, {{p1_, 73}}))},
      {"new folder under the private folder", 403, 0, ShareFolder(kAliceId, FolderWrite(0, private_, "new", 1, {}))},
      {"the shared folder given another parent", 403, 1,
       ShareFolder(kAliceId, FolderWrite(shared_, private_, "shared", 1, {{sub_, 0}, {s1_, 71}}))},
      {"a list that drops an object, without the delete right", 403, 1,
       ShareFolder(kAliceId, FolderWrite(shared_, 1, "shared", 1, {{sub_, 0}}))},
      {"the root folder", 403, 3, ShareFolder(kAliceId, FolderWrite(1, 0, "R", 1, {}))},
      {"deletion without the delete right", 343, 0, I64Bytes({shared_, s1_, 0, kAliceId})},
  });
  // A move inside the share is answered with value 0 and moves nothing.
  ReceivedPacket answer;
  ASSERT_TRUE(Answered(bob_, 403, 0, ShareFolder(kAliceId, FolderWrite(0, shared_, "other", 1, {})), &answer));
  const int64_t sibling = LoadI64(answer.body.data());
  ASSERT_TRUE(Answered(bob_, 399, 1,
                       ShareObject(kAliceId, {sibling, shared_, 30, 0, 0, 1, "other"}, FolderRecordBytes("other", 0))));
  ASSERT_TRUE(Answered(bob_, 403, 0, ShareFolder(kAliceId, FolderWrite(sub_, sibling, "sub", 1, {})), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(LoadI64(FolderInfo(alice_, sub_).data() + 8), shared_);

  // With the delete right: still never the special folders, the shared
  // folder itself or what lies outside it.
  Share(shared_, kBobId, 13);
  ExpectRefused(bob_, {
      {"root and recycle folder", 343, 0, I64Bytes({shared_, 1, 0, shared_, 9, 0, kAliceId})},
      {"the shared folder itself", 343, 0, I64Bytes({1, shared_, 0, kAliceId})},
      {"a private object named under the shared folder", 343, 1, I64Bytes({shared_, p1_, 0, kAliceId})},
      {"an object of the share named under the private folder", 343, 0, I64Bytes({private_, s1_, 0, kAliceId})},
  });
  ASSERT_TRUE(Answered(bob_, 343, 0, I64Bytes({shared_, s1_, 0, kAliceId})));
  const auto recycled = ListFolder(alice_, 9, 1);
  ASSERT_EQ(recycled.size(), 1u);
  EXPECT_EQ(recycled[0].uoid, s1_);
}

// A folder rewritten with a parent at or below itself would leave the tree
// in a loop; neither a friend with the write right nor the owner gets there,
// in any write mode, whether or not the folder has its object row.
TEST_F(ObjShareDbTest, AFolderNeverMovesBelowItself) {
  const int64_t deep = PutNewFolder(alice_, sub_, "deep");
  ASSERT_GT(deep, 0);
  ASSERT_EQ(PutFolder(alice_, 1, FolderWrite(sub_, shared_, "sub", 1, {{t1_, 72}, {deep, 0}})), sub_);
  // Folders written by folder writes alone have no object row: bare { inner }.
  const int64_t bare = PutFolder(alice_, 0, FolderWrite(0, shared_, "bare", 1, {}));
  ASSERT_GT(bare, 0);
  const int64_t inner = PutFolder(alice_, 0, FolderWrite(0, bare, "inner", 1, {}));
  ASSERT_GT(inner, 0);
  const std::vector<std::pair<int64_t, uint32_t>> sub_list = {{t1_, 72}, {deep, 0}};

  Share(shared_, kBobId, 5);
  bool answered = false;
  ListFolder(bob_, shared_, -1, kAliceId, &answered);
  ASSERT_TRUE(answered);
  ExpectRefused(bob_, {
      {"mode 1, under its own sub-folder", 403, 1, ShareFolder(kAliceId, FolderWrite(sub_, deep, "sub", 1, sub_list))},
      {"mode 2, under its own sub-folder", 403, 2, ShareFolder(kAliceId, FolderWrite(sub_, deep, "sub", 1, {}))},
      {"mode 1, under itself", 403, 1, ShareFolder(kAliceId, FolderWrite(sub_, sub_, "sub", 1, sub_list))},
      {"mode 0, no object row, under its own sub-folder", 403, 0,
       ShareFolder(kAliceId, FolderWrite(bare, inner, "bare", 1, {}))},
  });
  ExpectRefused(alice_, {
      {"mode 1, under its own sub-folder", 335, 1, FolderWrite(sub_, deep, "sub", 1, sub_list)},
      {"mode 2, under its own sub-folder", 335, 2, FolderWrite(sub_, deep, "sub", 1, {})},
      {"mode 2, under itself", 335, 2, FolderWrite(sub_, sub_, "sub", 1, {})},
      {"mode 0, no object row, under its own sub-folder", 335, 0, FolderWrite(bare, inner, "bare", 1, {})},
      {"mode 0, no object row, under itself", 335, 0, FolderWrite(bare, bare, "bare", 1, {})},
      {"mode 0, a move under its own sub-folder", 335, 0, FolderWrite(sub_, deep, "sub", 1, {})},
      {"the root under a folder of its tree", 335, 1, FolderWrite(1, sub_, "R", 1, {})},
  });
  EXPECT_EQ(LoadI64(FolderInfo(alice_, sub_).data() + 8), shared_);
  EXPECT_EQ(LoadI64(FolderInfo(alice_, bare).data() + 8), shared_);
  // The sub-tree still lies in the share.
  ListFolder(bob_, deep, -1, kAliceId, &answered);
  EXPECT_TRUE(answered);

  // Writes that keep the folder where it is, or move it beside itself, go on.
  ASSERT_TRUE(Answered(bob_, 403, 1, ShareFolder(kAliceId, FolderWrite(sub_, shared_, "sub", 1, sub_list))));
  EXPECT_EQ(PutFolder(alice_, 1, FolderWrite(sub_, shared_, "sub", 1, sub_list)), sub_);
  EXPECT_EQ(PutFolder(alice_, 1, FolderWrite(bare, sub_, "bare", 1, {})), bare);
  EXPECT_EQ(LoadI64(FolderInfo(alice_, bare).data() + 8), sub_);
}

TEST_F(ObjShareDbTest, FriendReadsNeedTheShareAndStayInsideIt) {
  Share(shared_, kBobId, 1);
  ASSERT_TRUE(LoginAs(carol_, "carol", kCarolId));
  std::vector<uint8_t> list_shared(32, 0);
  StoreI64(list_shared.data(), shared_);
  StoreI32(list_shared.data() + 8, 1);
  StoreI64(list_shared.data() + 24, kAliceId);
  // Nobody shares anything with carol.
  ExpectRefused(carol_, {
      {"folder records", 329, 1, I64Bytes({kAliceId, shared_})},
      {"child list", 331, 0, I64Bytes({kAliceId, shared_})},
      {"objects", 333, 2, I64Bytes({kAliceId, s1_})},
      {"header list", 341, 0, list_shared},
      {"path", 405, 0, I64Bytes({kAliceId, shared_})},
  });
  ReceivedPacket answer;
  ASSERT_TRUE(Answered(carol_, 347, 0, I64Bytes({kAliceId}), &answer));
  EXPECT_EQ(answer.value, 254u);
  EXPECT_EQ(answer.body, std::vector<uint8_t>(48, 0));

  // Bob's folder records wait for a verdict, then stay inside the share.
  ExpectRefused(bob_, {{"folder records before any listing", 329, 1, I64Bytes({kAliceId, shared_})}});
  ASSERT_TRUE(Answered(bob_, 341, 0, list_shared));
  ASSERT_TRUE(Answered(bob_, 329, 1, I64Bytes({kAliceId, shared_, sub_}), &answer));
  ASSERT_EQ(answer.body.size(), 2 * 152u);
  EXPECT_EQ(answer.body[41], 1);
  EXPECT_EQ(answer.body[152 + 41], 1);
  ExpectRefused(bob_, {
      {"a folder record outside the share", 329, 1, I64Bytes({kAliceId, shared_, private_})},
      {"the private folder's list", 331, 0, I64Bytes({kAliceId, private_})},
      {"the private folder's path", 405, 0, I64Bytes({kAliceId, private_})},
      {"a recount without the write right", 339, 0, I64Bytes({sub_, kAliceId})},
  });
  // Headers by id: what lies outside the share comes back as its id alone.
  std::vector<uint8_t> by_id = list_shared;
  StoreI32(by_id.data() + 8, 0);
  const std::vector<uint8_t> ids = I64Bytes({s1_, p1_});
  by_id.insert(by_id.end(), ids.begin(), ids.end());
  ASSERT_TRUE(Answered(bob_, 341, 0, by_id, &answer));
  ASSERT_EQ(answer.body.size(), 32u + 2 * 132u);
  EXPECT_EQ(DecodeTestHeader(answer.body.data() + 32).name, "s1");
  const TestObjHeader hidden = DecodeTestHeader(answer.body.data() + 32 + 132);
  EXPECT_EQ(hidden.uoid, p1_);
  EXPECT_EQ(hidden.name, "");
  EXPECT_EQ(hidden.parent, 0);
  // A read-only friend writes nothing.
  ExpectRefused(bob_, {{"write with the read right only", 399, 1,
                        ShareObject(kAliceId, {0, shared_, 7, 0, 0, 1, "x"}, SignRecordBytes("x"))}});
}

TEST_F(ObjShareDbTest, FriendObjectReadsEndAtTheFirstIdOutsideTheShare) {
  Share(shared_, kBobId, 1);
  // The share comes into bob's session with a listing of the shared folder.
  std::vector<uint8_t> list_shared(32, 0);
  StoreI64(list_shared.data(), shared_);
  StoreI32(list_shared.data() + 8, 1);
  StoreI64(list_shared.data() + 24, kAliceId);
  ASSERT_TRUE(Answered(bob_, 341, 0, list_shared));
  struct Case {
    const char* what;
    std::vector<int64_t> ids;
    std::vector<std::string> names;  // of the objects answered, in order
  };
  const std::vector<Case> cases = {
      {"objects inside the share, repeats included", {s1_, t1_, s1_}, {"s1", "t1", "s1"}},
      {"the shared folder's own record", {shared_, sub_}, {"shared", "sub"}},
      {"a private object ends the list", {s1_, p1_, t1_}, {"s1"}},
      {"an id of no object answers the id alone", {s1_, 424242, t1_}, {"s1", "", "t1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = GetObjects(bob_, c.ids, kAliceId);
    std::vector<std::string> names;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first.uoid, c.ids[i]);
      names.push_back(got[i].first.name);
    }
    EXPECT_EQ(names, c.names);
  }
  ExpectRefused(bob_, {
      {"a private object first", 333, 2, I64Bytes({kAliceId, p1_, s1_})},
      {"the private folder first", 333, 2, I64Bytes({kAliceId, private_, s1_})},
  });
}

TEST_F(ObjShareDbTest, FolderSharesAreSetListedAndDeleted) {
  ReceivedPacket answer;
  // A flag of 0 is stored as "not shared" and listed as 0.
  Share(shared_, kBobId, 0);
  Share(shared_, 0, 1);
  EXPECT_EQ(db_.Int("select shareflag from user_objgrp_share where fndid=" + std::to_string(kBobId)), 128);
  ASSERT_TRUE(Answered(alice_, 391, 0, I64Bytes({shared_, 0}), &answer));
  EXPECT_EQ(answer.value, 2u);
  ASSERT_EQ(answer.body.size(), 48u);
  EXPECT_EQ(LoadI64(answer.body.data() + 24 + 8), kBobId);
  EXPECT_EQ(LoadI32(answer.body.data() + 24 + 16), 0);
  // Bob's own "not shared" wins over the share with everybody; carol has the latter.
  ASSERT_TRUE(LoginAs(carol_, "carol", kCarolId));
  ASSERT_TRUE(Answered(bob_, 397, 0, I64Bytes({kAliceId}), &answer));
  EXPECT_TRUE(answer.body.empty());
  ASSERT_TRUE(Answered(carol_, 397, 0, I64Bytes({kAliceId}), &answer));
  ASSERT_EQ(answer.body.size(), 152u);
  EXPECT_EQ(answer.body[42], 1);
  // Alice's own shared folders carry every right.
  ASSERT_TRUE(Answered(alice_, 397, 0, I64Bytes({0}), &answer));
  ASSERT_EQ(answer.body.size(), 152u);
  EXPECT_EQ(answer.body[42], 15);

  std::vector<uint8_t> no_friend = I64Bytes({shared_, 0});
  ExpectRefused(alice_, {
      {"the root is never shared", 393, 0, FolderShare(1, kBobId, 1)},
      {"no folder", 393, 0, FolderShare(0, kBobId, 1)},
      {"deletion naming no friend", 395, 0, no_friend},
  });
  // A folder she does not have is answered and leaves no row.
  const std::string before = Tables();
  ASSERT_TRUE(Answered(alice_, 393, 0, FolderShare(424242, kBobId, 1)));
  EXPECT_EQ(Tables(), before);
  // Bob cannot share alice's folder: the row would name his own tree.
  ASSERT_TRUE(Answered(bob_, 393, 0, FolderShare(shared_, kCarolId, 1)));
  EXPECT_EQ(Tables(), before);

  ASSERT_TRUE(Answered(alice_, 395, 0, I64Bytes({shared_, 0, kBobId}), &answer));
  EXPECT_EQ(answer.body, I64Bytes({shared_, 0}));
  EXPECT_EQ(db_.Rows("select fndid from user_objgrp_share"), "0\n");
}

TEST_F(ObjShareDbTest, AttachmentSharesDecideWhoSeesTheTotals) {
  ReceivedPacket answer;
  ASSERT_TRUE(Answered(alice_, 385, 0, AttaShare({{kBobId, 1}, {0, 5}, {kCarolId, 0}})));
  ASSERT_TRUE(Answered(alice_, 383, 0, {}, &answer));
  EXPECT_EQ(answer.value, 3u);
  ASSERT_EQ(answer.body.size(), 48u);
  EXPECT_EQ(db_.Int("select shareflag from user_atta_share where fndid=" + std::to_string(kCarolId)), 128);
  ASSERT_TRUE(LoginAs(carol_, "carol", kCarolId));
  // Bob sees alice's totals with his flag; carol is shut out by her own row.
  ASSERT_TRUE(Answered(bob_, 347, 0, I64Bytes({kAliceId}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(LoadI32(answer.body.data() + 32), 1);
  ASSERT_TRUE(Answered(carol_, 347, 0, I64Bytes({kAliceId}), &answer));
  EXPECT_EQ(answer.value, 254u);
  EXPECT_EQ(answer.body, std::vector<uint8_t>(48, 0));

  // While the attachment store converts, the attachment share commands wait.
  g_dbShared.m_AttaTransfer.state = 1;
  ExpectRefused(alice_, {
      {"list during a conversion", 383, 0, {}},
      {"set during a conversion", 385, 0, AttaShare({{kBobId, 5}})},
      {"delete during a conversion", 387, 0, I64Bytes({kBobId})},
  });
  g_dbShared.m_AttaTransfer.state = 0;
  ExpectRefused(alice_, {
      {"set with no whole entry", 385, 0, std::vector<uint8_t>(15, 0)},
      {"delete with no whole id", 387, 0, std::vector<uint8_t>(7, 0)},
  });

  ASSERT_TRUE(Answered(alice_, 387, 0, I64Bytes({kCarolId, 0})));
  EXPECT_EQ(db_.Rows("select fndid from user_atta_share"), std::to_string(kBobId) + "\n");
}

}  // namespace
