// Golden bytes of sign, track, area and directions records, written and read,
// in every format version the codec knows.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string_view>

#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "obj_samples.h"
#include "record_golden.h"

namespace {

// Checks the record codec in both directions. Encode packs a sample object and the result is
// compared with a Golden: a fixed head whose fields are set by offset, followed by appended texts,
// ids and points. Decode reads such bytes back and the tests check the fields. Encoding can also
// change the object itself, for example raise Digits or clear OwnerID, and some tests look at the
// object afterwards for that reason. Records in older formats are laid out by hand and just
// decoded.
std::vector<uint8_t> Encode(void* object, int32_t type) {
  ObjPack pack;
  EXPECT_EQ(pack.AddObj(object, type), 1);
  EXPECT_EQ(pack.type, type);
  return pack.buffer;
}

// DecodeObj hands over ownership through a void pointer, and DeleteObj needs the type number to
// free it, so the deleter derives that number from T. A type other than sign, track or area is
// freed as directions. The size argument is the result expected from DecodeObj on success; refused
// records give 0. out starts as null, so a refusal that leaves it alone yields an empty pointer,
// which callers catch with ASSERT_TRUE.
template <typename T>
std::unique_ptr<T, void (*)(T*)> Decode(std::span<const uint8_t> rec, int32_t type, int size) {
  void* out = nullptr;
  EXPECT_EQ(DecodeObj(rec, type, &out), size);
  return {static_cast<T*>(out), [](T* o) {
            if (o) DeleteObj(o, std::is_same_v<T, SignObj>       ? kObjSign
                                : std::is_same_v<T, TrackObj>    ? kObjTrack
                                : std::is_same_v<T, AreaObj>     ? kObjArea
                                                                 : kObjDirections);
          }};
}

// digits must equal the digits byte in the record's head, or the golden points would not match the
// encoder's.
std::vector<uint8_t> CodedPoints(const std::vector<ObjPoint>& pts, int digits) {
  std::vector<uint8_t> out;
  EncodeObjPoints(pts, out, digits);
  return out;
}

TEST(SignRecord, PlainSignIsFormat104) {
  std::unique_ptr<SignObj> s(SampleSign(false));
  Golden g(95);
  // Eleven different values in a row make swapped fields visible: SignPicNumSize reads 9 from
  // offset 32 and AuxByte3 reads 11 from offset 34.
  g.I16(0, 104).I32(4, 1700000000).U8s(24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  g.F64(64, 39.9).F64(72, 116.3).I32(80, 120).I32(84, 77).U8s(88, {18, 0, 2, 1, 1, 1, 3});
  // Text8 writes a one-byte length before the text and Text32 a four-byte length, so this tail
  // takes 5 + 1 + 8 bytes and the record 109.
  g.Text8("Home").AppendU8(0).Text32("Note");
  EXPECT_EQ(Encode(s.get(), kObjSign), g.bytes());

  auto back = Decode<SignObj>(g.bytes(), kObjSign, 832);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->Name, "Home");
  EXPECT_EQ(back->Comment, "Note");
  EXPECT_EQ(back->Lat, 39.9);
  EXPECT_EQ(back->SignPicNumSize, 9);
  EXPECT_EQ(back->AuxByte3, 11);
  EXPECT_EQ(back->ShowLevel, 3);
}

TEST(SignRecord, ExtendedSignIsFormat105) {
  std::unique_ptr<SignObj> s(SampleSign(true));
  Golden g(331);
  g.I16(0, 105).I32(4, 1700000000).I32(24, 12).I32(28, 0xff00ff).I64(40, 987654321);
  g.I16(52, 3).Str(56, "jpg").I32(72, 640).I32(76, 480).F32(80, 1.5f);
  g.U8s(104, {0, 0, 0, 10, 1, 2}).I32(110, 0x112233).U8s(115, {11});
  // The head has ten id slots of 8 bytes, from 120 up to the next field at 200. The sample has 12
  // ids: the count at 296 says 12, and ids 1011 and 1012 go to the very end, after the font name.
  for (int i = 0; i < 10; ++i) g.I64(120 + 8 * i, 1001 + i);
  g.U8s(200, {3, 4, 5, 6, 7, 8, 9, 0}).I32(208, 50).I32(224, 0x445566).F32(236, 2.5f);
  g.I32(240, 9).I16(288, -2).I32(296, 12);
  g.F64(300, 39.9).F64(308, 116.3).I32(316, 120).I32(320, 77).U8s(324, {18, 0, 2, 1, 3, 1, 3});
  g.Text8("Home").AppendU8(0).Text32("Note").Text8("Sans").AppendI64(1011).AppendI64(1012);
  EXPECT_EQ(Encode(s.get(), kObjSign), g.bytes());

  auto back = Decode<SignObj>(g.bytes(), kObjSign, 832);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->ExtIDs.size(), 12u);
  EXPECT_EQ(back->ExtIDs[11], 1012);
  EXPECT_STREQ(back->FontName, "Sans");
  EXPECT_STREQ(back->ExtTypeName, "jpg");
  EXPECT_EQ(back->Event.ShowClr, 0x445566);
  EXPECT_EQ(back->AuxShort1, -2);
  EXPECT_EQ(back->TxtType, 3);
}

