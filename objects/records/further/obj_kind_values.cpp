// Kinds 35, 36, 37, 48 and 55: fixed values with a few texts.
#include <algorithm>
#include <cstring>

#include "objects/records/further/obj_kind_io.h"
#include "objects/records/further/obj_kinds.h"

using namespace objkind;

namespace {

// A data length as written: within the object's buffer.
int32_t DataLenFor(int32_t len, size_t cap) { return std::clamp(len, 0, static_cast<int32_t>(cap)); }

}  // namespace

// ---- Kind 35
std::vector<uint8_t> EncodeObj35(const Obj35& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 35, 102);
  for (int i = 0; i < 3; ++i) w.I32(o.Values[i]);
  for (int i = 0; i < 8; ++i) w.F64(o.Doubles[i]);
  w.U8(o.ByteValue);
  for (int i = 8; i < 19; ++i) w.F64(o.Doubles[i]);
  w.I32(o.Values[3]);
  w.I32(o.Values[4]);
  w.F64(o.Doubles[19]);
  // The fields end at 16 + 12 + 64 + 1 + 88 + 8 + 8 = 197, so 84 zeros put the text at 281, where
  // DecodeObj35 looks for it in format 102.
  w.Zeros(84);
  WriteCountedField(w, o.Text);
  w.Zeros(20);
  return record;
}

bool DecodeObj35(Obj35& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  int32_t format = 0;
  if (!OpenHead(r, 35, 101, 102, &format)) return false;
  for (int i = 0; i < 3; ++i) o.Values[i] = r.I32();
  for (int i = 0; i < 8; ++i) o.Doubles[i] = r.F64();
  o.ByteValue = r.U8();
  for (int i = 8; i < 13; ++i) o.Doubles[i] = r.F64();
  // Format 101 has neither the last seven doubles nor Values[3] and Values[4]; for such a record
  // these members keep what the caller's object held.
  if (format == 102) {
    for (int i = 13; i < 19; ++i) o.Doubles[i] = r.F64();
    o.Values[3] = r.I32();
    o.Values[4] = r.I32();
    o.Doubles[19] = r.F64();
  }
  // The text offset depends on the format. In format 101 the fields end at 133 and the text starts
  // at 172.
  if (!r.ok() || !r.Seek(format == 102 ? 281 : 172)) return false;
  return ReadCountedCut(r, o.Text);
}

// ---- Kind 36
std::vector<uint8_t> EncodeObj36Record(const Obj36& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 36, 101);
  w.U8(o.ByteValue);
  for (double d : o.Doubles) w.F64(d);
  w.I32(o.Value1);
  // 16 + 1 + 32 + 4 = 53, and 76 zeros put the name's count at 129.
  w.Zeros(76);
  WriteCountedField(w, o.Name);
  w.Zeros(20);
  return record;
}

bool DecodeObj36(Obj36& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  // 133 is the name offset 129 plus its 4-byte count, the least a record with an empty name needs.
  if (!OpenHead(r, 36, 101, 101) || record.size() < 133) return false;
  o.ByteValue = r.U8();
  for (double& d : o.Doubles) d = r.F64();
  o.Value1 = r.I32();
  // The name keeps at most 80 bytes.
  return r.Seek(129) && ReadCountedCut(r, o.Name, 80);
}

// ---- Kind 37
std::vector<uint8_t> EncodeObj37(const Obj37& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 37, 102);
  for (int i = 0; i < 5; ++i) w.I32(o.Values[i]);
  // Only the low 16 bits travel, so a value outside the int16 range does not come back: 70000 is
  // written as 4464.
  w.I16(static_cast<int16_t>(o.Values[5]));
  w.Bytes(o.Bytes, 2);
  for (int i = 6; i < 11; ++i) w.I32(o.Values[i]);
  w.Bytes(o.Bytes + 2, 2);
  for (int i = 11; i < 14; ++i) w.I32(o.Values[i]);
  w.Bytes(o.Bytes + 4, 4);
  w.I32(o.Values[14]);
  w.I32(o.Values[15]);
  // The fixed fields end at 86; 34 zeros bring the first text to 120, the offset DecodeObj37 seeks
  // to.
  w.Zeros(34);
  WriteCountedField(w, o.Text1);
  WriteCountedField(w, o.Text2);
  WriteCountedField(w, o.Text3);
  // Text 4 sits in the 200 bytes after text 3; the rest follows at G + 200.
  const size_t g = w.size();
  WriteCountedField(w, o.Text4);
  // The count and a text from a 64-byte field take at most 68 bytes, so this unsigned subtraction
  // cannot wrap. A 10-byte text uses 14 bytes and is followed by 186 zeros.
  w.Zeros(g + 200 - w.size());
  w.I32(o.Values[16]);
  // The clamp keeps the copy below inside Data: a DataLen of 300 is written as 256 and -5 as 0.
  const int32_t d = DataLenFor(o.DataLen, sizeof o.Data);
  w.I32(d);
  w.Bytes(o.Data, static_cast<size_t>(d));
  w.Zeros(400);
  return record;
}

