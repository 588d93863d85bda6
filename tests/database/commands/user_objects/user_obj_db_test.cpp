// End to end: a user's own tree of folders and objects written, read back
// byte for byte, moved and deleted through the packet client on the
// throwaway MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_hash.h"
#include "tests/support/database/obj_tree_fixture.h"

namespace {

using Header = TestObjHeader;

std::vector<uint8_t> EncodeHeader(const Header& h) { return EncodeTestHeader(h); }

// Alice's own tree.
class UserObjDbTest : public ObjTreeFixture {
 protected:
  // The methods here fix the session to alice_. Having the base's names, they also hide its
  // overloads, so a call for another session has to be qualified with ObjTreeFixture::, as the
  // write for bob is.
  int64_t PutObject(Header h, const std::vector<uint8_t>& record) { return ObjTreeFixture::PutObject(alice_, h, record); }
  int64_t PutFolder(int mode, const std::vector<uint8_t>& body) { return ObjTreeFixture::PutFolder(alice_, mode, body); }
  // False means that no answer with cmd came, which is how the tests recognise a refused write:
  // the server sends no error packet for one.
  static bool NextAnswer(PacketClient& c, uint16_t cmd, ReceivedPacket* out) { return AnsweredBeforeProbe(c, cmd, out); }
  std::vector<std::pair<Header, std::vector<uint8_t>>> GetObjects(const std::vector<int64_t>& ids) {
    return ObjTreeFixture::GetObjects(alice_, ids);
  }
  std::vector<Header> ListFolder(int64_t folder, int32_t delfilter) { return ObjTreeFixture::ListFolder(alice_, folder, delfilter); }
  std::vector<uint8_t> FolderInfo(int64_t id) { return ObjTreeFixture::FolderInfo(alice_, id); }
};

// Builds the root, a folder below it and two objects in that folder, then reads the same data back
// by object, list, folder info and path, so that a field lost in one of them shows against the
// others.
TEST_F(UserObjDbTest, TreeOfSeveralKindsReadsBackByteForByte) {
  const std::vector<uint8_t> root_rec = FolderRecordBytes("R", 2), sub_rec = FolderRecordBytes("maps", 2);
  const std::vector<uint8_t> sign = SignRecordBytes("well"), area = AreaRecordBytes("field");
  // The root goes in under its fixed id 1 with parent 0, and the write answers that id. An id of
  // 0, as in the writes below, asks for a new one instead.
  ASSERT_EQ(PutObject({1, 0, 30, 0, 0, 10, "R"}, root_rec), 1);
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t sub = PutFolder(0, FolderWrite(0, 1, "maps", 6, {}));
  ASSERT_GT(sub, 1000);
  // A folder is stored twice under one id: the row written just before and this object with its
  // record. The id therefore has to come from the first write and be passed to the second.
  ASSERT_EQ(PutObject({sub, 1, 30, 0, 0, 11, "maps"}, sub_rec), sub);
  const int64_t s = PutObject({0, sub, 7, 0, 0, 12, "well", 0, 77}, sign);
  const int64_t a = PutObject({0, sub, 13, 1, 0, 0, "field", 0, 78}, area);
  ASSERT_GT(s, 1000);
  ASSERT_GT(a, 1000);
  // Mode 1 stores the folder's list, each entry holding a child's id and hash. The hashes start
  // out equal to the md5 values the objects were written with, 77 and 78.
  ASSERT_EQ(PutFolder(1, FolderWrite(sub, 1, "maps", 6, {{s, 77}, {a, 78}})), sub);
  // A merge replaces the stored entry of s in place and keeps a.
  ASSERT_EQ(PutFolder(2, FolderWrite(sub, 1, "maps", 6, {{s, 99}})), sub);

  const auto got = GetObjects({s, a, sub, 424242});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].second, sign);
  EXPECT_EQ(got[0].first.type, 7);
  EXPECT_EQ(got[0].first.mtime, 12u);
  // Still 77, although the merge put 99 in the folder's list: changing a list entry leaves the
  // object's own row alone.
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
  // Eight leading bytes, then two entries of 20 bytes. The first starts at 8 with its id and has
  // its hash at 8 + 12 = 20; the second starts at 28.
  ASSERT_EQ(answer.body.size(), 8u + 40u);
  EXPECT_EQ(LoadI64(answer.body.data() + 8), s);
  EXPECT_EQ(LoadU32(answer.body.data() + 8 + 12), 99u);
  EXPECT_EQ(LoadI64(answer.body.data() + 28), a);
  const std::vector<uint8_t> info = FolderInfo(sub);
  EXPECT_EQ(info[41], 1);
  // The 6 is the value given in the folder write. The digest covers just the two entries, so the
  // eight bytes before them are cut off first.
  EXPECT_EQ(LoadU32(info.data() + 36),
            6u ^ static_cast<uint32_t>(HashItems(std::span<const uint8_t>(answer.body).subspan(8), 2)));
  EXPECT_EQ(LoadI32(info.data() + 20), 2);  // allcnt
  // The byte total adds up the records of the two children; the folder's own record is not
  // counted.
  EXPECT_EQ(LoadI32(info.data() + 24), static_cast<int32_t>(sign.size() + area.size()));

  // A filter of -1 lists objects whether or not they are flagged deleted; the deletion test uses
  // it to find a flagged one.
  auto listed = ListFolder(sub, -1);
  ASSERT_EQ(listed.size(), 2u);

  // The path of the folder.
  std::vector<uint8_t> p(16);
  // The folder's id belongs in the second eight bytes and the first eight stay zero. The path in
  // the answer starts after 16 bytes as well.
  StoreI64(p.data() + 8, sub);
  ASSERT_TRUE(Ask(alice_, 405, 0, p, &answer));
  EXPECT_EQ(std::string(answer.body.begin() + 16, answer.body.end()), "/R/maps");
}