// 106 shares the layout of 105, so changing the number alone makes a valid record. Encoding the
// decoded sign must give the first bytes again, which would reveal a field lost in reading.
TEST(SignRecord, Format106IsReadAs105) {
  std::unique_ptr<SignObj> s(SampleSign(true));
  std::vector<uint8_t> rec = Encode(s.get(), kObjSign);
  StoreI16(rec.data(), 106);
  auto back = Decode<SignObj>(rec, kObjSign, 832);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ExtIDs.size(), 12u);
  EXPECT_STREQ(back->FontName, "Sans");
  // The encoder writes 105 for this sign, so the number is put back before the comparison.
  StoreI16(rec.data(), 105);
  EXPECT_EQ(Encode(back.get(), kObjSign), rec);
}

TEST(SignRecord, TxtTypeThreeAloneSelects105) {
  std::unique_ptr<SignObj> s(SampleSign(false));
  s->TxtType = 3;
  EXPECT_EQ(LoadI16(Encode(s.get(), kObjSign).data()), 105);
}

// The plain sample sign as format 104 writes it.
Golden PlainSign104() {
  // The 31-byte position block starts at 64 and ends the head at 95. Its byte at 92 is TxtType,
  // which one case below patches.
  Golden g(95);
  g.I16(0, 104).I32(4, 1700000000).U8s(24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  g.F64(64, 39.9).F64(72, 116.3).I32(80, 120).I32(84, 77).U8s(88, {18, 0, 2, 1, 1, 1, 3});
  g.Text8("Home").AppendU8(0).Text32("Note");
  return g;
}

// The plain sample sign laid out as format 105, its font name appended last.
Golden PlainSign105(std::string_view fontName, std::initializer_list<int> posBytes) {
  Golden g(331);
  // The eleven bytes that 104 keeps together at 24 are spread out here: 1 and 2 go to 108 and 109,
  // 3 to 9 start at 200, 10 goes to 107 and 11 to 115.
  g.I16(0, 105).I32(4, 1700000000).U8s(104, {0, 0, 0, 10, 1, 2}).U8s(115, {11});
  g.U8s(200, {3, 4, 5, 6, 7, 8, 9, 0});
  // The same position block as in 104, moved by 236 bytes: 64 becomes 300 and 88 becomes 324.
  g.F64(300, 39.9).F64(308, 116.3).I32(316, 120).I32(320, 77).U8s(324, posBytes);
  g.Text8("Home").AppendU8(0).Text32("Note").Text8(fontName);
  return g;
}

// Changes one field of the plain sign per case and compares the whole record, so both the choice
// of format and the offset are checked, and a stray write elsewhere fails too. A field that
// selects 105 must have its place there, while one that stays in 104 is lost on writing.
TEST(SignRecord, FormatChoiceFollowsTheListedFieldsOnly) {
  const std::initializer_list<int> pos = {18, 0, 2, 1, 1, 1, 3};
  struct Case {
    const char* name;
    void (*set)(SignObj*);
    std::vector<uint8_t> want;
  };
  const std::vector<uint8_t> plain = PlainSign104().bytes();
  // Starts from a new 105 record with no font name, so a patch describes just the bytes its field
  // changes.
  const auto ext = [&](void (*patch)(Golden&)) {
    Golden g = PlainSign105("", pos);
    patch(g);
    return g.bytes();
  };
  // Zero is not tested alike for all floats: -0 in FontRotateAngle selects 105, but -0 in
  // AuxFloat1 or AuxFloat2 does not, while NaN in AuxFloat1 does. Of the view, the cases show that
  // a negative first int32 or a set byte 24 selects 105, but bytes 4 and 32 do not.
  const Case cases[] = {
      // Each listed condition alone selects 105 and lands at its offset.
      {"FontName", [](SignObj* s) { SetFieldText(s->FontName, "Ab"); }, PlainSign105("Ab", pos).bytes()},
      {"ShowComment", [](SignObj* s) { s->ShowComment = 1; }, ext([](Golden& g) { g.U8s(104, {1}); })},
      {"FontSize", [](SignObj* s) { s->FontSize = 7; }, ext([](Golden& g) { g.I32(24, 7); })},
      {"FontRotateAngle -0", [](SignObj* s) { s->FontRotateAngle = -0.0f; },
       ext([](Golden& g) { g.F32(92, -0.0f); })},
      {"AuxInt1", [](SignObj* s) { s->AuxInt1 = 5; }, ext([](Golden& g) { g.I32(116, 5); })},
      {"ExtID", [](SignObj* s) { s->ExtID = -3; }, ext([](Golden& g) { g.I64(40, -3); })},
      {"ExtIDs", [](SignObj* s) { s->ExtIDs = {5}; }, ext([](Golden& g) { g.I64(120, 5).I32(296, 1); })},
      {"ExtDataLen", [](SignObj* s) { s->ExtDataLen = 9; }, ext([](Golden& g) { g.I32(48, 9); })},
      {"ExtTypeName", [](SignObj* s) { SetFieldText(s->ExtTypeName, "gif"); },
       ext([](Golden& g) { g.Str(56, "gif"); })},
      {"AuxByte4", [](SignObj* s) { s->AuxByte4 = 4; }, ext([](Golden& g) { g.U8s(207, {4}); })},
      {"AuxShort1", [](SignObj* s) { s->AuxShort1 = 6; }, ext([](Golden& g) { g.I16(288, 6); })},
      {"AuxShort2", [](SignObj* s) { s->AuxShort2 = 6; }, ext([](Golden& g) { g.I16(290, 6); })},
      {"AuxByte5", [](SignObj* s) { s->AuxByte5 = 2; }, ext([](Golden& g) { g.U8s(114, {2}); })},
      {"MapRotateAngle", [](SignObj* s) { s->MapRotateAngle = 1.5f; }, ext([](Golden& g) { g.F32(32, 1.5f); })},
      {"NoHotMapEvent", [](SignObj* s) { s->NoHotMapEvent = 1; }, ext([](Golden& g) { g.U8s(38, {1}); })},
      {"YScale", [](SignObj* s) { s->YScale = 2.0f; }, ext([](Golden& g) { g.F32(84, 2.0f); })},
      {"TxtType 3", [](SignObj* s) { s->TxtType = 3; },
       PlainSign105("", {18, 0, 2, 1, 3, 1, 3}).bytes()},
      {"SignClr", [](SignObj* s) { s->SignClr = -1; }, ext([](Golden& g) { g.I32(110, -1); })},
      {"Radius", [](SignObj* s) { s->Event.Radius = 40; }, ext([](Golden& g) { g.I32(208, 40); })},
      {"ViewAux1", [](SignObj* s) { s->View3d.ViewAux1 = -2; }, ext([](Golden& g) { g.I32(240, -2); })},
      {"view first int32 negative", [](SignObj* s) { StoreI32(s->View3d.Obj3dView, -9); },
       ext([](Golden& g) { g.I32(248, -9); })},
      {"view byte 24", [](SignObj* s) { s->View3d.Obj3dView[24] = 1; }, ext([](Golden& g) { g.U8s(272, {1}); })},
      {"AuxFloat1", [](SignObj* s) { s->AuxFloat1 = 0.5f; }, ext([](Golden& g) { g.F32(232, 0.5f); })},
      {"AuxFloat1 NaN", [](SignObj* s) { s->AuxFloat1 = std::numeric_limits<float>::quiet_NaN(); },
       ext([](Golden& g) { g.F32(232, std::numeric_limits<float>::quiet_NaN()); })},
      {"AuxFloat2", [](SignObj* s) { s->AuxFloat2 = 3.0f; }, ext([](Golden& g) { g.F32(236, 3.0f); })},
      // Fields outside the list never switch the format; 104 does not carry them.
      {"Event.ShowClr", [](SignObj* s) { s->Event.ShowClr = 0x445566; }, plain},
      {"event carried bytes", [](SignObj* s) { s->Event.Carried1[0] = s->Event.Carried2[3] = 1; }, plain},
      {"ViewAux2", [](SignObj* s) { s->View3d.ViewAux2 = 8; }, plain},
      {"view Alt", [](SignObj* s) { s->View3d.Obj3dView[4] = 8; }, plain},
      {"view LineClr", [](SignObj* s) { StoreI32(s->View3d.Obj3dView + 32, 0xff); }, plain},
      {"view reserved", [](SignObj* s) { s->View3d.Reserved[0] = 1; }, plain},
      {"AuxShort3", [](SignObj* s) { s->AuxShort3 = 3; }, plain},
      {"AuxShort4", [](SignObj* s) { s->AuxShort4 = -3; }, plain},
      {"AuxFloat1 -0", [](SignObj* s) { s->AuxFloat1 = -0.0f; }, plain},
      {"AuxFloat2 -0", [](SignObj* s) { s->AuxFloat2 = -0.0f; }, plain},
      {"TxtType 2", [](SignObj* s) { s->TxtType = 2; }, PlainSign104().U8s(92, {2}).bytes()},
      {"TxtShowSta", [](SignObj* s) { s->TxtShowSta = 1; }, plain},
  };
  for (const Case& c : cases) {
    // The cases share one comparison, so the trace is what names the failing field.
    SCOPED_TRACE(c.name);
    // A new sample per case keeps an earlier change from selecting 105 for a later case.
    std::unique_ptr<SignObj> s(SampleSign(false));
    c.set(s.get());
    EXPECT_EQ(Encode(s.get(), kObjSign), c.want);
  }
}

TEST(SignRecord, OwnerCheckBindsOwnerToTimeAndPlace) {
  std::unique_ptr<SignObj> s(SampleSign(false));
  s->OwnerID = 42;
  s->TimeUncertain = 1;
  // The hashed key is packed without gaps: owner at 0, time at 8, latitude at 12 and longitude at
  // 20, which makes 28 bytes. OwnerCheck has to be computed after these fields have their final
  // values.
  uint8_t key[28];
  StoreI64(key, 42);
  StoreI32(key + 8, s->Time);
  StoreF64(key + 12, s->Lat);
  StoreF64(key + 20, s->Lng);
  s->OwnerCheck = MakeObjIdHash(key);
  std::vector<uint8_t> rec = Encode(s.get(), kObjSign);
  EXPECT_EQ(LoadI64(rec.data() + 8), 42);
  auto back = Decode<SignObj>(rec, kObjSign, 832);
  EXPECT_EQ(back->OwnerID, 42);
  EXPECT_EQ(back->EditMode, 0);  // owned signs are not editable

  // OwnerCheck still belongs to the old latitude. The encoder notices this and clears the owner
  // and TimeUncertain in the sign itself as well as in the record, so a caller's object changes by
  // being encoded.
  s->Lat += 0.001;  // moved: the check no longer holds
  rec = Encode(s.get(), kObjSign);
  EXPECT_EQ(s->OwnerID, 0);
  EXPECT_EQ(s->TimeUncertain, 0);
  EXPECT_EQ(LoadI64(rec.data() + 8), 0);
}

// The key applies to the whole process, so the test takes the default hash first and proves at the
// end that it is back. A key left behind would change the hashes of tests that run later.
TEST(SignRecord, OwnerKeyIsASetting) {
  const uint8_t bytes[] = {1, 2, 3};
  const int64_t builtIn = MakeObjIdHash(bytes);
  EXPECT_EQ(GetOwnerCheckKey().size(), 15u);
  SetOwnerCheckKey("AnotherKey12345");
  EXPECT_NE(MakeObjIdHash(bytes), builtIn);
  SetOwnerCheckKey("");
  EXPECT_EQ(MakeObjIdHash(bytes), builtIn);
}

TEST(SignRecord, OlderFormatsAreRead) {
  // 103: extended head, ids counted while positive, position block at 200,
  // font name after the comment.
  Golden g103(231);
  // The slot at 136 stays 0, so counting stops after 5 and 6 and the 9 at 144 is not taken: two
  // ids.
  g103.I16(0, 103).I32(24, 14).I64(120, 5).I64(128, 6).I64(144, 9);
  g103.F64(200, 1.5).F64(208, 2.5).I32(220, 33).U8s(224, {0, 0, 0, 1, 0, 0, 4});
  g103.Text8("Old").AppendU8(0).Text32("c").Text8("Serif");
  auto s103 = Decode<SignObj>(g103.bytes(), kObjSign, 832);
  ASSERT_TRUE(s103);
  EXPECT_EQ(s103->FontSize, 14);
  ASSERT_EQ(s103->ExtIDs.size(), 2u);
  EXPECT_EQ(s103->Lng, 2.5);
  EXPECT_EQ(s103->SignPic, 33);
  EXPECT_EQ(s103->ShowLevel, 4);
  EXPECT_STREQ(s103->FontName, "Serif");

  // 102 (and 107 with an old reader version): head, position block at 24.
  for (int16_t format : {102, 107}) {
    // The position block is 31 bytes long here as well, so a block at 24 ends the head at 55, just
    // as 200 gives 231 for format 103. SignPic lies 20 bytes into it, at 44.
    Golden g(55);
    g.I16(0, format).I16(2, 100).I32(4, 99).I64(8, 7).F64(24, -3.25).I32(44, 8);
    g.Text8("N").AppendU8(0).Text32("");
    auto s = Decode<SignObj>(g.bytes(), kObjSign, 832);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Lat, -3.25);
    EXPECT_EQ(s->SignPic, 8);
    // Reading keeps the owner as stored, though this record sets no matching check.
    EXPECT_EQ(s->OwnerID, 7);
    EXPECT_STREQ(s->Name, "N");
  }
}