bool DecodeObj37(Obj37& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  int32_t format = 0;
  if (!OpenHead(r, 37, 101, 102, &format)) return false;
  for (int i = 0; i < 5; ++i) o.Values[i] = r.I32();
  o.Values[5] = r.I16();
  r.CopyTo(o.Bytes, 2);
  for (int i = 6; i < 11; ++i) o.Values[i] = r.I32();
  r.CopyTo(o.Bytes + 2, 2);
  for (int i = 11; i < 14; ++i) o.Values[i] = r.I32();
  r.CopyTo(o.Bytes + 4, 4);
  o.Values[14] = r.I32();
  o.Values[15] = r.I32();
  if (!r.ok() || !r.Seek(120)) return false;
  if (!ReadCountedCut(r, o.Text1) || !ReadCountedCut(r, o.Text2) || !ReadCountedCut(r, o.Text3)) return false;
  // A format 101 record is complete after text 3, so text 4, Values[16] and the data block stay as
  // the caller left them.
  if (format == 101) return true;
  // Taken before text 4 is read, because the 200 bytes are measured from its count and not from
  // its end, which varies with the text.
  const size_t g = r.pos();
  if (!ReadCountedCut(r, o.Text4) || !r.Seek(g + 200)) return false;
  o.Values[16] = r.I32();
  const int32_t d = r.I32();
  // A length beyond the buffer refuses the record instead of being cut, and this must be settled
  // before CopyTo writes into Data.
  if (!r.ok() || d < 0 || d > static_cast<int32_t>(sizeof o.Data)) return false;
  if (!r.CopyTo(o.Data, static_cast<size_t>(d))) return false;
  o.DataLen = d;
  return true;
}

// ---- Kind 48
std::vector<uint8_t> EncodeObj48(const Obj48& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 48, 101);
  w.U8(o.ByteValue);
  w.I32(o.Value1);
  // 16 + 1 + 4 + 59 = 80, the offset of the first text's count; hence also the least size of 84 in
  // DecodeObj48.
  w.Zeros(59);
  for (const auto& text : o.Texts) WriteCountedField(w, text);
  const int32_t d = DataLenFor(o.DataLen, sizeof o.Data);
  w.I32(d);
  w.Bytes(o.Data, static_cast<size_t>(d));
  w.Zeros(500);
  return record;
}

bool DecodeObj48(Obj48& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  if (!OpenHead(r, 48, 101, 101) || record.size() < 84) return false;
  o.ByteValue = r.U8();
  o.Value1 = r.I32();
  if (!r.Seek(80)) return false;
  for (auto& text : o.Texts) {
    if (!ReadCountedCut(r, text)) return false;
  }
  const int32_t d = r.I32();
  if (!r.ok() || d < 0 || d > 256) return false;
  auto data = r.Bytes(static_cast<uint64_t>(d));
  if (!r.ok()) return false;
  // At most 255 bytes are kept: the buffer's last byte stays zero.
  memcpy(o.Data, data.data(), std::min<size_t>(data.size(), sizeof o.Data - 1));
  // Keeps the declared length, not the copied one: a 256-byte block gives DataLen 256 with 255
  // bytes copied, and EncodeObj48 then writes 256 bytes, the last from the untouched end of Data.
  o.DataLen = d;
  return true;
}

// ---- Kind 55 (read only)
bool DecodeObj55(Obj55& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  // 20 is the 16-byte head plus the one int32.
  if (!OpenHead(r, 55, 101, 101) || record.size() < 20) return false;
  o.Value1 = r.I32();
  return r.ok();
}