// Every piece 333 answers for ids, until the probe's answer: the bytes of
// all pieces one after another, and each piece's object count.
struct ObjectPieces {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> counts;
};
// Joins the pieces without regard to where they were cut, so a caller can compare the bytes with
// one expected run and check the cuts separately through the counts.
ObjectPieces ReadObjectPieces(PacketClient& c, const std::vector<int64_t>& ids) {
  ObjectPieces out;
  std::vector<uint8_t> body;
  for (const int64_t id : ids) {
    const std::vector<uint8_t> one = I64Bytes({id});
    body.insert(body.end(), one.begin(), one.end());
  }
  // The number of pieces isn't known beforehand, so a 347 is sent right behind the request and its
  // 348 ends the reading. If a send fails the result stays empty, which fails the caller's
  // comparison.
  if (!c.Send(333, 1, body) || !c.Send(347, 0, {})) return out;
  for (ReceivedPacket p; c.Read(&p) && p.cmd != 348;) {
    if (p.cmd != 334) continue;
    out.bytes.insert(out.bytes.end(), p.body.begin(), p.body.end());
    out.counts.push_back(p.value);
  }
  return out;
}

// Keeps for each id the exact bytes its answer must have, then asks for several mixes of ids and
// compares the whole stream, so order, repeats and padding are all checked at once.
TEST_F(UserObjDbTest, ObjectReadsAnswerEveryIdInItsOrder) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t sub = PutNewFolder(alice_, 1, "maps");
  ASSERT_GT(sub, 0);
  // What each object's answer is: its header as written and its record.
  std::map<int64_t, std::vector<uint8_t>> expected;
  // Takes the header by value to fill in the id and length the server will report. It uses EXPECT
  // because the ASSERT macros return without a value and can't stand in a lambda that returns an
  // id. The times passed must not be 0, as that would be stored as 1 and differ from the expected
  // header.
  auto put = [&](Header h, const std::vector<uint8_t>& record) {
    SCOPED_TRACE(h.name);
    const int64_t id = PutObject(h, record);
    EXPECT_GT(id, 1000);
    h.uoid = id;
    h.datalen = static_cast<int32_t>(record.size());
    expected[id] = EncodeHeader(h);
    expected[id].insert(expected[id].end(), record.begin(), record.end());
    return id;
  };
  const int64_t s = put({0, sub, 7, 0, 0, 12, "well", 0, 77}, SignRecordBytes("well"));
  const int64_t a = put({0, 1, 13, 1, 0, 3, "field", 0, 78}, AreaRecordBytes("field"));
  std::vector<uint8_t> long_record(70000);
  // Since i * 13 alone repeats every 256 bytes, i / 256 shifts each block by one: byte 0 is 0 and
  // byte 256 is 1. A block of 256 swapped with its neighbour therefore shows up.
  for (size_t i = 0; i < long_record.size(); ++i) long_record[i] = static_cast<uint8_t>(i * 13 + i / 256);
  const int64_t big = put({0, sub, 7, 0, 0, 4, "big", 0, 79}, long_record);
  // Rows whose stored length and bytes disagree: the bytes decide a
  // positive length; zero and negative lengths send no bytes, a negative one
  // reads as 0.
  for (const char* row : {"(10001,5001,1,0,0,7,6,'short',81,5,x'010203')", "(10001,5002,1,0,0,7,7,'zero',82,0,x'0102')",
                          "(10001,5003,1,0,0,7,8,'negative',83,-1,x'01')"}) {
    ASSERT_TRUE(db_.Exec(std::string("insert into user_obj_0(userid,uoid,uoparentid,delflag,cryptflag,type,mtime,name,"
                                     "md5,datalen,data) values") + row));
  }
  // The row claims 5 bytes but holds 3, so the header must say 3 and three bytes follow.
  expected[5001] = EncodeHeader({5001, 1, 7, 0, 0, 6, "short", 3, 81});
  expected[5001].insert(expected[5001].end(), {1, 2, 3});
  expected[5002] = EncodeHeader({5002, 1, 7, 0, 0, 7, "zero", 0, 82});
  expected[5003] = EncodeHeader({5003, 1, 7, 0, 0, 8, "negative", 0, 83});
  // Bob's own object is not alice's: like an unknown id, her answer holds its id alone.
  PacketClient bob;
  ASSERT_TRUE(LoginAs(bob, "bob", kBobId));
  const int64_t bobs = ObjTreeFixture::PutObject(bob, {0, 1, 7, 0, 0, 9, "bobs", 0, 84}, SignRecordBytes("bobs"));
  ASSERT_GT(bobs, 1000);
  // The braces on int64_t{424242} are needed: a plain int beside bobs would leave the list without
  // a single type to deduce.
  for (const int64_t alone : {bobs, int64_t{424242}}) {
    Header h;
    h.uoid = alone;
    expected[alone] = EncodeHeader(h);
  }

  struct Case {
    const char* what;
    std::vector<int64_t> ids;
    std::vector<uint32_t> pieces;  // objects in each answer piece
  };
  // In the long case two records of 70000 bytes pass 100000 together, so the first piece closes
  // after 2 objects. The remaining short, long and short ones stay below the limit and make a
  // piece of 3.
  const std::vector<Case> cases = {
      {"each id in its order, repeats included", {s, a, s}, {3}},
      {"unknown ids and another user's object", {424242, bobs, s}, {3}},
      {"long records among short ones, in pieces past 100000 bytes", {big, big, s, big, a}, {2, 3}},
      {"stored lengths that disagree with the stored bytes", {5001, 5002, 5003}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> want;
    for (const int64_t id : c.ids) want.insert(want.end(), expected[id].begin(), expected[id].end());
    const ObjectPieces got = ReadObjectPieces(alice_, c.ids);
    EXPECT_EQ(got.counts, c.pieces);
    // With both ends given, mismatch stops at the shorter range, so a truncated or overlong answer
    // can be compared too.
    const auto differ = std::mismatch(got.bytes.begin(), got.bytes.end(), want.begin(), want.end());
    EXPECT_TRUE(got.bytes == want) << got.bytes.size() << " bytes, " << want.size() << " expected, first difference at "
                                   << (differ.first - got.bytes.begin());
  }
}