TEST(SignRecord, TextRecordIsParsed) {
  // A record can also be plain text that starts with its format number. After the name, the part
  // in parentheses is skipped and the part in brackets becomes the comment. The span leaves out
  // the string's final zero, so the parser has to stop by size.
  const std::string text = "101,39.9,116.3,5,1,0,3,Home,(ignored)[Note]";
  auto s = Decode<SignObj>(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                           kObjSign, 832);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Lat, 39.9);
  EXPECT_EQ(s->Lng, 116.3);
  EXPECT_EQ(s->SignPic, 5);
  EXPECT_EQ(s->TxtType, 1);
  EXPECT_EQ(s->EditMode, 0);
  EXPECT_EQ(s->ShowLevel, 3);
  EXPECT_STREQ(s->Name, "Home");
  EXPECT_EQ(s->Comment, "Note");

  // With nothing after the name, the name stays empty, but the fields before it are still taken
  // and the record is accepted.
  const std::string bare = "101,39.9,116.3,5,1,0,3,Home";
  auto t = Decode<SignObj>(std::span(reinterpret_cast<const uint8_t*>(bare.data()), bare.size()),
                           kObjSign, 832);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ShowLevel, 3);
  EXPECT_STREQ(t->Name, "");
}

TEST(TrackRecord, Format103WithDigitsRaised) {
  std::unique_ptr<TrackObj> t(SampleTrack(false));
  // Encode raises 0 to 8, in the track as well as in the record. The golden therefore stores 8 at
  // offset 4 and codes its points with 8 digits.
  t->Digits = 0;
  Golden g(100);
  g.I16(0, 103).U8s(4, {8, 0, 0, 0}).U8s(32, {2}).I32(36, -7).I32(52, 0x00ff00).I32(56, 0xff0000);
  g.I16(60, 300).U8s(63, {4, 4, 200, 0, 0, 5, 0, 1, 0, 0, 0, 3, 0}).F32(88, 0.5f);
  g.Text8("Walk").AppendU8(0).Text32("by the river").Raw(CodedPoints(t->Points, 8));
  EXPECT_EQ(Encode(t.get(), kObjTrack), g.bytes());
  EXPECT_EQ(t->Digits, 8);

  auto back = Decode<TrackObj>(g.bytes(), kObjTrack, 416);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Points.size(), 3u);
  // The segment start flag shares one integer with the altitude, and both must survive the point
  // coding.
  EXPECT_EQ(back->Points[2].Altitude, 9 | kAltitudeSegmentStart);
  EXPECT_EQ(back->Points[1].Time, 1700000010);
  EXPECT_EQ(back->LineWidth, 300);
  EXPECT_EQ(back->SplineDegree, 3);
  EXPECT_EQ(back->Comment, "by the river");
}

