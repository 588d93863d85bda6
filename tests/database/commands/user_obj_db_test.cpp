// End to end: a user's own tree of folders and objects written, read back
// byte for byte, moved and deleted through the packet client on the
// throwaway MariaDB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_hash.h"
#include "tests/support/obj_tree_fixture.h"

namespace {

using Header = TestObjHeader;

std::vector<uint8_t> EncodeHeader(const Header& h) { return EncodeTestHeader(h); }

// Alice's own tree.
class UserObjDbTest : public ObjTreeFixture {
 protected:
  // The four wrappers that carry a base method's name fix the client to alice_. They hide the base
  // overloads, so the ObjTreeFixture:: qualifier is needed: without it the lookup would stop at
  // the shorter signature here and the call would not compile.
  int64_t PutObject(Header h, const std::vector<uint8_t>& record) { return ObjTreeFixture::PutObject(alice_, h, record); }
  int64_t PutFolder(int mode, const std::vector<uint8_t>& body) { return ObjTreeFixture::PutFolder(alice_, mode, body); }
  static bool NextAnswer(PacketClient& c, uint16_t cmd, ReceivedPacket* out) { return AnsweredBeforeProbe(c, cmd, out); }
  std::vector<std::pair<Header, std::vector<uint8_t>>> GetObjects(const std::vector<int64_t>& ids) {
    return ObjTreeFixture::GetObjects(alice_, ids);
  }
  std::vector<Header> ListFolder(int64_t folder, int32_t delfilter) { return ObjTreeFixture::ListFolder(alice_, folder, delfilter); }
  std::vector<uint8_t> FolderInfo(int64_t id) { return ObjTreeFixture::FolderInfo(alice_, id); }
};

TEST_F(UserObjDbTest, TreeOfSeveralKindsReadsBackByteForByte) {
  const std::vector<uint8_t> root_rec = FolderRecordBytes("R", 2), sub_rec = FolderRecordBytes("maps", 2);
  const std::vector<uint8_t> sign = SignRecordBytes("well"), area = AreaRecordBytes("field");
  // A folder is stored in two parts under one id: an object of type 30 holding its record, and a
  // folder row written by PutFolder. The root is id 1 with parent 0, and its row must exist before
  // anything can be put below it.
  ASSERT_EQ(PutObject({1, 0, 30, 0, 0, 10, "R"}, root_rec), 1);
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  // An id of 0 asks for a new folder, and the answer carries the id given to it. The record
  // written next must reuse that id so that both parts describe the same folder.
  const int64_t sub = PutFolder(0, FolderWrite(0, 1, "maps", 6, {}));
  ASSERT_GT(sub, 1000);
  ASSERT_EQ(PutObject({sub, 1, 30, 0, 0, 11, "maps"}, sub_rec), sub);
  const int64_t s = PutObject({0, sub, 7, 0, 0, 12, "well", 0, 77}, sign);
  const int64_t a = PutObject({0, sub, 13, 1, 0, 0, "field", 0, 78}, area);
  ASSERT_GT(s, 1000);
  ASSERT_GT(a, 1000);
  // Mode 1 stores the child list as sent; each entry pairs an object id with the same digest that
  // its header carried, 77 for s and 78 for a.
  ASSERT_EQ(PutFolder(1, FolderWrite(sub, 1, "maps", 6, {{s, 77}, {a, 78}})), sub);
  // A merge replaces the stored entry of s in place and keeps a.
  ASSERT_EQ(PutFolder(2, FolderWrite(sub, 1, "maps", 6, {{s, 99}})), sub);

  // Results are checked by position, so the order of the request matters. The unknown id 424242
  // still takes a slot, with a header whose data length is 0.
  const auto got = GetObjects({s, a, sub, 424242});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].second, sign);
  EXPECT_EQ(got[0].first.type, 7);
  EXPECT_EQ(got[0].first.mtime, 12u);
  // The merge changed only the folder's entry for s to 99; the object's own header keeps the 77 it
  // was written with.
  EXPECT_EQ(got[0].first.md5, 77u);
  EXPECT_EQ(got[1].second, area);
  EXPECT_EQ(got[1].first.crypt, 1);
  EXPECT_EQ(got[1].first.mtime, 1u);  // a time of 0 is stored as 1
  EXPECT_EQ(got[2].second, sub_rec);
  EXPECT_EQ(got[3].first.uoid, 424242);
  EXPECT_EQ(got[3].first.datalen, 0);

  // The folder's list and digest: its own part XOR the list digest.
  ReceivedPacket answer;
  std::vector<uint8_t> q(8);
  StoreI64(q.data(), sub);
  ASSERT_TRUE(Ask(alice_, 331, 0, q, &answer));
  ASSERT_EQ(answer.body.size(), 8u + 40u);
  // After 8 leading bytes come two entries of 20 bytes, each with the id at 0 and the digest at
  // 12. The second therefore starts at 8 + 20 = 28.
  EXPECT_EQ(LoadI64(answer.body.data() + 8), s);
  EXPECT_EQ(LoadU32(answer.body.data() + 8 + 12), 99u);
  EXPECT_EQ(LoadI64(answer.body.data() + 28), a);
  const std::vector<uint8_t> info = FolderInfo(sub);
  EXPECT_EQ(info[41], 1);
  // The 6 is the value given in FolderWrite. The hash runs over the list just received, without
  // its 8 leading bytes, so it covers s with the merged 99 and not 77.
  EXPECT_EQ(LoadU32(info.data() + 36),
            6u ^ static_cast<uint32_t>(HashItems(std::span<const uint8_t>(answer.body).subspan(8), 2)));
  EXPECT_EQ(LoadI32(info.data() + 20), 2);  // allcnt
  EXPECT_EQ(LoadI32(info.data() + 24), static_cast<int32_t>(sign.size() + area.size()));

  auto listed = ListFolder(sub, -1);
  ASSERT_EQ(listed.size(), 2u);

  // The path of the folder.
  std::vector<uint8_t> p(16);
  // The first 8 bytes stay zero, which leaves the request in alice's own tree; the folder id
  // follows them.
  StoreI64(p.data() + 8, sub);
  ASSERT_TRUE(Ask(alice_, 405, 0, p, &answer));
  EXPECT_EQ(std::string(answer.body.begin() + 16, answer.body.end()), "/R/maps");
}