// One request mixes new objects, a rewrite of an existing one, an empty record and a very long
// one; a second request then fails in the middle.
TEST_F(UserObjDbTest, WritesOfSeveralObjectsStoreEachInOrder) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t sub = PutNewFolder(alice_, 1, "maps");
  ASSERT_GT(sub, 0);
  const int64_t old = PutObject({0, sub, 7, 0, 0, 1, "old", 0, 70}, SignRecordBytes("old"));
  ASSERT_GT(old, 1000);
  std::vector<uint8_t> long_record(1100000, 0x5a);
  struct Item {
    Header h;
    std::vector<uint8_t> record;
  };
  const std::vector<Item> items = {
      {{0, 1, 7, 0, 0, 0, "n1", 0, 71}, SignRecordBytes("n1")},
      {{0, sub, 13, 1, 0, 2, "n2", 0, 72}, AreaRecordBytes("n2")},
      {{old, sub, 7, 0, 0, 3, "old again", 0, 73}, SignRecordBytes("old again")},
      {{0, sub, 7, 0, 0, 4, "n3", 0, 74}, {}},
      {{0, sub, 7, 0, 0, 5, "long", 0, 75}, long_record},
      {{0, 1, 7, 0, 0, 6, "n4", 0, 76}, SignRecordBytes("n4")},
  };
  std::vector<uint8_t> body;
  // Works on a copy, so the lengths are set only in what is sent and items keeps its 0.
  for (Item item : items) {
    item.h.datalen = static_cast<int32_t>(item.record.size());
    const std::vector<uint8_t> h = EncodeHeader(item.h);
    // Headers and records follow each other with no separator, so a header's datalen is what tells
    // where the next header begins.
    body.insert(body.end(), h.begin(), h.end());
    body.insert(body.end(), item.record.begin(), item.record.end());
  }
  ReceivedPacket answer;
  ASSERT_TRUE(alice_.Send(337, static_cast<uint32_t>(items.size()), body));
  ASSERT_TRUE(NextAnswer(alice_, 338, &answer));
  ASSERT_EQ(answer.body.size(), items.size() * 8);
  // The ids come last record first; each object reads back as written.
  std::vector<int64_t> ids;
  // Turns the answer round so that ids[i] belongs to items[i]: of six ids the one in slot 5 comes
  // first, and ids[2] is taken from slot 3. Testing before the decrement keeps the unsigned index
  // from wrapping below 0.
  for (size_t i = items.size(); i-- > 0;) ids.push_back(LoadI64(answer.body.data() + 8 * i));
  // A record sent with an existing id rewrites that object and answers the same id.
  EXPECT_EQ(ids[2], old);
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), ids.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].h.name);
    const auto got = GetObjects({ids[i]});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.uoid, ids[i]);
    EXPECT_EQ(got[0].first.parent, items[i].h.parent);
    EXPECT_EQ(got[0].first.name, items[i].h.name);
    // The first item has a time of 0, which reads back as 1; the others are unchanged.
    EXPECT_EQ(got[0].first.mtime, std::max<uint32_t>(items[i].h.mtime, 1));
    EXPECT_EQ(got[0].first.md5, items[i].h.md5);
    EXPECT_EQ(got[0].first.crypt, items[i].h.crypt);
    EXPECT_TRUE(got[0].second == items[i].record);
  }
  // Four are n2, the rewritten old, n3 and long. A fifth would mean the rewrite had added a row;
  // n1 and n4 lie under the root.
  EXPECT_EQ(db_.Int("select count(*) from user_obj_0 where userid=10001 and uoparentid=" + std::to_string(sub)), 4);

  // A record under a folder without a folder row ends the request: the
  // records before it stay stored, the one after it is not, and no answer.
  body.clear();
  for (const Header& h : {Header{0, 1, 7, 0, 0, 1, "kept", 3}, Header{0, 5555, 7, 0, 0, 1, "orphan", 3},
                          Header{0, 1, 7, 0, 0, 1, "never", 3}}) {
    const std::vector<uint8_t> bytes = EncodeHeader(h);
    body.insert(body.end(), bytes.begin(), bytes.end());
    body.insert(body.end(), {1, 2, 3});
  }
  ASSERT_TRUE(alice_.Send(337, 3, body));
  EXPECT_FALSE(NextAnswer(alice_, 338, &answer));
  EXPECT_EQ(db_.Rows("select name from user_obj_0 where userid=10001 and name in('kept','orphan','never')"), "kept\n");
}