TEST(TrackRecord, Format104CarriesTheViewAndDrawDetail) {
  std::unique_ptr<TrackObj> t(SampleTrack(true));
  // A draw detail is nine bytes of head plus a payload whose size is the int32 at offset 4. Here
  // it declares 1, which matches the 10 bytes given.
  t->DrawDetail = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0xEE};
  std::vector<uint8_t> rec = Encode(t.get(), kObjTrack);
  Golden g(200);
  g.I16(0, 104).U8s(4, {8}).U8s(32, {2}).I32(36, -7).I32(52, 0x00ff00).I32(56, 0xff0000);
  // The 1 at offset 73 says that a draw detail follows the comment; without one this byte is 0.
  g.I16(60, 300).U8s(63, {4, 4, 200, 0, 0, 5, 0, 1, 0, 0, 1, 3, 0}).F32(88, 0.5f);
  g.I32(100, 1).U8s(111, {7});
  std::string field = "by the river";
  // The detail travels inside the comment's text field, behind a zero byte that ends the comment.
  // The length is thus 12 + 1 + 10 = 23. The zero is pushed separately because appending a string
  // literal would stop at it.
  field.push_back('\0');
  field.append(reinterpret_cast<const char*>(t->DrawDetail.data()), t->DrawDetail.size());
  g.Text8("Walk").AppendU8(0).Text32(field).Raw(CodedPoints(t->Points, 8));
  EXPECT_EQ(rec, g.bytes());

  auto back = Decode<TrackObj>(rec, kObjTrack, 416);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Comment, "by the river");
  EXPECT_EQ(back->DrawDetail, t->DrawDetail);
  EXPECT_EQ(back->View3d.Obj3dView[3], 7);
}

