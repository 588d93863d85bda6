// Transfer records, stored message records, compressed object records and
// comment template lists.
#include "objects/records/obj_transfer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "objects/records/comment_template.h"
#include "objects/records/obj_pack.h"
#include "tests/objects/layout.h"
#include "tests/objects/message_record.h"

namespace {

std::vector<uint8_t> Fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// The generator has a fixed seed, so the bytes are the same on each run. They have no pattern that
// deflate could use, which makes them the case where compression doesn't pay.
std::vector<uint8_t> Noise(size_t n) {
  std::mt19937 rng(12345);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> Zip(const std::vector<uint8_t>& plain) {
  // compressBound gives the worst-case size, so compress2 has enough room. It then sets room to
  // the size really used, and the resize drops the unused tail.
  uLongf room = compressBound(plain.size());
  std::vector<uint8_t> out(room);
  EXPECT_EQ(compress2(out.data(), &room, plain.data(), plain.size(), 9), Z_OK);
  out.resize(room);
  return out;
}

// The end is taken from length and not from the size of the buffer.
std::string Str(const ObjPack& pack) { return std::string(pack.buffer.begin(), pack.buffer.begin() + pack.length); }

// ---- Transfer records

TEST(PackObjTransfer, SmallPackIsStoredPlainAfterItsName) {
  ObjPack pack;
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  pack.Add(7, hello);
  std::vector<uint8_t> out;
  int32_t stored = -1;
  // The total is a 16-byte head, 2 bytes of name and 5 bytes of data.
  ASSERT_EQ(PackObjTransfer(0x0102030405060708, "ab", &pack, out, &stored), 23);
  // The head holds the id, the type at 8, the compression flag at 9, the name length at 10 and the
  // plain data length at 12. Name and data follow without terminators.
  Layout g(23);
  g.I64(0, 0x0102030405060708).U8(8, 7).U8(9, 0).I16(10, 2).I32(12, 5).Text(16, "ab").Text(18, "hello");
  EXPECT_EQ(out, g.bytes());
  EXPECT_EQ(stored, 5);
  // Packing changes the caller's object too: its Direction is 2 afterwards.
  EXPECT_EQ(pack.Direction, 2);
}

TEST(PackObjTransfer, WithoutPackIsATextOfNoData) {
  std::vector<uint8_t> out;
  int32_t stored = -1;
  // A null pack is accepted and written as type 6 with no data, so the result is the 16-byte head
  // and the one-letter name.
  ASSERT_EQ(PackObjTransfer(9, "n", nullptr, out, &stored), 17);
  EXPECT_EQ(out[8], 6);
  EXPECT_EQ(stored, 0);
}

TEST(PackObjTransfer, NameLengthLimits) {
  std::vector<uint8_t> out;
  // A name must have 1 to 4095 bytes. Outside that range the result is -1 and out stays empty.
  EXPECT_EQ(PackObjTransfer(1, "", nullptr, out, nullptr), -1);
  EXPECT_EQ(PackObjTransfer(1, std::string(4096, 'n'), nullptr, out, nullptr), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(PackObjTransfer(1, std::string(4095, 'n'), nullptr, out, nullptr), 16 + 4095);
}

TEST(PackObjTransfer, CompressesFrom512BytesWhenItSavesAFifth) {
  struct Row {
    std::vector<uint8_t> data;
    bool compressed;
  };
  const Row rows[] = {
      {Fill(511, 'a'), false},  // below the threshold: plain however well it packs
      {Fill(512, 'a'), true},
      {Noise(512), false},  // the stream would not fit in 408 bytes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data.size());
    ObjPack pack;
    pack.Add(6, row.data);
    std::vector<uint8_t> out;
    int32_t stored = 0;
    const int64_t total = PackObjTransfer(5, "x", &pack, out, &stored);
    ASSERT_EQ(total, static_cast<int64_t>(out.size()));
    EXPECT_EQ(out[9], row.compressed ? 1 : 0);
    // The head keeps the plain length even when the data is compressed, since the reader needs it
    // to inflate.
    EXPECT_EQ(LoadI32(out.data() + 12), static_cast<int32_t>(row.data.size()));
    // The 17 bytes are the head and the name "x". The rest is what stored reports: the compressed
    // size, or the plain one.
    EXPECT_EQ(total, 17 + stored);
    std::vector<uint8_t> plain;
    std::span<const uint8_t> data(out.data() + 17, static_cast<size_t>(stored));
    // The third argument is the compressed size, and 0 says that the data is plain. Passing stored
    // for an uncompressed row would send raw bytes to the inflater.
    ASSERT_TRUE(UncompressBuf(data, static_cast<int32_t>(row.data.size()), row.compressed ? stored : 0, plain));
    EXPECT_EQ(plain, row.data);
    if (row.compressed) {
      // A fifth of 512 is 102 in whole numbers, and four of them are 408, the largest stream worth
      // storing for this row.
      EXPECT_LE(stored, 408);
    }
  }
}

// ---- Stored message records

TEST(UnpackObjTransfer, TextOnlyCarriesTheMessageFields) {
  Message m;
  m.text = "hi there";
  m.attr = 3;
  m.direction = 9;
  std::unique_ptr<ObjPack> pack(UnpackObjTransfer(m.Bytes()));
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->type, 6);
  EXPECT_EQ(Str(*pack), "hi there");
  // The ids and the time are not set in this test; they are the values a Message starts with. Each
  // is different, so a field read from the wrong offset shows up.
  EXPECT_EQ(pack->FromID, 22);
  EXPECT_EQ(pack->LogID, 11);
  EXPECT_EQ(pack->ExtID, 33);
  EXPECT_EQ(pack->LogTm, 44);
  EXPECT_EQ(pack->MsgAttr, 3);
  // The message says 9, yet the pack gets 1: the direction is not taken from the record.
  EXPECT_EQ(pack->Direction, 1);
  EXPECT_EQ(pack->ExtType, 0);
}

TEST(UnpackObjTransfer, ExtensionBecomesASecondRecord) {
  Message m;
  m.text = "t";
  m.extType = 7;
  m.extPresent = 1;
  m.ext = {1, 2, 3};
  std::unique_ptr<ObjPack> pack(UnpackObjTransfer(m.Bytes()));
  ASSERT_TRUE(pack);
  // The text is added first, so the extension turns the pack into a list of type 100 with the text
  // at index 0 and the extension at index 1.
  EXPECT_EQ(pack->type, 100);
  EXPECT_EQ(pack->Count(), 2);
  std::span<const uint8_t> rec;
  int32_t type = 0;
  ASSERT_TRUE(pack->GetRecord(1, &rec, &type));
  EXPECT_EQ(type, 7);
  EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.end()), m.ext);
  EXPECT_EQ(pack->ExtLen, 3);
  EXPECT_EQ(pack->ExtDataOK, 1);
}