TEST_F(UserObjDbTest, MovesThatWouldMakeACycleAreRefused) {
  // Only the root's folder row is written here, without its record, and that is enough for folders
  // to be created under it.
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t a = PutFolder(0, FolderWrite(0, 1, "a", 1, {}));
  ASSERT_EQ(PutObject({a, 1, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), a);
  const int64_t b = PutFolder(0, FolderWrite(0, a, "b", 2, {}));
  ASSERT_EQ(PutObject({b, a, 30, 0, 0, 1, "b"}, FolderRecordBytes("b", 0)), b);
  // a into b (its own child) and a into itself: no answer, nothing moved.
  EXPECT_EQ(PutFolder(0, FolderWrite(a, b, "a", 1, {})), 0);
  EXPECT_EQ(PutFolder(0, FolderWrite(a, a, "a", 1, {})), 0);
  // The same move tried through the record write, which carries a parent id too, so the cycle
  // check has to hold on both paths.
  EXPECT_EQ(PutObject({a, b, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), 0);
  // Offset 8 of the folder info holds the parent id: a still lies under the root after all three
  // attempts.
  EXPECT_EQ(LoadI64(FolderInfo(a).data() + 8), 1);
  // A sound move is answered.
  const int64_t c = PutFolder(0, FolderWrite(0, 1, "c", 3, {}));
  ASSERT_EQ(PutObject({c, 1, 30, 0, 0, 1, "c"}, FolderRecordBytes("c", 0)), c);
  // b leaves a for c, which is not below b, so no cycle arises and the answer repeats b's id.
  EXPECT_EQ(PutFolder(0, FolderWrite(b, c, "b", 2, {})), b);
  EXPECT_EQ(LoadI64(FolderInfo(b).data() + 8), c);
}

TEST_F(UserObjDbTest, DeletedFoldersGoToTheRecycleFolderWithTheirContents) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t a = PutFolder(0, FolderWrite(0, 1, "a", 1, {}));
  ASSERT_EQ(PutObject({a, 1, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), a);
  const int64_t b = PutFolder(0, FolderWrite(0, a, "b", 2, {}));
  ASSERT_EQ(PutObject({b, a, 30, 0, 0, 1, "b"}, FolderRecordBytes("b", 1)), b);
  const int64_t s = PutObject({0, b, 7, 0, 0, 1, "s"}, SignRecordBytes("s"));
  ASSERT_GT(s, 0);
  // Three 64-bit values: the folder the deletion starts from, the id to delete, and a closing
  // zero. Only a is named; b and s must follow because they lie below it.
  std::vector<uint8_t> del(24, 0);
  StoreI64(del.data(), 1);
  StoreI64(del.data() + 8, a);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice_, 343, 0, del, &answer));
  // Folder 9 is the recycle folder, and the filter 1 asks for entries flagged deleted. Only a is
  // moved there; b and s keep their parents.
  const auto in_recycle = ListFolder(9, 1);
  ASSERT_EQ(in_recycle.size(), 1u);
  EXPECT_EQ(in_recycle[0].uoid, a);
  // The filter -1 returns entries whether flagged or not, so s is still found under b, now with
  // its deleted flag set.
  const auto inside = ListFolder(b, -1);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].del, 1);
  EXPECT_EQ(FolderInfo(b)[41], 0);  // its folder row went
  const std::vector<uint8_t> recycle = FolderInfo(9);
  EXPECT_EQ(recycle[41], 1);
  // The count takes in the whole subtree, which is why it is 3 although the folder lists a alone.
  EXPECT_EQ(LoadI32(recycle.data() + 20), 3);  // a, b and s flagged deleted
}