TEST(TrackRecord, MalformedDrawDetailIsNotWritten) {
  std::unique_ptr<TrackObj> t(SampleTrack(false));
  t->DrawDetail = {0, 0, 0, 0, 5, 0, 0, 0, 0};  // declares 14 bytes, holds 9
  std::vector<uint8_t> rec = Encode(t.get(), kObjTrack);
  // The declared size is checked before writing. On a mismatch just the detail is dropped and its
  // flag stays 0, so the track is still written and its comment comes back whole.
  EXPECT_EQ(rec[73], 0);
  auto back = Decode<TrackObj>(rec, kObjTrack, 416);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->DrawDetail.empty());
  EXPECT_EQ(back->Comment, "by the river");
}

TEST(TrackRecord, OlderFormatsAreRead) {
  // 101: narrow fields, a uint8 comment, plain points.
  std::vector<uint8_t> plain;
  const RoutePoint pts[] = {{1, 2}, {1.5, 2.5}};
  EncodePointList(pts, plain);
  Golden g101(19);
  // The line width is a single byte here, 0xFF at offset 14, and comes back as 0xFFFF, which is
  // what widening it as a signed byte gives.
  g101.I16(0, 101).I32(4, 0x10).I32(8, 0x20).U8s(12, {3, 4, 0xFF, 1, 1, 6, 2});
  g101.Text8("Old").AppendU8(0).Text8("short").Raw(plain);
  auto t101 = Decode<TrackObj>(g101.bytes(), kObjTrack, 416);
  ASSERT_TRUE(t101);
  EXPECT_EQ(t101->LineWidth, 0xFFFF);
  EXPECT_EQ(t101->Comment, "short");
  ASSERT_EQ(t101->Points.size(), 2u);
  EXPECT_EQ(t101->Points[1].Lng, 2.5);
  EXPECT_EQ(t101->Edit, 1);

  // 102: the line width split in two bytes, texts from 51, owned track not editable.
  std::vector<uint8_t> hp;
  EncodeObjPoints(std::vector<ObjPoint>{SamplePoint(5, 6)}, hp, 7);
  Golden g102(51);
  // The high byte of the line width is at 28 and the low byte at 46, so 0x01 and 0x02 give 0x0102.
  // The 7 at offset 4 must match the digits used to code the points above; it is not raised to 8
  // on reading.
  g102.I16(0, 102).U8s(4, {7, 1, 1}).I64(8, 99).U8s(24, {1, 2, 3, 4, 0x01});
  g102.I32(32, 5).I32(36, 6).I32(40, 7).U8s(44, {8, 9, 0x02, 1, 1, 4, 2});
  g102.Text8("T").AppendU8(0).Text32("").Raw(hp);
  auto t102 = Decode<TrackObj>(g102.bytes(), kObjTrack, 416);
  ASSERT_TRUE(t102);
  EXPECT_EQ(t102->LineWidth, 0x0102);
  EXPECT_EQ(t102->OwnerID, 99);
  EXPECT_EQ(t102->Edit, 0);
  EXPECT_EQ(t102->LineClr, 7);
  EXPECT_EQ(t102->ShowType, 2);
  EXPECT_EQ(t102->Points[0].Lat, 5);
}