TEST(UnpackObjTransfer, ZippedExtensionMustInflateToItsDeclaredLength) {
  const std::vector<uint8_t> plain = Fill(300, 'z');
  Message m;
  m.extType = 7;
  m.extPresent = 1;
  m.zip = 1;
  m.ext = Zip(plain);
  m.extPlain = 300;
  std::unique_ptr<ObjPack> pack(UnpackObjTransfer(m.Bytes()));
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->type, 7);  // an empty pack takes the extension bare
  EXPECT_EQ(std::vector<uint8_t>(pack->buffer.begin(), pack->buffer.end()), plain);

  m.text = "keep";
  // One byte too few, one too many, and a size too large to accept. In each case the result is
  // still a pack, so a caller can't take a non-null result as proof that the extension was read.
  for (int32_t declared : {299, 301, 0x10000000}) {
    SCOPED_TRACE(declared);
    m.extPlain = declared;
    std::unique_ptr<ObjPack> left(UnpackObjTransfer(m.Bytes()));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->type, 6);  // the extension is left out, the text kept
    EXPECT_EQ(Str(*left), "keep");
  }
}

TEST(UnpackObjTransfer, ListExtensionAddsItsOwnRecords) {
  ObjPack list;
  const uint8_t a[] = {'a'};
  const uint8_t bc[] = {'b', 'c'};
  list.Add(8, a);
  list.Add(13, bc);
  Message m;
  m.text = "t";
  m.extType = 100;
  m.extPresent = 1;
  m.ext.assign(list.buffer.begin(), list.buffer.begin() + list.length);
  std::unique_ptr<ObjPack> pack(UnpackObjTransfer(m.Bytes()));
  ASSERT_TRUE(pack);
  // The extension's two records are added one by one after the text, 1 + 2 = 3, and not nested as
  // a single list record. Index 2 is therefore the "bc" record of type 13.
  EXPECT_EQ(pack->Count(), 3);
  std::span<const uint8_t> rec;
  int32_t type = 0;
  ASSERT_TRUE(pack->GetRecord(2, &rec, &type));
  EXPECT_EQ(type, 13);
  EXPECT_EQ(rec.size(), 2u);
}

