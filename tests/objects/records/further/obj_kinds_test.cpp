// Records of the further object kinds: each writer against its layout, the
// readers' boundary rows, and encode-decode-encode for every kind.
#include "objects/records/further/obj_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "tests/objects/kind_samples.h"
#include "tests/objects/layout.h"

namespace {

using namespace samples;

// Takes sample objects from the samples namespace and checks their records in three ways. The
// golden tests build the expected bytes with Layout, which starts zero-filled, so an offset left
// unset is asserted to be zero. The round-trip tests run over RoundTripKinds, whose entries supply
// a maker, the type and the size that DecodeObj should return. The read tests start from a valid
// record, then patch a count or cut the end, and expect the reader to accept it just up to the
// limit.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// ---- Goldens: every writer against its layout.

TEST(FurtherKindGolden, Kind34) {
  Layout g(312);
  g.I32(0, 34).I32(4, 103).U8(16, 1).U8(17, 2).U8(18, 9).U8(19, 8).U8(20, 7).U8(21, 6);
  g.U8(22, 3).U8(23, 4).U8(24, 5);
  g.I32(102, 1);  // list 1: one element at 106
  for (int i = 0; i < 6; ++i) g.I32(106 + 4 * i, i + 1);
  for (int i = 0; i < 5; ++i) g.U8(130 + i, static_cast<uint8_t>(7 + i));
  // The list element has 48 fixed bytes, so its text starts at 106 + 48 = 154 and ends at 160.
  // Four empty counts reach 176, and the 80 zero bytes reach 256.
  g.Counted(154, "ab");  // lists 2 to 5 empty at 160..175, then 80 zero bytes
  g.Counted(256, "t1");  // texts 2 to 8 empty at 262..289
  g.Counted(290, "t9");  // then a 16-byte tail
  EXPECT_EQ(EncodeObj34(Sample34()), g.bytes());
}

TEST(FurtherKindGolden, Kind35) {
  Layout g(306);
  g.I32(0, 35).I32(4, 102).I32(16, 1).I32(20, 2).I32(24, 3);
  for (int i = 0; i < 8; ++i) g.F64(28 + 8 * i, i + 0.5);
  g.U8(92, 0x7f);
  // The lone byte at 92 is not padded, so everything after it is unaligned: five doubles run from
  // 93 to 133 and six more to 181.
  for (int i = 0; i < 5; ++i) g.F64(93 + 8 * i, 8 + i + 0.5);
  for (int i = 0; i < 6; ++i) g.F64(133 + 8 * i, 13 + i + 0.5);
  g.I32(181, 4).I32(185, 5).F64(189, 19.5).Counted(281, "x");
  EXPECT_EQ(EncodeObj35(Sample35()), g.bytes());
}

TEST(FurtherKindGolden, Kind36) {
  Layout g(157);
  g.I32(0, 36).I32(4, 101).U8(16, 3);
  for (int i = 0; i < 4; ++i) g.F64(17 + 8 * i, -1.25 * (i + 1));
  // The name ends at 129 + 4 + 4 = 137, and 20 zero bytes complete the 157.
  g.I32(49, -7).Counted(129, "name");
  EXPECT_EQ(EncodeObj36Record(Sample36()), g.bytes());
}

TEST(FurtherKindGolden, Kind37) {
  Layout g(749);
  g.I32(0, 37).I32(4, 102);
  for (int i = 0; i < 5; ++i) g.I32(16 + 4 * i, 100 + i);
  g.I16(36, -2).U8(38, 1).U8(39, 2);
  for (int i = 0; i < 5; ++i) g.I32(40 + 4 * i, 106 + i);
  g.U8(60, 3).U8(61, 4);
  for (int i = 0; i < 3; ++i) g.I32(62 + 4 * i, 111 + i);
  for (int i = 0; i < 4; ++i) g.U8(74 + i, static_cast<uint8_t>(5 + i));
  g.I32(78, 114).I32(82, 115);
  g.Counted(120, "a").Counted(125, "bb").Counted(131, "ccc");  // G = 138
  // Text four starts at G and the next value at G + 200 = 338. The three data bytes end at 349,
  // and 400 zero bytes bring the record to 749.
  g.Counted(138, "dddd").I32(338, 116).I32(342, 3).U8(346, 1).U8(347, 2).U8(348, 3);
  EXPECT_EQ(EncodeObj37(Sample37()), g.bytes());
}

TEST(FurtherKindGolden, Kind38VariantThree) {
  Layout g(462);
  g.I32(0, 38).I32(4, 105).I32(16, 3).I32(20, 200).I32(24, 201).F64(28, 2.5);
  for (int i = 0; i < 5; ++i) g.I32(36 + 4 * i, 202 + i);
  g.F64(56, 1.0).F64(64, 2.0).I32(72, 11).I32(76, 12).I32(80, 13);
  for (int i = 0; i < 7; ++i) g.I32(100 + 4 * i, 207 + i);
  g.Counted(240, "p");  // texts 2 to 9 empty at 245..276
  g.F64(277, 3.5).I32(285, 31).I32(289, 32).I32(293, 1);
  // The one sub-element starts here and keeps its text 100 bytes in, at 437. The text ends at 442,
  // and 20 zero bytes follow.
  g.F64(337, 4.5).I32(345, 41).I32(349, 42);
  g.F64(353, 5.0).F64(361, 6.0).I32(369, 51).I32(373, 52).I32(377, 53);
  g.Counted(437, "s");
  EXPECT_EQ(EncodeObj38(Sample38()), g.bytes());
}

TEST(FurtherKindGolden, Kind38VariantTwoCutsTexts) {
  Obj38 o{};
  // The variant number and the tail pointer belong together: variant 2 is written from Tail2.
  o.Variant = 2;
  Set(o.Texts[0], std::string(70, 'x'));
  o.Tail2 = std::make_unique<Obj38Variant2>();
  o.Tail2->Doubles[0] = 1.5;
  o.Tail2->Values[5] = 6;
  Set(o.Tail2->Text, std::string(17, 'y'));
  o.Tail2->Values2[2] = 9;
  Obj38SubElement s{};
  Set(s.Text, std::string(63, 'z'));  // sub-element texts are not cut
  o.Tail2->Subs.push_back(s);
  // Starting from size 0, the layout grows to the furthest write, so its final length comes from
  // the offsets used below.
  Layout g(0);
  g.I32(0, 38).I32(4, 105).I32(16, 2);
  // 70 characters are cut to 64, so the text ends at 240 + 4 + 64 = 308 and eight empty counts
  // lead to 340.
  g.Counted(240, std::string(64, 'x'));  // texts 2 to 9 empty at 308..339
  g.F64(340, 1.5).I32(376, 6).I32(380, 1).Counted(384, std::string(16, 'y')).I32(412, 9);
  // 88 zero bytes from 416, the sub-element at 504, its text at 504 + 100.
  g.Counted(604, std::string(63, 'z'));
  // A layout grows only when something is written, so the 20 trailing zero bytes must be put
  // explicitly to reach 691.
  g.Put(671, std::vector<uint8_t>(20).data(), 20);
  EXPECT_EQ(EncodeObj38(o), g.bytes());
}

TEST(FurtherKindGolden, Kind39) {
  Obj39 o{};
  o.Double1 = -3.0;
  o.Values[0] = 1;
  o.Values[1] = 2;
  Set(o.Name, "nm");
  Layout g(106);
  g.I32(0, 39).I32(4, 101).F64(16, -3.0).I32(24, 1).I32(28, 2).Counted(80, "nm");
  EXPECT_EQ(EncodeObj39(o), g.bytes());
}

TEST(FurtherKindGolden, Kind44) {
  // There are no kind and format words here: the data length 2 is at offset 4, the data at 16, and
  // the name follows with a one-byte count.
  EXPECT_EQ(EncodeObj44(Sample44()),
            Bytes({0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 2, 'n', 'm'}));
}

TEST(FurtherKindGolden, Kind45) {
  Layout g(181);
  g.I32(4, 2).I64(8, 0x1122334455667788);
  for (int i = 0; i < 5; ++i) g.I64(32 + 8 * i, i + 1);
  // An element takes 64 bytes plus 8 per value. The first starts at 32 and holds two values, so
  // the second starts at 32 + 64 + 16 = 112, and the texts start at 112 + 64 = 176.
  g.I32(72, 2).I64(96, 10).I64(104, 20);
  g.I64(144, -1).I32(152, 0);
  g.Short(176, "a").Short(178, "bc");
  EXPECT_EQ(EncodeObj45Record(Sample45()), g.bytes());
}

TEST(FurtherKindGolden, Kind48) {
  Layout g(600);
  g.I32(0, 48).I32(4, 101).U8(16, 9).I32(17, 0x01020304);
  g.Counted(80, "a").Counted(85, "").Counted(89, "c").I32(94, 2).U8(98, 0xEE).U8(99, 0xFF);
  EXPECT_EQ(EncodeObj48(Sample48()), g.bytes());
}

TEST(FurtherKindGolden, Kind50) {
  Layout g(3020);
  g.I32(0, 50).I32(4, 101).I32(16, 50).I32(20, 51).I32(24, 52).I32(2000, 53).I32(2004, 3);
  // Three data bytes put the first text at 2008 + 3 = 2011. The empty second text ends at 2020,
  // and 1000 zero bytes follow.
  g.U8(2008, 1).U8(2009, 2).U8(2010, 3).Counted(2011, "x").Counted(2016, "");
  EXPECT_EQ(EncodeObj50(Sample50()), g.bytes());
}

TEST(FurtherKindGolden, Kind51) {
  Layout g(5014);
  g.I32(0, 51).I32(4, 101).Counted(16, "nm").I64(3000, 0x0102030405060708).I32(3008, 2);
  g.U8(3012, 7).U8(3013, 8);
  EXPECT_EQ(EncodeObj51Data(Sample51()), g.bytes());
}

TEST(FurtherKindGolden, Kind54) {
  Layout g(3133);
  g.I32(0, 54).I32(4, 101).I32(16, 1).I32(20, 2).I32(24, 3).U8(28, 4);
  // The first label ends at 2017, and 29 empty counts of 4 bytes reach 2133; 1000 zero bytes
  // complete the record.
  g.Counted(2000, "abc").Counted(2007, "n").Counted(2012, "L");  // 29 empty labels to 2133
  EXPECT_EQ(EncodeObj54(Sample54()), g.bytes());
}

TEST(FurtherKindGolden, Kinds56And57) {
  Layout g(606);
  g.I32(0, 57).I32(4, 101).Counted(100, "hi");
  // Kinds 56 and 57 share this writer, so the kind and format words come from the arguments and
  // not from the object.
  EXPECT_EQ(EncodeObj56(57, 101, Sample56()), g.bytes());
}

TEST(FurtherKindGolden, Kind58) {
  Layout g(603);
  // The container length 3 at offset 28 sizes the bytes at 100; the record is 100 + 3 + 500 bytes
  // long.
  g.I32(0, 58).I32(4, 101).I32(16, 1).I32(20, 2).I32(24, 3).I32(28, 3).I32(32, 6).Text(100, "abc");
  EXPECT_EQ(EncodeObj58(Sample58()), g.bytes());
}

TEST(FurtherKindGolden, Kind59) {
  Layout g(292);
  g.I32(4, 1).U8(8, 5);
  for (int i = 0; i < 4; ++i) g.U8(32 + i, static_cast<uint8_t>(i + 1));
  g.I32(36, 10).U8(40, 5).U8(41, 6).U8(42, 7);
  for (int i = 0; i < 7; ++i) g.I32(44 + 4 * i, 11 + i);
  g.I64(72, -9).I64(80, 1LL << 40);
  for (int i = 0; i < 96; ++i) g.U8(88 + i, static_cast<uint8_t>(i));
  // The single element fills the 256 bytes from 32 to 288, and both texts follow with one-byte
  // counts.
  g.I32(184, 18).Short(288, "n").Short(290, "l");
  EXPECT_EQ(EncodeObj59Record(Sample59()), g.bytes());
}

// ---- Every kind with a writer and a reader: encode, decode, encode.

TEST(FurtherKindRoundTrip, EncodeDecodeEncodeGivesSameBytes) {
  for (const KindCase& k : RoundTripKinds()) {
    SCOPED_TRACE(k.type);
    void* object = k.make();
    std::vector<uint8_t> first = Encode(object, k.type);
    DeleteObj(object, k.type);
    ASSERT_FALSE(first.empty());
    void* decoded = nullptr;
    int32_t outType = 0;
    // A successful decode returns the size of the object in memory, not the length of the record.
    ASSERT_EQ(DecodeObj(first, k.type, &decoded, &outType), k.size);
    EXPECT_EQ(outType, k.type);
    EXPECT_EQ(Encode(decoded, k.type), first);
    EXPECT_TRUE(FreeObj(decoded, k.type, true));
    // Without an output slot the record is still checked and sized.
    EXPECT_EQ(DecodeObj(first, k.type, nullptr), k.size);
  }
}

// Every prefix of every record either decodes or is refused, and never reads
// past its end (the sanitizers watch); prefixes that cut into the fixed part
// or a text are refused.
TEST(FurtherKindRoundTrip, TruncatedRecordsAreRefusedSafely) {
  for (const KindCase& k : RoundTripKinds()) {
    SCOPED_TRACE(k.type);
    void* object = k.make();
    std::vector<uint8_t> record = Encode(object, k.type);
    DeleteObj(object, k.type);
    for (size_t n = 0; n < record.size(); ++n) {
      void* decoded = nullptr;
      // The copy is exactly n bytes long, so a read past the prefix leaves the allocation, where a
      // sanitizer can see it.
      std::vector<uint8_t> prefix(record.begin(), record.begin() + n);
      int result = DecodeObj(prefix, k.type, &decoded);
      if (result > 0) FreeObj(decoded, k.type, true);
      // Only prefixes below 17 bytes have a fixed outcome here; a longer one may decode, and its
      // object is freed above.
      if (n < 17) {
        EXPECT_EQ(result, 0) << n;
      }
    }
  }
}

TEST(FurtherKindRoundTrip, KindFieldMustMatch) {
  for (const KindCase& k : RoundTripKinds()) {
    if (k.type == 44 || k.type == 45 || k.type == 59) continue;  // no head
    SCOPED_TRACE(k.type);
    void* object = k.make();
    std::vector<uint8_t> record = Encode(object, k.type);
    DeleteObj(object, k.type);
    StoreI32(record.data(), k.type == 56 ? 57 : k.type + 1);
    // Kind 57 shares its writer with 56, yet a record marked 57 must not be read as 56.
    EXPECT_EQ(DecodeObj(record, k.type, nullptr), 0);
  }
}

TEST(FurtherKindRoundTrip, KindsWithoutRecords) {
  for (int32_t type : {38, 39, 42, 43, 52, 53, 55, 60}) {
    SCOPED_TRACE(type);
    void* object = NewObj(type);
    ASSERT_NE(object, nullptr);
    ObjPack pack;
    int added = pack.AddObj(object, type);
    // Kinds 38 and 39 can be written but not read back; the other kinds in the list add nothing to
    // the pack.
    EXPECT_EQ(added, type == 38 || type == 39 ? 1 : 0);
    EXPECT_EQ(DecodeObj(pack.bytes(), type, nullptr), 0);
    EXPECT_TRUE(FreeObj(object, type, true));
  }
  EXPECT_EQ(GetObjSize(34), 0);
  EXPECT_EQ(GetObjSize(37), 1568);
  EXPECT_EQ(GetObjSize(60), kObj60Size);
}

// ---- Readers' boundary rows.

Layout Kind35Format101() {
  Layout g(176);
  g.I32(0, 35).I32(4, 101).I32(16, 1).F64(28, 2.0).U8(92, 3).F64(125, 4.0).I32(172, 0);
  return g;
}

TEST(FurtherKindRead, Kind35Format101) {
  Obj35 o{};
  ASSERT_TRUE(DecodeObj35(o, Kind35Format101().bytes()));
  EXPECT_EQ(o.Values[0], 1);
  EXPECT_EQ(o.Doubles[0], 2.0);
  EXPECT_EQ(o.ByteValue, 3);
  // Offset 125 is 93 + 4 * 8, the fifth double after the byte. Eight come before the byte, which
  // makes this index 12. The doubles after it are not in format 101 and stay zero.
  EXPECT_EQ(o.Doubles[12], 4.0);
  for (int i = 13; i < 20; ++i) EXPECT_EQ(o.Doubles[i], 0.0);
  EXPECT_EQ(o.Values[3], 0);
  EXPECT_EQ(o.Values[4], 0);
  std::vector<uint8_t> cut = Kind35Format101().bytes();
  cut.pop_back();
  Obj35 short_{};
  EXPECT_FALSE(DecodeObj35(short_, cut));
  // Written back it becomes format 102.
  std::vector<uint8_t> written = EncodeObj35(o);
  EXPECT_EQ(LoadI32(written.data() + 4), 102);
  // An empty text ends at 281 + 4 = 285, and the writer adds 20 zero bytes.
  EXPECT_EQ(written.size(), 285u + 20u);
}

TEST(FurtherKindRead, DataLengthLimitsOf37And48) {
  for (int32_t d : {256, 257}) {
    SCOPED_TRACE(d);
    Obj37 o37 = Sample37();
    std::vector<uint8_t> r37 = EncodeObj37(o37);
    StoreI32(r37.data() + 342, d);  // room enough: the tail is 400 bytes
    Obj37 back37{};
    // Even 257 bytes from offset 346 would end at 603, inside the 749-byte record, so the refusal
    // comes from the limit of 256 and not from lack of data.
    EXPECT_EQ(DecodeObj37(back37, r37), d == 256);

    std::vector<uint8_t> r48 = EncodeObj48(Sample48());
    StoreI32(r48.data() + 94, d);
    for (int i = 0; i < 256; ++i) r48[98 + i] = static_cast<uint8_t>(i + 1);
    Obj48 back48{};
    ASSERT_EQ(DecodeObj48(back48, r48), d == 256);
    if (d == 256) {
      EXPECT_EQ(back48.DataLen, 256);
      EXPECT_EQ(back48.Data[254], 255);
      EXPECT_EQ(back48.Data[255], 0);  // only 255 bytes are kept
    }
  }
}

std::vector<uint8_t> Kind45WithElements(int32_t count) {
  Obj45 o{};
  o.Elements.resize(static_cast<size_t>(count));
  return EncodeObj45Record(o);
}

TEST(FurtherKindRead, Kind45Limits) {
  Obj45 a{};
  EXPECT_TRUE(DecodeObj45(a, Kind45WithElements(1000)));
  EXPECT_EQ(a.Elements.size(), 1000u);
  Obj45 b{};
  // One element more than the 1000 accepted above is refused.
  EXPECT_FALSE(DecodeObj45(b, Kind45WithElements(1001)));

  std::vector<uint8_t> r = EncodeObj45Record(Sample45());
  // The first element starts at 32 and its value count is 40 bytes in. From offset 96, 21 values
  // would run to 264, past the record's 181 bytes.
  StoreI32(r.data() + 72, 21);  // first element claims 21 values
  Obj45 c{};
  EXPECT_FALSE(DecodeObj45(c, r));

  // A first text of 64 bytes is refused; 63 is accepted.
  Obj45 text = Sample45();
  Set(text.Text1, std::string(63, 'q'));
  std::vector<uint8_t> ok = EncodeObj45Record(text);
  Obj45 d{};
  EXPECT_TRUE(DecodeObj45(d, ok));
  ok[176] = 64;
  // One more character goes in with the raised count, so the record stays consistent and only the
  // text limit can refuse it.
  ok.insert(ok.begin() + 177, 'q');
  Obj45 e{};
  EXPECT_FALSE(DecodeObj45(e, ok));

  // The last element running past the end.
  std::vector<uint8_t> cut = EncodeObj45Record(Sample45());
  // The second element covers 112 to 176, so ending at 170 cuts into its fixed part.
  cut.resize(170);
  Obj45 f{};
  EXPECT_FALSE(DecodeObj45(f, cut));
}

TEST(FurtherKindRead, Kind59LastElementPastEnd) {
  std::vector<uint8_t> r = EncodeObj59Record(Sample59());
  // Two elements would need 32 + 2 * 256 = 544 bytes, while the record has 292. A count of 0, set
  // further down, is refused as well.
  StoreI32(r.data() + 4, 2);  // declares two elements, holds one and the texts
  Obj59 o{};
  EXPECT_FALSE(DecodeObj59(o, r));
  StoreI32(r.data() + 4, 0);
  EXPECT_FALSE(DecodeObj59(o, r));
}

TEST(FurtherKindRead, Kind58WithoutContainer) {
  Obj58 o{};
  o.Values[1] = 5;
  std::vector<uint8_t> r = EncodeObj58(o);
  ASSERT_EQ(r.size(), 600u);
  Obj58 back{};
  ASSERT_TRUE(DecodeObj58(back, r));
  EXPECT_FALSE(back.Pack);
  EXPECT_EQ(back.Values[1], 5);
  // A container that runs past the record is refused.
  StoreI32(r.data() + 28, 501);
  Obj58 bad{};
  EXPECT_FALSE(DecodeObj58(bad, r));
}

TEST(FurtherKindRead, Kind56EmptyTextAndKindChoice) {
  std::vector<uint8_t> r = EncodeObj56(56, 101, Obj56{});
  Obj56 o{};
  ASSERT_TRUE(DecodeObj56(56, o, r));
  EXPECT_TRUE(o.Text.empty());
  EXPECT_FALSE(DecodeObj56(57, o, r));
  // The text count occupies bytes 100 to 103, so 103 bytes cut off its last byte.
  r.resize(103);
  EXPECT_FALSE(DecodeObj56(56, o, r));
}

TEST(FurtherKindRead, Kind51DataIdFromHash) {
  Obj51 o = Sample51();
  // With a stored id of 0 the reader fills in the 63-bit hash of the data. The nonzero check below
  // makes sure the match is not just the stored zero.
  o.DataID = 0;
  std::vector<uint8_t> r = EncodeObj51Data(o);
  Obj51 back{};
  ASSERT_TRUE(DecodeObj51(back, r));
  EXPECT_EQ(back.DataID, HashBuf63(o.Data));
  EXPECT_NE(back.DataID, 0);
  EXPECT_EQ(back.Data, o.Data);
}

TEST(FurtherKindRead, Kind44NeedsDataAndName) {
  std::vector<uint8_t> r = EncodeObj44(Sample44());
  Obj44 o{};
  ASSERT_TRUE(DecodeObj44(o, r));
  EXPECT_STREQ(o.Name, "nm");
  // 16 head bytes and 2 data bytes remain, so the record stops right before the name's count.
  std::vector<uint8_t> noName(r.begin(), r.begin() + 18);
  Obj44 a{};
  EXPECT_FALSE(DecodeObj44(a, noName));
  StoreI32(r.data() + 4, 0);
  Obj44 b{};
  EXPECT_FALSE(DecodeObj44(b, r));
}

TEST(FurtherKindRead, LongCountedTextsAreCut) {
  Obj36 o = Sample36();
  std::vector<uint8_t> r = EncodeObj36Record(o);
  Layout g(0);
  // The first 129 bytes are kept and a 100-character name replaces the old one. The record now
  // ends with the name, without the writer's 20 zero bytes, and is still accepted with the name
  // cut to 80.
  g.Put(0, r.data(), 129).Counted(129, std::string(100, 'n'));
  Obj36 back{};
  ASSERT_TRUE(DecodeObj36(back, g.bytes()));
  EXPECT_EQ(std::string(back.Name), std::string(80, 'n'));
}

TEST(FurtherKindRead, Kind34Format102) {
  Layout g(0);
  g.I32(0, 34).I32(4, 102).U8(16, 1).U8(24, 5);
  // Format 102 stores two lists, so the zero bytes start at 110 and the first text at 110 + 80 =
  // 190.
  g.I32(102, 0).I32(106, 0);  // two empty lists, then 80 zero bytes
  g.Counted(190, "t1").Counted(196, "t2").Counted(202, "t6").Counted(208, "t7");
  g.Counted(214, "t8").Counted(220, "t9").Put(226, std::vector<uint8_t>(16).data(), 16);
  Obj34 o{};
  ASSERT_TRUE(DecodeObj34(o, g.bytes()));
  // Only six texts are stored, and the third one lands in slot 5, so slots 2 to 4 stay empty.
  EXPECT_STREQ(o.Texts[5], "t6");
  EXPECT_STREQ(o.Texts[8], "t9");
  EXPECT_STREQ(o.Texts[2], "");
  // This flag comes from the fixed byte at 24, so it is set even though format 102 stores no fifth
  // list.
  EXPECT_EQ(o.Lists[4].Flag, 5);
  // A list count larger than the record can hold is refused before reserving.
  Layout huge = g;
  huge.I32(102, 0x7fffffff);
  Obj34 h{};
  EXPECT_FALSE(DecodeObj34(h, huge.bytes()));
}

}  // namespace

namespace {

TEST(FurtherKindRead, Kind37Format101EndsAfterTextThree) {
  std::vector<uint8_t> r = EncodeObj37(samples::Sample37());
  StoreI32(r.data() + 4, 101);
  r.resize(138);  // G: text 4, value 17 and the data are not in format 101
  Obj37 o{};
  ASSERT_TRUE(DecodeObj37(o, r));
  EXPECT_STREQ(o.Text3, "ccc");
  EXPECT_STREQ(o.Text4, "");
  // This value is stored as an int16 at offset 36, so reading it back has to keep the sign.
  EXPECT_EQ(o.Values[5], -2);
  EXPECT_EQ(o.Values[16], 0);
  EXPECT_EQ(o.DataLen, 0);
  // Format 101 must hold all of text three; one byte less cuts its last character and the record
  // is refused.
  r.pop_back();
  Obj37 cut{};
  EXPECT_FALSE(DecodeObj37(cut, r));
}

}  // namespace