TEST(AreaRecord, Formats104And105) {
  for (bool protect : {false, true}) {
    std::unique_ptr<AreaObj> a(SampleArea(protect));
    // The protected sample takes format 105, whose head is 100 bytes longer. The fields set below
    // keep their offsets in both formats, so one golden serves for the two.
    const size_t fixed = protect ? 300 : 200;
    Golden g(fixed);
    g.I16(0, protect ? 105 : 104).U8s(4, {9, 1}).I32(16, 4).I32(20, 0x123456).I32(24, 0x654321);
    // Angles are stored in millionths, so 30 becomes 30000000. OuterRgnIdx is split, with its low
    // byte 0x34 at 41 and its high byte 0x12 at 44.
    g.I32(28, 30000000).I32(32, 400000000).U8s(36, {128, 0, 0, 0, 0, 0x34, 0, 0, 0x12});
    g.I32(48, 5).F32(56, 45.0f).I32(72, 3).I32(104, 4).I32(172, 8);
    g.U8s(167, {protect ? 1 : 0});
    g.Text8("Field").AppendU8(0).Text32("wheat").Raw(CodedPoints(a->Points, 9));
    EXPECT_EQ(Encode(a.get(), kObjArea), g.bytes());
    auto back = Decode<AreaObj>(g.bytes(), kObjArea, 456);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->StartAngle, 30);
    EXPECT_EQ(back->EndAngle, 400);
    EXPECT_EQ(back->OuterRgnIdx, 0x1234);
    EXPECT_EQ(back->Points.size(), 4u);
    EXPECT_EQ(back->bLlProtect, protect ? 1 : 0);
  }
}