TEST(UnpackObjTransfer, DeclaredLengthsAreCheckedFirst) {
  Message m;
  m.text = "abc";
  std::vector<uint8_t> bytes = m.Bytes();
  EXPECT_EQ(UnpackObjTransfer(std::span<const uint8_t>(bytes.data(), 55)), nullptr);
  // Offset 28 holds the text length. The text has 3 bytes, so a claim of 4 passes the end of the
  // record. An error in the head or the text refuses the whole record, while the extension errors
  // below cost just the extension.
  StoreI32(bytes.data() + 28, 4);  // text runs past the record
  EXPECT_EQ(UnpackObjTransfer(bytes), nullptr);
  StoreI32(bytes.data() + 28, -1);
  EXPECT_EQ(UnpackObjTransfer(bytes), nullptr);

  // An extension that runs past the record, or is stored longer than its
  // plain length, is left out.
  m.extType = 7;
  m.extPresent = 1;
  m.ext = {1, 2};
  std::vector<uint8_t> longer = m.Bytes();
  // Offset 32 holds the stored length of the extension, which claims 3 bytes where 2 exist.
  StoreI32(longer.data() + 32, 3);
  std::unique_ptr<ObjPack> a(UnpackObjTransfer(longer));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, 6);
  // Here the two bytes are present, but the plain length is given as 1, and stored data may not be
  // longer than its plain form.
  m.extPlain = 1;
  std::unique_ptr<ObjPack> b(UnpackObjTransfer(m.Bytes()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, 6);
}

// ---- Compressed object records

std::vector<uint8_t> ObjectRecord(int32_t stored, int32_t plain, uint8_t zip, const std::vector<uint8_t>& data) {
  // The head is 32 bytes, with the stored length at 16, the plain length at 20 and the zip flag at
  // 24. The lengths are passed separately from the data so that a test can make them disagree with
  // it.
  Layout g(32);
  g.I64(0, 1).I32(16, stored).I32(20, plain).U8(24, zip).U8(26, 7).Put(32, data.data(), data.size());
  return g.bytes();
}

TEST(UnpackObjRecord, PlainAndZipped) {
  const std::vector<uint8_t> plain = Fill(100, 'q');
  std::unique_ptr<ObjPack> a(UnpackObjRecord(ObjectRecord(100, 100, 0, plain)));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->length, 100);
  // The record has 7 at offset 26, yet the type of the pack stays 0, so a caller has to learn the
  // type elsewhere.
  EXPECT_EQ(a->type, 0);
  const std::vector<uint8_t> zipped = Zip(plain);
  const int32_t s = static_cast<int32_t>(zipped.size());
  std::unique_ptr<ObjPack> b(UnpackObjRecord(ObjectRecord(s, 100, 1, zipped)));
  ASSERT_TRUE(b);
  EXPECT_EQ(std::vector<uint8_t>(b->buffer.begin(), b->buffer.end()), plain);
}

