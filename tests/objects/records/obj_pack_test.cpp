// The record container, the length-prefixed text readers and the dispatchers.
#include "objects/records/obj_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/dm_alloc.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"
#include "obj_samples.h"

namespace {

// The view borrows the characters of its argument, so it may be used only while that text lives.
// The string literals passed in these tests last for the whole run.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A lone record is stored as its bare payload, with its type in pack.type. The second Add turns
// the buffer into a list, putting an 8-byte header (length, then type, both little-endian int32)
// before each payload, the first one included.
TEST(ObjPack, OneRecordIsBareTwoMakeAList) {
  ObjPack pack;
  ASSERT_EQ(pack.Add(22, Bytes("abc")), 1);
  EXPECT_EQ(pack.type, 22);
  EXPECT_EQ(pack.count, 1);
  EXPECT_EQ(pack.buffer, std::vector<uint8_t>({'a', 'b', 'c'}));

  // The third argument is a head written before the payload and counted in the record length: "H"
  // plus "xy" gives 3. Two records of 8 + 3 bytes make the total of 22.
  ASSERT_EQ(pack.Add(23, Bytes("xy"), Bytes("H")), 1);
  EXPECT_EQ(pack.type, kObjList);
  EXPECT_EQ(pack.count, 2);
  const std::vector<uint8_t> want = {3, 0, 0, 0, 22, 0, 0, 0, 'a', 'b', 'c',
                                     3, 0, 0, 0, 23, 0, 0, 0, 'H', 'x', 'y'};
  EXPECT_EQ(pack.buffer, want);
  EXPECT_EQ(pack.length, 22);
  EXPECT_EQ(pack.Count(), 2);

  void* out = nullptr;
  int32_t type = 0;
  // GetObj returns the payload size without the terminator it puts after raw text. The caller owns
  // the result and must release it with DeleteObj under the same type.
  ASSERT_EQ(pack.GetObj(&out, &type, 1), 3);
  EXPECT_EQ(type, 23);
  EXPECT_STREQ(static_cast<char*>(out), "Hxy");
  DeleteObj(out, type);
  EXPECT_EQ(pack.GetObj(&out, &type, 2), 0);
  EXPECT_EQ(pack.GetObj(&out, &type, -1), 0);
}

TEST(ObjPack, HeadAsClientsReadIt) {
  ObjPack pack;
  ASSERT_EQ(pack.Add(22, Bytes("abc")), 1);
  ASSERT_EQ(pack.Add(23, Bytes("xy")), 1);
  pack.FromID = 0x0102030405060708;
  pack.LogID = -2;
  pack.MsgAttr = 9;
  pack.Direction = 2;
  pack.LogTm = 1700000000;
  pack.ExtID = 77;
  pack.ExtLen = 5;
  pack.ExtType = 22;
  pack.ExtDataOK = 1;
  uint8_t head[kObjPackHeadLen + 1];
  // The 0xee fill makes a byte that StoreObjPackHead forgets to write differ from the zeros
  // expected below. The one extra byte at the end shows a write past the head.
  memset(head, 0xee, sizeof(head));
  StoreObjPackHead(pack, head);
  std::vector<uint8_t> want;
  ByteWriter w(&want);
  w.I64(0x0102030405060708);
  w.I64(-2);
  w.I32(2);   // count
  w.I32(9);   // MsgAttr
  w.I32(kObjList);
  w.I32(2);   // Direction
  // Two headers of 8 bytes plus payloads of 3 and 2 bytes make 21.
  w.I32(21);  // length
  w.I32(21);  // capacity: the bytes that follow
  w.I32(1700000000);
  w.Zeros(4);
  w.I64(77);
  w.I32(5);
  w.U8(22);
  w.U8(1);
  // The fields above end at byte 62: 16 for the two ids, 28 for seven int32 values, 4 zeros, 8 for
  // ExtID, 4 for ExtLen and 2 single bytes.
  w.Zeros(kObjPackHeadLen - 62);  // no buffer address, nothing else
  EXPECT_EQ(std::vector<uint8_t>(head, head + kObjPackHeadLen), want);
  EXPECT_EQ(head[kObjPackHeadLen], 0xee);  // never past the head
}

TEST(ObjPack, BarePackHasOnlyIndexZero) {
  std::unique_ptr<SignObj> s(SampleSign(false));
  ObjPack pack;
  ASSERT_EQ(pack.AddObj(s.get(), kObjSign), 1);
  void* out = nullptr;
  // A null type pointer is accepted when the caller already knows the kind, as with this bare
  // record.
  ASSERT_EQ(pack.GetObj(&out, nullptr, 0), kSignObjSize);
  EXPECT_STREQ(static_cast<SignObj*>(out)->Name, "Home");
  DeleteObj(out, kObjSign);
  EXPECT_EQ(pack.GetObj(&out, nullptr, 1), 0);
}

TEST(ObjPack, CountStopsAtABadHeader) {
  ObjPack pack;
  pack.Add(22, Bytes("a"));
  pack.Add(22, Bytes("bb"));
  pack.Add(22, Bytes("ccc"));
  // Offset 9 is where the second header starts, after the first header (8 bytes) and its one
  // payload byte. Count() walks the headers instead of trusting the count field, so it ends at 1,
  // and the intact third record can't be reached either.
  StoreI32(pack.buffer.data() + 9, 100);  // the second header claims too much
  EXPECT_EQ(pack.Count(), 1);
  void* out = nullptr;
  EXPECT_EQ(pack.GetObj(&out, nullptr, 1), 0);
  EXPECT_EQ(pack.GetObj(&out, nullptr, 2), 0);
  // A negative length ends the walk in the same way as one that is too large.
  StoreI32(pack.buffer.data() + 9, -1);
  EXPECT_EQ(pack.Count(), 1);
}

TEST(ObjPack, HugeRecordsAreRefusedAndLongListsGrowGeometrically) {
  ObjPack pack;
  // The span below claims 0x7ffffbff bytes but has one behind it, so this test is valid only while
  // Add checks the size before it copies. With the one-byte head the record would be 0x7ffffc00
  // bytes long.
  static const uint8_t one = 0;
  // Refused on its declared size alone, before any byte is read.
  EXPECT_EQ(pack.Add(22, std::span<const uint8_t>(&one, 0x7ffffbff), Bytes("H")), 0);
  EXPECT_EQ(pack.type, 0);
  for (int i = 0; i < 101; ++i) ASSERT_EQ(pack.Add(22, Bytes("0123456789")), 1);
  // Each further record takes 8 + 10 = 18 bytes. Adding until the capacity changes singles out one
  // reallocation, whose result is then compared with the needed size.
  const int64_t before = pack.capacity();
  while (pack.capacity() == before) ASSERT_EQ(pack.Add(22, Bytes("0123456789")), 1);
  // Grown by half of the needed size at once.
  EXPECT_GE(pack.capacity(), (pack.length + 16) * 3 / 2 - 18);
  EXPECT_EQ(pack.Count(), pack.count);
}

TEST(LenStr, FixedAndOwnedLimits) {
  std::vector<uint8_t> rec;
  AppendByteLenStr(rec, std::string(99, 'a'));
  // A fixed buffer must also hold the terminator, so 99 characters are the most that fit in 100
  // bytes. The position ends at 100: one prefix byte plus the text.
  char fixed[100];
  size_t pos = 0;
  int32_t len = 0;
  EXPECT_TRUE(ReadLenStr(rec, &pos, fixed, sizeof(fixed), 1, false, &len));
  EXPECT_EQ(len, 99);
  EXPECT_EQ(pos, 100u);
  EXPECT_EQ(strlen(fixed), 99u);

  rec.clear();
  AppendLenStr(rec, std::string(100, 'b'));
  pos = 0;
  // The argument 4 is the width of the length prefix. The text itself is complete here; it is
  // refused because 100 characters leave no room for the terminator.
  EXPECT_FALSE(ReadLenStr(rec, &pos, fixed, sizeof(fixed), 4));

  rec.clear();
  // For a std::string target the limit is inclusive, since no terminator has to fit: exactly
  // kMaxCommentLen passes and one more fails.
  AppendLenStr(rec, std::string(kMaxCommentLen, 'c'));
  std::string owned;
  pos = 0;
  EXPECT_TRUE(ReadLenStr(rec, &pos, &owned, kMaxCommentLen, 4));
  EXPECT_EQ(owned.size(), static_cast<size_t>(kMaxCommentLen));
  // The extra byte is really appended, so the refusal comes from the limit and not from running
  // out of record.
  rec.push_back('c');
  StoreI32(rec.data(), kMaxCommentLen + 1);
  pos = 0;
  EXPECT_FALSE(ReadLenStr(rec, &pos, &owned, kMaxCommentLen, 4));

  // A text that runs past the record, a negative length, a cut prefix.
  const uint8_t past[] = {5, 'a', 'b'};
  pos = 0;
  EXPECT_FALSE(ReadByteLenStr(past, &pos, fixed, sizeof(fixed)));
  const uint8_t negative[] = {0xff, 0xff, 0xff, 0xff};
  pos = 0;
  EXPECT_FALSE(ReadLenStr(negative, &pos, &owned, 10, 4));
  // From position 1 just three bytes remain, fewer than the 4-byte prefix needs.
  pos = 1;
  EXPECT_FALSE(ReadLenStr(negative, &pos, &owned, 10, 4));
  // Skipping only moves the position.
  const uint8_t two[] = {2, 'x', 'y', 0};
  pos = 0;
  strcpy(fixed, "keep");
  EXPECT_TRUE(ReadLenStr(two, &pos, fixed, sizeof(fixed), 1, true));
  EXPECT_EQ(pos, 3u);
  EXPECT_STREQ(fixed, "keep");
  // The position left by the skip, 3, is the prefix of the next text. Its length of 0 gives an
  // empty string, which overwrites "keep".
  EXPECT_TRUE(ReadByteLenStr(two, &pos, fixed, sizeof(fixed)));
  EXPECT_STREQ(fixed, "");
}

TEST(SetObjText, CutsAtInvalidUtf8) {
  SignObj sign{};
  // The bytes e4 b8 begin a three-byte UTF-8 sequence whose last byte is absent, so the text is
  // cut before them. The result is still 1, while an empty text clears the comment and gives 0.
  EXPECT_EQ(SetObjText(&sign, kObjSign, "ok\xe4\xb8"), 1);
  EXPECT_EQ(sign.Comment, "ok");
  EXPECT_EQ(SetObjText(&sign, kObjSign, ""), 0);
  EXPECT_TRUE(sign.Comment.empty());
  EXPECT_EQ(SetObjText(&sign, kObjTrack, "x"), -1);
}

TEST(DecodeObj, RawKindsAndTypesWithoutRecords) {
  const auto rec = Bytes("hello");
  for (int32_t type : {6, 46, 12, 22, 23, 29}) {
    void* out = nullptr;
    int32_t outType = 0;
    ASSERT_EQ(DecodeObj(rec, type, &out, &outType), 5) << type;
    EXPECT_EQ(outType, type);
    // Type 12 gets two zero bytes after its data and the other kinds one, hence 5 + 2 or 5 + 1
    // bytes compared.
    EXPECT_EQ(memcmp(out, "hello\0\0", type == 12 ? 7 : 6), 0);
    EXPECT_TRUE(FreeObj(out, type, true));
  }
  void* out = nullptr;
  EXPECT_EQ(DecodeObj({}, 22, &out), 0);  // nothing allocated for an empty record
  // Type 21 reports the record length yet leaves the output pointer null, so a positive result
  // does not by itself mean that there is an object.
  EXPECT_EQ(DecodeObj(rec, 21, &out), 5);
  EXPECT_EQ(out, nullptr);
  for (int32_t type : {10, 43, 49, 100, 9999}) EXPECT_EQ(DecodeObj(rec, type, &out), 0) << type;
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(FreeObj(nullptr, kObjSign, true));
  int dummy = 0;
  EXPECT_FALSE(FreeObj(&dummy, 9999, false));
  ObjPack pack;
  EXPECT_EQ(pack.AddObj(&dummy, 10), 0);
  EXPECT_EQ(pack.AddObj(&dummy, 9999), 0);
}

TEST(DecodeObj, WithoutOutputSlotNothingIsKept) {
  std::unique_ptr<SignObj> s(SampleSign(true));
  ObjPack pack;
  pack.AddObj(s.get(), kObjSign);
  int32_t outType = 0;
  // The sanitizer's leak check proves nothing stays allocated.
  EXPECT_EQ(DecodeObj(pack.bytes(), kObjSign, nullptr, &outType), 832);
  EXPECT_EQ(outType, kObjSign);
}

TEST(GetObjSize, MainKinds) {
  // The sizes are written as literals, so a change in what GetObjSize reports for one of these
  // kinds fails here. Types 10 and 100 report 0.
  const std::pair<int32_t, int> rows[] = {{7, 832}, {8, 416},  {11, 952}, {13, 456}, {20, 1808},
                                          {28, 664}, {30, 496}, {47, 64},   {10, 0},   {100, 0}};
  for (auto [type, size] : rows) EXPECT_EQ(GetObjSize(type), size) << type;
}

TEST(FreeObj, FolderLeavesChildrenItemFreesTree) {
  FolderObj* folder = NewFolder();
  auto* child = SampleSign(false);
  ObjItem item{};
  item.Object = child;
  item.Type = kObjSign;
  folder->Items.push_back(item);
  // With false as the last argument the folder's contents are cleared but its memory stays, so the
  // caller still has to delete it. The child in Items is not released and needs its own DeleteObj.
  EXPECT_TRUE(FreeObj(folder, kObjFolder, false));
  EXPECT_EQ(folder->Child(), 0);
  EXPECT_EQ(folder->LoadOk, 0);  // zeroed
  delete folder;
  DeleteObj(child, kObjSign);  // the child was left alone

  FolderObj* tree = NewFolder();
  tree->Items.push_back(ObjItem{SampleSign(false), kObjSign, 0, 1, 0, 0, 0, {}, 0, {}});
  auto* holder = new ObjItem{tree, kObjFolder, 0, 0, 0, 0, 0, {}, 0, {}};
  EXPECT_TRUE(FreeObj(holder, kObjItem, true));  // the leak check proves the tree went
}

}  // namespace