// The two angles have different limits: a start of 400 is written as 0, while an end of 400 is
// kept. 400 in millionths still fits an int32. Digits of 3 are raised to 8 in the area too, as for
// tracks.
TEST(AreaRecord, AnglesOutOfRangeAndLowDigits) {
  std::unique_ptr<AreaObj> a(SampleArea(false));
  a->StartAngle = 400;
  a->Digits = 3;
  std::vector<uint8_t> rec = Encode(a.get(), kObjArea);
  EXPECT_EQ(LoadI32(rec.data() + 28), 0);
  EXPECT_EQ(LoadI32(rec.data() + 32), 400000000);
  EXPECT_EQ(a->Digits, 8);
}

TEST(AreaRecord, OlderFormatsAreRead) {
  std::vector<uint8_t> plain;
  const RoutePoint pts[] = {{1, 2}, {3, 4}, {5, 6}};
  EncodePointList(pts, plain);
  Golden g101(18);
  // The last head byte, at offset 17, is the point count, 3 here.
  g101.I16(0, 101).I32(4, 0x11).I32(8, 0x22).U8s(12, {1, 2, 3, 4, 5, 3});
  g101.Text8("A").AppendU8(0).Text8("c").Raw(plain);
  auto a101 = Decode<AreaObj>(g101.bytes(), kObjArea, 456);
  ASSERT_TRUE(a101);
  EXPECT_EQ(a101->AreaClr, 0x11);
  EXPECT_EQ(a101->ShowLevel, 5);
  EXPECT_EQ(a101->Points.size(), 3u);
  // The stored count must match the points.
  g101.mutable_bytes()[17] = 4;
  void* out = nullptr;
  EXPECT_EQ(DecodeObj(g101.bytes(), kObjArea, &out), 0);

  std::vector<uint8_t> hp;
  EncodeObjPoints(std::vector<ObjPoint>{SamplePoint(1, 2)}, hp, 8);
  for (int16_t format : {102, 103}) {
    // The head of 102 ends at 41, so the fields at 48 and 96 exist just in 103. For 102 they must
    // read as 0 and not pick up the text that starts at 41.
    const size_t fixed = format == 102 ? 41 : 100;
    Golden g(fixed);
    g.I16(0, format).U8s(4, {8, 1, 0, 0}).I32(16, 1).I32(20, 0x33).U8s(36, {9, 8, 7, 6, 5});
    if (format == 103) g.I32(48, 44).I32(96, 55);
    g.Text8("B").AppendU8(0).Text32("").Raw(hp);
    auto a = Decode<AreaObj>(g.bytes(), kObjArea, 456);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ShowLevel, 5);
    EXPECT_EQ(a->FillPattern, format == 103 ? 44 : 0);
    EXPECT_EQ(a->AuxInt4, format == 103 ? 55 : 0);
  }
}