TEST(UnpackObjRecord, RefusedRows) {
  const std::vector<uint8_t> plain = Fill(100, 'q');
  const std::vector<uint8_t> zipped = Zip(plain);
  const int32_t s = static_cast<int32_t>(zipped.size());
  EXPECT_EQ(UnpackObjRecord(ObjectRecord(s, 99, 1, zipped)), nullptr);   // another length
  EXPECT_EQ(UnpackObjRecord(ObjectRecord(s, 101, 1, zipped)), nullptr);
  EXPECT_EQ(UnpackObjRecord(ObjectRecord(s + 1, 100, 1, zipped)), nullptr);  // past the end
  EXPECT_EQ(UnpackObjRecord(ObjectRecord(100, 99, 0, plain)), nullptr);  // stored above plain
  EXPECT_EQ(UnpackObjRecord(ObjectRecord(s, 0x10000000, 1, zipped)), nullptr);  // too large
  // A zipped record with no stored bytes is refused, as is a negative stored length on the next
  // line.
  EXPECT_EQ(UnpackObjRecord(ObjectRecord(0, 10, 1, {})), nullptr);
  EXPECT_EQ(UnpackObjRecord(ObjectRecord(-1, 10, 0, {})), nullptr);
  // One byte less than the 32-byte head.
  std::vector<uint8_t> shortRec(31);
  EXPECT_EQ(UnpackObjRecord(shortRec), nullptr);
}

// ---- Comment templates

CommentTemplateObj Template(std::string_view name, std::optional<std::string> text) {
  CommentTemplateObj t{};
  // No terminator is copied; the name ends properly because t{} has zeroed the array. The name
  // must therefore be shorter than the field.
  memcpy(t.Name, name.data(), name.size());
  t.tmCreate = 1;
  t.tmModify = 2;
  t.Style = 3;
  // DataLen is a plain field that is 4 whatever the text, so it must not be mistaken for the
  // length that the record stores before the text.
  t.DataLen = 4;
  t.Data = std::move(text);
  return t;
}

TEST(CommentTemplates, RecordLayoutAndRoundTrip) {
  std::vector<uint8_t> list;
  // A record is 160 fixed bytes followed by the text and its terminator, 160 + 4 + 1 = 165. The
  // length at offset 156 counts the terminator and is 5.
  EXPECT_EQ(PackCommentTemplate(Template("tpl", "abcd"), list), 165);
  Layout g(165);
  g.Text(0, "tpl").I32(64, 1).I32(68, 2).I32(72, 3).I32(76, 4).I32(156, 5).Text(160, "abcd");
  EXPECT_EQ(list, g.bytes());

  // The record is appended and the result is the size of the whole list. Without a text it adds
  // the 160 fixed bytes alone: 165 + 160 = 325.
  EXPECT_EQ(PackCommentTemplate(Template("none", std::nullopt), list), 325);
  std::vector<CommentTemplateObj> out;
  ASSERT_EQ(UnpackCommentTemplates(list, out), 2);
  EXPECT_STREQ(out[0].Name, "tpl");
  EXPECT_EQ(out[0].Data, "abcd");
  EXPECT_EQ(out[0].Style, 3);
  EXPECT_EQ(out[0].DataLen, 4);
  // An absent text comes back as absent and not as an empty string.
  EXPECT_FALSE(out[1].Data.has_value());
  std::vector<uint8_t> again;
  for (const CommentTemplateObj& t : out) PackCommentTemplate(t, again);
  EXPECT_EQ(again, list);
}

TEST(CommentTemplates, StopsAtABadTextLength) {
  std::vector<uint8_t> list;
  PackCommentTemplate(Template("a", "x"), list);
  PackCommentTemplate(Template("b", "yy"), list);
  std::vector<CommentTemplateObj> out;
  std::vector<uint8_t> cut(list.begin(), list.end() - 1);  // second text runs past the end
  // Reading stops at the damaged record, and the complete one before it is kept.
  EXPECT_EQ(UnpackCommentTemplates(cut, out), 1);
  // The first record takes 160 + 2 = 162 bytes, so this is the text length of the second one.
  StoreI32(list.data() + 162 + 156, -1);
  EXPECT_EQ(UnpackCommentTemplates(list, out), 1);
  // One byte short of the fixed part. The output still holds a template from the call before, so
  // the last check also shows that it is cleared.
  std::vector<uint8_t> tiny(159);
  EXPECT_EQ(UnpackCommentTemplates(tiny, out), 0);
  EXPECT_TRUE(out.empty());
}

}  // namespace
