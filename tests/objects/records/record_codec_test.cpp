// Model, attachment, folder and item records; round trips and hostile records
// for every kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "obj_samples.h"
#include "record_golden.h"

namespace {

// Uses EXPECT because a function that returns a value cannot hold an ASSERT. After a failed AddObj
// the buffer is still returned, and the caller goes on with whatever it holds.
std::vector<uint8_t> Encode(void* object, int32_t type) {
  ObjPack pack;
  EXPECT_EQ(pack.AddObj(object, type), 1);
  return pack.buffer;
}

// Deletes the object under the type it was made or decoded as, so the two fields must change
// together. DecodeObj can fill both directly. After a refused decode the destructor runs with a
// null object. A copy would delete the same object twice.
struct Owned {
  void* object = nullptr;
  int32_t type = 0;
  ~Owned() { DeleteObj(object, type); }
};

TEST(ModelRecord, Layout) {
  std::unique_ptr<ModelObj> m(SampleModel());
  Golden g(600);
  g.I16(0, 101).I32(16, 4).I32(20, 0x777777).U8s(40, {1, 0xfe, 0, 0, 0xff});
  // Longitude comes first in each pair and every corner takes 16 bytes. Corner 2 therefore sits at
  // 112 and 120 and reads back below as Lng 21, Lat 11. The four corners fill bytes 80 to 143,
  // right up to the name at 144.
  const double corners[4][2] = {{20, 10}, {21, 10}, {21, 11}, {20, 11}};
  for (int i = 0; i < 4; ++i) g.F64(80 + 16 * i, corners[i][0]).F64(88 + 16 * i, corners[i][1]);
  g.Str(144, "tower.dmd").U8s(344, {1}).I64(384, 77).F32(448, 2).F32(472, 90);
  g.F64(480, 20.5).F64(488, 10.5).F64(496, 12).I32(504, 1234).U8s(520, {0, 1, 0, 1});
  // The texts follow the 600 fixed bytes: the one-byte length 5 at 600, "Tower" from 601, the
  // four-byte length 4 at 606 and "tall" from 610.
  g.U8s(531, {9}).F32(580, 30).Text8("Tower").Text32("tall");
  EXPECT_EQ(Encode(m.get(), kObjModel), g.bytes());

  void* out = nullptr;
  // The result is the size GetObjSize gives for the type, not the number of record bytes read.
  ASSERT_EQ(DecodeObj(g.bytes(), kObjModel, &out), 1808);
  std::unique_ptr<ModelObj> back(static_cast<ModelObj*>(out));
  ASSERT_EQ(back->Footprint.Points.size(), 4u);
  EXPECT_EQ(back->Footprint.Points[2].Lat, 11);
  EXPECT_EQ(back->Footprint.Points[2].Lng, 21);
  EXPECT_EQ(back->Footprint.OuterRgnIdx, -2);
  EXPECT_STREQ(back->ModelName, "tower.dmd");
  EXPECT_EQ(back->Footprint.Comment, "tall");
  EXPECT_EQ(back->RotateZ, 90);
  EXPECT_EQ(back->AuxByte5, 9);

  // The layout has places for four corners, so a model with three is refused rather than padded.
  m->Footprint.Points.pop_back();
  ObjPack pack;
  EXPECT_EQ(pack.AddObj(m.get(), kObjModel), 0);
}

TEST(AttaRecord, LayoutAndCuts) {
  std::unique_ptr<AttaObj> a(SampleAtta());
  // Sixty characters go in and 51 reach the record, in bytes 28 to 78. Byte 79 stays zero and ends
  // the name before the next text at 80.
  SetFieldText(a->Name, std::string(60, 'n'));
  Golden g(100);
  g.I16(0, 101).I64(8, 555).I32(16, 5).I32(20, 1600000000).I32(24, 1600000001);
  g.Str(28, std::string(51, 'n')).Str(80, "jpg").U8s(90, {1, 3});
  g.Raw(std::string_view("\1\2\3\4\5", 5)).Raw("aux");
  std::vector<uint8_t> rec = Encode(a.get(), kObjAtta);
  EXPECT_EQ(rec, g.bytes());

  void* out = nullptr;
  ASSERT_EQ(DecodeObj(rec, kObjAtta, &out), 664);
  std::unique_ptr<AttaObj> back(static_cast<AttaObj*>(out));
  EXPECT_EQ(std::string(back->Name), std::string(51, 'n'));
  EXPECT_EQ(back->Data, a->Data);
  EXPECT_STREQ(back->AuxText, "aux");

  // An auxiliary text past the end is dropped; data past the end refuses.
  rec.pop_back();
  // The record is now 107 bytes: 100 fixed, 5 of data and 2 of the 3 text bytes. The shortened
  // text comes back empty, not as "au".
  ASSERT_EQ(DecodeObj(rec, kObjAtta, &out), 664);
  back.reset(static_cast<AttaObj*>(out));
  EXPECT_STREQ(back->AuxText, "");
  EXPECT_EQ(back->Data.size(), 5u);
  // Seven bytes follow the fixed part, so a data length of 8 reaches just one byte too far. The
  // length is signed, so -1 has to be refused as well and not turn into a huge size.
  StoreI32(rec.data() + 16, 8);
  EXPECT_EQ(DecodeObj(rec, kObjAtta, &out), 0);
  StoreI32(rec.data() + 16, -1);
  EXPECT_EQ(DecodeObj(rec, kObjAtta, &out), 0);
  // A name cut in the middle of a character is cut back to whole characters.
  std::vector<uint8_t> utf = g.bytes();
  // Byte 78 is the last of the 51 name bytes. 0xe4 opens a three-byte UTF-8 character whose other
  // two bytes are not there, so it is dropped and 50 characters remain.
  utf[28 + 50] = 0xe4;
  ASSERT_EQ(DecodeObj(utf, kObjAtta, &out), 664);
  back.reset(static_cast<AttaObj*>(out));
  EXPECT_EQ(strlen(back->Name), 50u);
}

TEST(FolderRecord, LayoutHeadOnly) {
  std::unique_ptr<FolderObj> f(SampleFolder());
  Golden g(100);
  g.I32(8, 0xabcdef).I32(16, 2).U8s(22, {1}).U8s(25, {1}).U8s(31, {17}).U8s(47, {3});
  g.I32(48, 4).U8s(61, {2}).I32(64, 1650000000).Text8("Trips").Text8("https://example.org/x");
  EXPECT_EQ(Encode(f.get(), kObjFolder), g.bytes());

  void* out = nullptr;
  ASSERT_EQ(DecodeObj(g.bytes(), kObjFolder, &out), 496);
  std::unique_ptr<FolderObj> back(static_cast<FolderObj*>(out));
  EXPECT_EQ(back->ChildMark, 2);
  // The record carries the mark of 2 but no child items, so the decoded folder has the mark and no
  // children.
  EXPECT_EQ(back->Child(), 0);
  EXPECT_EQ(back->LoadOk, 0);
  EXPECT_STREQ(back->LinkUrl, "https://example.org/x");
  EXPECT_EQ(back->Carried[15], 3);

  // A mark of 2 contradicts the three items held, and AddObj refuses the folder.
  f->ChildMark = 2;
  for (int i = 0; i < 3; ++i) f->Items.push_back(ObjItem{});
  ObjPack pack;
  EXPECT_EQ(pack.AddObj(f.get(), kObjFolder), 0);
  f->Items.clear();
  // The fixed part alone is not enough: missing texts are refused, not read as empty ones.
  EXPECT_EQ(DecodeObj(std::span(g.bytes()).first(100), kObjFolder, &out), 0);
}

TEST(ItemRecord, HeadThenTheObjectRecord) {
  auto* sign = SampleSign(false);
  std::vector<uint8_t> signRec = Encode(sign, kObjSign);
  // The item takes the sign over. It gets no delete of its own here; DeleteObj on the item is its
  // only release.
  auto* item = new ObjItem{sign, kObjSign, 0, 0x1122334455667788, 7, 3, 1650000000, {}, 99, {}};
  ObjPack pack;
  ASSERT_EQ(pack.AddObj(item, kObjItem), 1);
  EXPECT_EQ(pack.type, kObjItem);
  Golden g(64);
  // The two sevens differ in meaning: at 20 stands the type, kObjSign, and at 24 the ObjID. The 99
  // the item was built with appears nowhere in the expected bytes.
  g.I32(16, static_cast<int32_t>(signRec.size())).I32(20, 7).I32(24, 7).I32(28, 3);
  g.I32(32, 1650000000).I64(44, 0x1122334455667788).Raw(signRec);
  EXPECT_EQ(pack.buffer, g.bytes());

  void* out = nullptr;
  ASSERT_EQ(DecodeObj(pack.bytes(), kObjItemRec, &out), 64);
  auto* back = static_cast<ObjItem*>(out);
  EXPECT_EQ(back->Type, kObjSign);
  EXPECT_EQ(back->SrvID, 0x1122334455667788);
  EXPECT_EQ(back->ObjID, 7);
  EXPECT_EQ(back->ParentID, 3);
  EXPECT_EQ(back->tmModify, 1650000000);
  EXPECT_EQ(back->TmpID, 0);
  EXPECT_STREQ(static_cast<SignObj*>(back->Object)->Name, "Home");
  DeleteObj(back, kObjItemRec);
  DeleteObj(item, kObjItem);

  // Head length outside the record.
  std::vector<uint8_t> bad = g.bytes();
  StoreI32(bad.data() + 16, static_cast<int32_t>(signRec.size()) + 1);
  EXPECT_EQ(DecodeObj(bad, kObjItem, &out), 0);
  StoreI32(bad.data() + 16, -1);
  EXPECT_EQ(DecodeObj(bad, kObjItem, &out), 0);
  EXPECT_EQ(DecodeObj(std::span(bad).first(63), kObjItem, &out), 0);
  // Without a place for the result the 64-byte head is enough. The length in it is still -1, which
  // was refused above when an object was asked for.
  EXPECT_EQ(DecodeObj(std::span(bad).first(64), kObjItem, nullptr), 64);
}

// One populated object of every kind with a record, built fresh per call.
struct KindRow {
  const char* name;
  int32_t type;
  std::function<void*()> make;
};

// NewerReaderVersionIsMinusOne picks rows by index, so add new kinds at the end or adjust its
// table as well.
std::vector<KindRow> AllKinds() {
  return {
      {"sign104", kObjSign, [] { return SampleSign(false); }},
      {"sign105", kObjSign, [] { return SampleSign(true); }},
      {"track103", kObjTrack, [] { return SampleTrack(false); }},
      {"track104", kObjTrack, [] { return SampleTrack(true); }},
      {"area104", kObjArea, [] { return SampleArea(false); }},
      {"area105", kObjArea, [] { return SampleArea(true); }},
      {"route102", kObjDirections, [] { return SampleRoute(false); }},
      {"route103", kObjDirections, [] { return SampleRoute(true); }},
      {"model", kObjModel, [] { return SampleModel(); }},
      {"atta", kObjAtta, [] { return SampleAtta(); }},
      {"folder", kObjFolder, [] { return SampleFolder(); }},
      {"item", kObjItem,
       [] { return new ObjItem{SampleTrack(false), kObjTrack, 0, 5, 1, 2, 3, {}, 0, {}}; }},
  };
}

TEST(RecordRoundTrip, EncodeDecodeEncodeGivesTheSameBytes) {
  for (const KindRow& row : AllKinds()) {
    SCOPED_TRACE(row.name);
    Owned first{row.make(), row.type};
    const std::vector<uint8_t> rec = Encode(first.object, row.type);
    Owned second;
    const int size = DecodeObj(rec, row.type, &second.object, &second.type);
    ASSERT_EQ(size, GetObjSize(row.type));
    EXPECT_EQ(second.type, row.type);
    // Comparing bytes covers every kind without naming its fields. A field that both directions
    // drop would go unnoticed here; the fixed bytes of the layout tests are what show that.
    EXPECT_EQ(Encode(second.object, row.type), rec);
    EXPECT_EQ(DecodeObj(rec, row.type, nullptr), size);
  }
}

TEST(RecordRoundTrip, EveryTruncationIsRefusedOrReadWithinBounds) {
  for (const KindRow& row : AllKinds()) {
    SCOPED_TRACE(row.name);
    Owned first{row.make(), row.type};
    const std::vector<uint8_t> rec = Encode(first.object, row.type);
    for (size_t n = 0; n < rec.size(); ++n) {
      // A copy of exactly n bytes, so the sanitizer sees any read past it.
      const std::vector<uint8_t> cut(rec.begin(), rec.begin() + static_cast<ptrdiff_t>(n));
      Owned got;
      const int r = DecodeObj(cut, row.type, &got.object, &got.type);
      // Both answers are allowed because some cuts are still readable, such as an attachment that
      // lost the end of its auxiliary text.
      EXPECT_TRUE(r == 0 || r == GetObjSize(row.type)) << n;
      // An object is handed out exactly when the size is, so a refusal leaves nothing to free.
      EXPECT_EQ(r == 0, got.object == nullptr) << n;
      // Runs the path without a result under the sanitizer too; its answer does not matter here.
      DecodeObj(cut, row.type, nullptr);
    }
  }
}

TEST(RecordRoundTrip, NewerReaderVersionIsMinusOne) {
  // Each version is the first one refused: for row 0, 105 at byte 2 still decodes and 106 gives
  // -1. That answer keeps a record that is too new apart from a malformed one, which gives 0.
  const std::pair<int, int> rows[] = {
      {0, 106}, {2, 105}, {4, 106}, {6, 104}, {8, 102}};  // index into AllKinds, version
  const std::vector<KindRow> kinds = AllKinds();
  for (auto [index, version] : rows) {
    const KindRow& row = kinds[static_cast<size_t>(index)];
    SCOPED_TRACE(row.name);
    Owned first{row.make(), row.type};
    std::vector<uint8_t> rec = Encode(first.object, row.type);
    StoreI16(rec.data() + 2, static_cast<int16_t>(version - 1));
    Owned ok;
    EXPECT_GT(DecodeObj(rec, row.type, &ok.object, &ok.type), 0);
    StoreI16(rec.data() + 2, static_cast<int16_t>(version));
    void* out = nullptr;
    EXPECT_EQ(DecodeObj(rec, row.type, &out), -1);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(SignRecord, ExtIdCountIsCheckedAgainstArrayAndBytes) {
  Owned sign{SampleSign(true), kObjSign};
  std::vector<uint8_t> rec = Encode(sign.object, kObjSign);
  void* out = nullptr;
  StoreI32(rec.data() + 296, 100);
  EXPECT_EQ(DecodeObj(rec, kObjSign, &out), 0);
  StoreI32(rec.data() + 296, 13);  // one id more than the record holds
  EXPECT_EQ(DecodeObj(rec, kObjSign, &out), 0);
  // A negative count would pass a check that looks only at the upper limits.
  StoreI32(rec.data() + 296, -1);
  EXPECT_EQ(DecodeObj(rec, kObjSign, &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(ItemRecord, NestingDrivenByInputIsCapped) {
  // Item records wrapped in item records, far deeper than any real tree.
  Owned atta{SampleAtta(), kObjAtta};
  std::vector<uint8_t> rec = Encode(atta.object, kObjAtta);
  int32_t type = kObjAtta;
  // Every length and type in the chain is right, so only the depth can cause the refusal. The
  // innermost head names kObjAtta, the other 39 kObjItem, and each level adds 64 bytes.
  for (int level = 0; level < 40; ++level) {
    Golden head(64);
    head.I32(16, static_cast<int32_t>(rec.size())).I32(20, type).Raw(rec);
    rec = head.bytes();
    type = kObjItem;
  }
  void* out = nullptr;
  EXPECT_EQ(DecodeObj(rec, kObjItem, &out), 0);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