// Builds a chain of root, a and b, then tries to hang a below itself through both commands that
// can set a folder's parent.
TEST_F(UserObjDbTest, MovesThatWouldMakeACycleAreRefused) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t a = PutFolder(0, FolderWrite(0, 1, "a", 1, {}));
  ASSERT_EQ(PutObject({a, 1, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), a);
  const int64_t b = PutFolder(0, FolderWrite(0, a, "b", 2, {}));
  ASSERT_EQ(PutObject({b, a, 30, 0, 0, 1, "b"}, FolderRecordBytes("b", 0)), b);
  // a into b (its own child) and a into itself: no answer, nothing moved.
  EXPECT_EQ(PutFolder(0, FolderWrite(a, b, "a", 1, {})), 0);
  EXPECT_EQ(PutFolder(0, FolderWrite(a, a, "a", 1, {})), 0);
  // The object write carries a parent too, so it must refuse the same move as the folder write.
  EXPECT_EQ(PutObject({a, b, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), 0);
  // The eight bytes at 8 of the folder info are its parent, still the root.
  EXPECT_EQ(LoadI64(FolderInfo(a).data() + 8), 1);
  // A sound move is answered.
  const int64_t c = PutFolder(0, FolderWrite(0, 1, "c", 3, {}));
  ASSERT_EQ(PutObject({c, 1, 30, 0, 0, 1, "c"}, FolderRecordBytes("c", 0)), c);
  EXPECT_EQ(PutFolder(0, FolderWrite(b, c, "b", 2, {})), b);
  EXPECT_EQ(LoadI64(FolderInfo(b).data() + 8), c);
}

// Deletes only the upper folder of a nested tree and checks what becomes of everything below it.
TEST_F(UserObjDbTest, DeletedFoldersGoToTheRecycleFolderWithTheirContents) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  const int64_t a = PutFolder(0, FolderWrite(0, 1, "a", 1, {}));
  ASSERT_EQ(PutObject({a, 1, 30, 0, 0, 1, "a"}, FolderRecordBytes("a", 1)), a);
  const int64_t b = PutFolder(0, FolderWrite(0, a, "b", 2, {}));
  ASSERT_EQ(PutObject({b, a, 30, 0, 0, 1, "b"}, FolderRecordBytes("b", 1)), b);
  const int64_t s = PutObject({0, b, 7, 0, 0, 1, "s"}, SignRecordBytes("s"));
  ASSERT_GT(s, 0);
  std::vector<uint8_t> del(24, 0);
  StoreI64(del.data(), 1);
  // Only a is named in the request; b and s have to follow because they lie below it.
  StoreI64(del.data() + 8, a);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice_, 343, 0, del, &answer));
  const auto in_recycle = ListFolder(9, 1);
  // Only a is listed directly in folder 9. The object s stays listed in b, so the tree below a
  // isn't flattened, while the count of folder 9 further down takes in all three.
  ASSERT_EQ(in_recycle.size(), 1u);
  EXPECT_EQ(in_recycle[0].uoid, a);
  const auto inside = ListFolder(b, -1);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].del, 1);
  EXPECT_EQ(FolderInfo(b)[41], 0);  // its folder row went
  const std::vector<uint8_t> recycle = FolderInfo(9);
  // The recycle folder has a folder row although this test never writes one.
  EXPECT_EQ(recycle[41], 1);
  EXPECT_EQ(LoadI32(recycle.data() + 20), 3);  // a, b and s flagged deleted
}

