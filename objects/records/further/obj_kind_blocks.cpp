// Kinds 44, 50, 51, 54, 56 and 57: records that carry an owned data block
// or a text of any length.
#include "objects/records/further/obj_kind_io.h"
#include "objects/records/further/obj_kinds.h"
#include "objects/records/obj_hash.h"

using namespace objkind;

// ---- Kind 44 (no head): int32 0, data length, 8 zero bytes, data, short name.
std::vector<uint8_t> EncodeObj44(const Obj44& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  w.I32(0);
  w.I32(static_cast<int32_t>(o.Data.size()));
  w.Zeros(8);
  w.Bytes(o.Data);
  WriteShortField(w, o.Name);
  return record;
}

bool DecodeObj44(Obj44& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  if (record.size() <= 16) return false;
  r.Skip(4);
  const int32_t d = r.I32();
  // Data must have at least one byte here, whereas kinds 50 and 51 take a length below 1 as no
  // data. The size check above keeps the subtraction from wrapping.
  if (d <= 0 || static_cast<uint64_t>(d) > record.size() - 16) return false;
  return r.Seek(16) && ReadBlock(r, d, o.Data) && ReadShort(r, o.Name);
}

// ---- Kind 50
std::vector<uint8_t> EncodeObj50(const Obj50& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 50, 101);
  for (int i = 0; i < 3; ++i) w.I32(o.Values[i]);
  // 16 bytes of head and 12 of values plus 1972 zeros put the fourth value at 2000, the data
  // length at 2004 and the data at 2008.
  w.Zeros(1972);
  w.I32(o.Values[3]);
  w.I32(static_cast<int32_t>(o.Data.size()));
  w.Bytes(o.Data);
  WriteCountedField(w, o.Text1);
  WriteCountedField(w, o.Text2);
  w.Zeros(1000);
  return record;
}

bool DecodeObj50(Obj50& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  if (!OpenHead(r, 50, 101, 101) || record.size() < 2008) return false;
  for (int i = 0; i < 3; ++i) o.Values[i] = r.I32();
  // The result can go unchecked because the record has at least 2008 bytes.
  r.Seek(2000);
  o.Values[3] = r.I32();
  const int32_t d = r.I32();
  if (!r.ok()) return false;
  // A length below 1 means no data.
  if (d >= 1 && !ReadBlock(r, d, o.Data)) return false;
  return ReadCountedCut(r, o.Text1) && ReadCountedCut(r, o.Text2);
}

// ---- Kind 51
std::vector<uint8_t> EncodeObj51Data(const Obj51& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 51, 101);
  WriteCountedField(w, o.Name);
  // Pads to a fixed offset whatever the name's length: a 20-byte name ends at 16 + 4 + 20 = 40 and
  // gets 2960 zeros. Head and name must therefore stay within 3000 bytes.
  w.Zeros(3000 - w.size());
  // A DataID other than 0 is kept as it is, even if Data has changed since; set it to 0 to have it
  // computed from the data again.
  w.I64(o.DataID != 0 ? o.DataID : HashBuf63(o.Data));
  w.I32(static_cast<int32_t>(o.Data.size()));
  w.Bytes(o.Data);
  w.Zeros(2000);
  return record;
}

bool DecodeObj51(Obj51& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  if (!OpenHead(r, 51, 101, 101)) return false;
  const int32_t c = r.I32();
  // 20 + c is where the name ends, computed in 64 bits after the negative case is ruled out. 3012
  // takes in the 8-byte id and the 4-byte data length at 3000.
  if (!r.ok() || c < 0 || 20 + static_cast<uint64_t>(c) > record.size() || record.size() < 3012) return false;
  // Goes back to the name's count, which was read above only for the check, since ReadCountedCut
  // reads it again.
  r.Seek(16);
  if (!ReadCountedCut(r, o.Name) || !r.Seek(3000)) return false;
  o.DataID = r.I64();
  const int32_t d = r.I32();
  if (!r.ok()) return false;
  return d < 1 || ReadBlock(r, d, o.Data);
}

// ---- Kind 54
std::vector<uint8_t> EncodeObj54(const Obj54& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 54, 101);
  for (int32_t v : o.Values) w.I32(v);
  w.U8(o.ByteValue);
  // Head, Values, ByteValue and this filler must add up to 2000, where the decoder looks for the
  // length of LongText.
  w.Zeros(1971);
  WriteCounted(w, o.LongText);
  WriteCountedField(w, o.Name);
  for (const auto& label : o.Labels) WriteCountedField(w, label);
  w.Zeros(1000);
  return record;
}

bool DecodeObj54(Obj54& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  if (!OpenHead(r, 54, 101, 101) || record.size() < 2004) return false;
  for (int32_t& v : o.Values) v = r.I32();
  o.ByteValue = r.U8();
  r.Seek(2000);
  const int32_t n = r.I32();
  // A length of 0 is valid and gives an empty text; a negative one is refused before it is cast to
  // unsigned.
  if (!r.ok() || n < 0) return false;
  auto text = r.Text(static_cast<uint64_t>(n));
  if (!r.ok()) return false;
  o.LongText.assign(text);
  if (!ReadCountedCut(r, o.Name)) return false;
  for (auto& label : o.Labels) {
    if (!ReadCountedCut(r, label)) return false;
  }
  return true;
}

void FreeObj54(Obj54* o, bool deleteSelf) {
  if (o == nullptr) return;
  // Name, Labels and the values are left as they are.
  std::string().swap(o->LongText);
  if (deleteSelf) delete o;
}

// ---- Kinds 56 and 57
std::vector<uint8_t> EncodeObj56(int32_t kind, int32_t format, const Obj56& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  w.I32(kind);
  w.I32(format);
  // The two numbers and these zeros fill 100 bytes, so the text's length is at 100 and the text at
  // 104.
  w.Zeros(92);
  WriteCounted(w, o.Text);
  w.Zeros(500);
  return record;
}

bool DecodeObj56(int32_t kind, Obj56& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  // 104 bytes is the smallest record that still holds the text length.
  if (record.size() < 104 || !OpenHead(r, kind, 101, 101)) return false;
  r.Seek(100);
  const int32_t n = r.I32();
  if (!r.ok()) return false;
  if (n < 1) return true;  // no text
  auto text = r.Text(static_cast<uint64_t>(n));
  if (!r.ok()) return false;
  o.Text.assign(text);
  return true;
}