// Lays out one unit: the subtitle count, an int16 type at the odd offset 1, the title, that many
// subtitles and the plain point list. The size in front of a unit is added by the caller.
std::vector<uint8_t> UnitRecord(const DirectionsUnit& u) {
  Golden g(3);
  g.U8s(0, {u.SubCount}).I16(1, u.Type).Text8(u.Title);
  for (int i = 0; i < u.SubCount; ++i) g.Text8(u.SubTitle[i]);
  std::vector<uint8_t> plain;
  EncodePointList(u.Points, plain);
  g.Raw(plain);
  return g.bytes();
}

TEST(DirectionsRecord, Formats102And103) {
  for (bool newer : {false, true}) {
    std::unique_ptr<DirectionsObj> r(SampleRoute(newer));
    Golden g(newer ? 200 : 61);
    g.I16(0, newer ? 103 : 102).I16(28, 2).U8s(32, {6}).I32(34, 0x0000ff).U8s(39, {2});
    // The end points are stored as 32-bit floats. The sample values, such as 116.25 and 116.5, are
    // exact in that type, so the exact comparison after reading holds.
    g.F32(44, 39.5f).F32(48, 116.25f).F32(52, 40.0f).F32(56, 116.5f).U8s(60, {1});
    // Offset 160 lies beyond the 61-byte head of 102, so AuxInt1 is carried by 103 alone and reads
    // as 0 from the older format.
    if (newer) g.I32(160, 5);
    g.Text8("To work").Text8("Route").AppendU8(0).Text32("fast");
    for (const DirectionsUnit& u : r->Units) {
      // Each unit is preceded by its size in bytes, so the record has to be built before the size
      // can be written.
      std::vector<uint8_t> unit = UnitRecord(u);
      g.AppendI32(static_cast<int32_t>(unit.size())).Raw(unit);
    }
    EXPECT_EQ(Encode(r.get(), kObjDirections), g.bytes());
    auto back = Decode<DirectionsObj>(g.bytes(), kObjDirections, 952);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Units.size(), 2u);
    EXPECT_STREQ(back->Units[1].SubTitle[1], "right");
    EXPECT_EQ(back->Units[1].Points[1].Lng, 117.375);
    EXPECT_EQ(back->PointEnd.Lng, 116.5);
    EXPECT_EQ(back->AuxInt1, newer ? 5 : 0);
  }
}

TEST(DirectionsRecord, Format101AndBadUnits) {
  std::unique_ptr<DirectionsObj> r(SampleRoute(false));
  std::vector<uint8_t> unit = UnitRecord(r->Units[0]);
  Golden g(34);
  // Fields are packed without alignment, with an int32 at 7 and a float at 17. The comment has a
  // one-byte length here, unlike the four-byte one in 102.
  g.I16(0, 101).U8s(4, {1, 3, 90}).I32(7, 0x44).U8s(11, {1, 2}).F32(17, 1.5f).U8s(33, {2});
  g.Text8("T").Text8("N").Text8("cmt").AppendU8(0).AppendI32(static_cast<int32_t>(unit.size()));
  g.Raw(unit);
  auto back = Decode<DirectionsObj>(g.bytes(), kObjDirections, 952);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Units.size(), 1u);
  EXPECT_EQ(back->LineAlpha, 90);
  EXPECT_EQ(back->Comment, "cmt");
  EXPECT_EQ(back->PointStart.Lat, 1.5);

  // A unit count of 0 and a unit with 11 subtitles are refused.
  std::vector<uint8_t> rec = Encode(r.get(), kObjDirections);
  void* out = nullptr;
  std::vector<uint8_t> zero = rec;
  StoreI16(zero.data() + 28, 0);
  EXPECT_EQ(DecodeObj(zero, kObjDirections, &out), 0);
  std::vector<uint8_t> subs = rec;
  // Steps over the 61-byte head, "To work" (1 + 7), "Route" (1 + 5), the zero byte, "fast" (4 + 4)
  // and the int32 unit size. This gives 88, where the first unit keeps its subtitle count. Other
  // sample texts would move it.
  const size_t firstUnit = 61 + 8 + 6 + 1 + 8 + 4;
  subs[firstUnit] = 11;
  EXPECT_EQ(DecodeObj(subs, kObjDirections, &out), 0);
  // A refusal leaves out untouched, so there is nothing to free after either failed call.
  EXPECT_EQ(out, nullptr);
  // The writer keeps the same rule as the reader: directions without units are refused with 0.
  r->Units.clear();
  ObjPack pack;
  EXPECT_EQ(pack.AddObj(r.get(), kObjDirections), 0);
}

}  // namespace