// Sends each bad request on the same session, so a refusal must also leave that session able to
// handle the next one.
TEST_F(UserObjDbTest, RefusedWritesAreNotAnswered) {
  ASSERT_EQ(PutFolder(0, FolderWrite(1, 0, "R", 5, {})), 1);
  struct Case {
    const char* what;
    uint16_t cmd;
    uint32_t value;
    std::vector<uint8_t> body;
  };
  // The first record is sound, with the 4 bytes it announces. The second announces 400 and brings
  // 2, so the fault is met only after the first has been dealt with.
  std::vector<uint8_t> two = EncodeHeader({0, 1, 7, 0, 0, 1, "x", 4});
  two.insert(two.end(), {1, 2, 3, 4});
  std::vector<uint8_t> bad = EncodeHeader({0, 1, 7, 0, 0, 1, "y", 400});
  bad.insert(bad.end(), {1, 2});
  two.insert(two.end(), bad.begin(), bad.end());
  std::vector<uint8_t> negative = EncodeHeader({0, 1, 7, 0, 0, 1, "z", -5});
  negative.insert(negative.end(), negative.begin(), negative.end());
  // A deletion in one's own tree takes 24 bytes, as in the test above; the eight added here name
  // the user whose tree is meant.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(alice_.Send(c.cmd, c.value, c.body));
    ReceivedPacket answer;
    // For these commands the answer's number is the command's plus one, for example 338 for 337.
    EXPECT_FALSE(NextAnswer(alice_, static_cast<uint16_t>(c.cmd + 1), &answer));
  }
  // The first of the two records stays written; nothing else reached the tree.
  const auto listed = ListFolder(1, -1);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "x");
}

}  // namespace
