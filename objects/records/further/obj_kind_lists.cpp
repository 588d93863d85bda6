// Kinds 45 and 59: headless records holding a counted list of elements and
// two short texts.
#include "objects/records/further/obj_kind_io.h"
#include "objects/records/further/obj_kinds.h"

using namespace objkind;

namespace {

constexpr int32_t kMaxElements45 = 1000;
constexpr uint32_t kMaxValues45 = 20;
// Five 8-byte values, the 4-byte count and 20 zero bytes make 40 + 4 + 20 = 64. An element's items
// come on top of that, up to 20 * 8 = 160 bytes.
constexpr uint64_t kElementHead45 = 64;
constexpr uint64_t kElement59 = 256;

void WriteElement45(ByteWriter& w, const Obj45Element& e) {
  for (int64_t v : e.Values) w.I64(v);
  w.I32(e.ValueCount);
  w.Zeros(20);
  // Only a count of 1 to 20 carries values; any other is written alone.
  if (e.ValueCount >= 1 && e.ValueCount <= static_cast<int32_t>(kMaxValues45)) {
    for (int32_t i = 0; i < e.ValueCount; ++i) w.I64(e.Items[i]);
  }
}

bool ReadElement45(ByteReader& r, Obj45Element& e) {
  for (int64_t& v : e.Values) v = r.I64();
  // Read as unsigned so that one comparison refuses both a count over 20 and a negative one: -1
  // arrives as 4294967295. The check must stay ahead of the loop, which would otherwise write past
  // Items.
  const uint32_t k = r.U32();
  r.Skip(20);
  if (!r.ok() || k > kMaxValues45) return false;
  e.ValueCount = static_cast<int32_t>(k);
  for (uint32_t i = 0; i < k; ++i) e.Items[i] = r.I64();
  return r.ok();
}

void WriteElement59(ByteWriter& w, const Obj59Element& e) {
  w.Bytes(e.Bytes, 4);
  w.I32(e.Values[0]);
  w.Bytes(e.Bytes + 4, 3);
  // Pads the three bytes to four, so Values[1] starts at element offset 4 + 4 + 3 + 1 = 12.
  w.Zeros(1);
  for (int i = 1; i < 8; ++i) w.I32(e.Values[i]);
  w.I64(e.Wide[0]);
  w.I64(e.Wide[1]);
  w.Bytes(e.Block, sizeof e.Block);
  w.I32(e.Values[8]);
  // The fields end at 156; the 100 zeros bring the element to the kElement59 size that DecodeObj59
  // multiplies by.
  w.Zeros(100);
}

void ReadElement59(ByteReader& r, Obj59Element& e) {
  r.CopyTo(e.Bytes, 4);
  e.Values[0] = r.I32();
  r.CopyTo(e.Bytes + 4, 3);
  r.Skip(1);
  for (int i = 1; i < 8; ++i) e.Values[i] = r.I32();
  e.Wide[0] = r.I64();
  e.Wide[1] = r.I64();
  r.CopyTo(e.Block, sizeof e.Block);
  e.Values[8] = r.I32();
  r.Skip(100);
}

}  // namespace

// ---- Kind 45
std::vector<uint8_t> EncodeObj45Record(const Obj45& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  w.I32(0);
  w.I32(static_cast<int32_t>(o.Elements.size()));
  w.I64(o.Value1);
  // Fills the head to 4 + 4 + 8 + 16 = 32 bytes, the offset DecodeObj45 seeks to for the first
  // element.
  w.Zeros(16);
  for (const Obj45Element& e : o.Elements) WriteElement45(w, e);
  WriteShortField(w, o.Text1);
  WriteShortField(w, o.Text2);
  return record;
}

bool DecodeObj45(Obj45& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  if (record.size() <= 32) return false;
  r.Skip(4);
  const int32_t count = r.I32();
  o.Value1 = r.I64();
  if (count < 1 || count > kMaxElements45 || !r.Seek(32)) return false;
  // Even an element without items takes 64 bytes, so a count the record cannot hold is refused
  // before resize allocates for it: 1000 elements need at least 64000 bytes left.
  if (static_cast<uint64_t>(count) * kElementHead45 > r.remaining()) return false;
  o.Elements.resize(static_cast<size_t>(count));
  for (Obj45Element& e : o.Elements) {
    if (!ReadElement45(r, e)) return false;
  }
  return ReadShort(r, o.Text1) && ReadShort(r, o.Text2);
}

// ---- Kind 59
std::vector<uint8_t> EncodeObj59Record(const Obj59& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  w.I32(0);
  w.I32(static_cast<int32_t>(o.Elements.size()));
  w.U8(o.ByteValue);
  w.Zeros(23);
  for (const Obj59Element& e : o.Elements) WriteElement59(w, e);
  WriteShortField(w, o.Name);
  WriteShortField(w, o.Label);
  return record;
}

bool DecodeObj59(Obj59& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  if (record.size() <= 32) return false;
  r.Skip(4);
  const int32_t count = r.I32();
  o.ByteValue = r.U8();
  // Elements have a fixed size, so the record length bounds the count: 2 elements need 32 + 512 =
  // 544 bytes. The test for count < 1 comes first because a negative count would turn huge in the
  // cast.
  if (count < 1 || 32 + static_cast<uint64_t>(count) * kElement59 > record.size() || !r.Seek(32)) return false;
  o.Elements.resize(static_cast<size_t>(count));
  for (Obj59Element& e : o.Elements) ReadElement59(r, e);
  return r.ok() && ReadShort(r, o.Name) && ReadShort(r, o.Label);
}