TEST_F(UserObjDbTest, RefusedWritesAreNotAnswered) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  // The packet value depends on the command: for 335 it is the write mode, for 337 the number of
  // records in the body.
  struct Case {
    const char* what;
    uint16_t cmd;
    uint32_t value;
    std::vector<uint8_t> body;
  };
  // The last header field is the data length: x declares 4 bytes and has them, while y declares
  // 400 and is followed by only 2. Sent as one body, they show what happens when a later record is
  // bad.
  std::vector<uint8_t> two = EncodeHeader({0, 1, 7, 0, 0, 1, "x", 4});
  two.insert(two.end(), {1, 2, 3, 4});
  std::vector<uint8_t> bad = EncodeHeader({0, 1, 7, 0, 0, 1, "y", 400});
  bad.insert(bad.end(), {1, 2});
  two.insert(two.end(), bad.begin(), bad.end());
  std::vector<uint8_t> negative = EncodeHeader({0, 1, 7, 0, 0, 1, "z", -5});
  negative.insert(negative.end(), negative.begin(), negative.end());
  // The layout is that of the deletion above, with an owner id after the closing zero at offset
  // 24. It names user 10002, while the sender is alice.
  std::vector<uint8_t> other_owner(24 + 8, 0);
  StoreI64(other_owner.data() + 8, 1);
  StoreI64(other_owner.data() + 24, 10002);
  std::vector<uint8_t> with_byte = EncodeHeader({0, 5555, 7, 0, 0, 1, "x"});
  with_byte.push_back(1);
  const std::vector<Case> cases = {
      {"folder under a parent without a folder row", 335, 0, FolderWrite(0, 5555, "x", 1, {})},
      {"unknown folder write mode", 335, 7, FolderWrite(0, 1, "x", 1, {})},
      {"object under a parent without a folder row", 337, 1, with_byte},
      {"second record longer than the body", 337, 2, two},
      {"negative record length", 337, 2, negative},
      {"deletion in another user's tree", 343, 0, other_owner},
  };
  // An answer would bear the command number plus one, for example 336 for 335. All cases share one
  // connection and one tree, so the listing after the loop checks them together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(alice_.Send(c.cmd, c.value, c.body));
    ReceivedPacket answer;
    EXPECT_FALSE(NextAnswer(alice_, static_cast<uint16_t>(c.cmd + 1), &answer));
  }
  // The first of the two records stays written; nothing else reached the tree.
  const auto listed = ListFolder(1, -1);
  // Records are stored one by one as the body is read, and a bad one does not undo those before
  // it: x remains, y does not.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "x");
}

}  // namespace
