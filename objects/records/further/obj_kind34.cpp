// Kind 34: five lists of named elements, four values and nine texts.
#include "objects/records/further/obj_kind_io.h"
#include "objects/records/further/obj_kinds.h"

using namespace objkind;

namespace {

constexpr int32_t kKind = 34;
// Each element needs these bytes before its name.
constexpr uint64_t kElementFixed = 52;
// Format 102 carries two lists and texts 1, 2, 6, 7, 8 and 9.
constexpr int kTexts102[] = {0, 1, 5, 6, 7, 8};
// Indexes count from 0, so text 1 is index 0. The shorter table above leaves out indexes 2, 3 and
// 4, whose texts keep their initial value when format 102 is read.
constexpr int kTexts103[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

void EncodeObj34Part(ByteWriter& w, const Obj34List& list) {
  w.I32(static_cast<int32_t>(list.Elements.size()));
  for (const Obj34Element& e : list.Elements) {
    for (int32_t v : e.Values) w.I32(v);
    w.Bytes(e.Bytes, 5);
    // Filler that DecodeObj34Part skips with the same 19; the two must change together.
    w.Zeros(19);
    WriteCountedField(w, e.Name);
  }
}

// Reads one list; a count of 0 or less gives no elements. The count is
// checked against what remains before anything is reserved.
bool DecodeObj34Part(ByteReader& r, Obj34List& list) {
  int32_t count = r.I32();
  if (!r.ok()) return false;
  if (count <= 0) return true;
  // The product is taken in 64 bits so that a large count cannot wrap. A count of 1000 needs 52000
  // bytes to remain; with fewer the record is refused before any memory is taken for it.
  if (static_cast<uint64_t>(count) * kElementFixed > r.remaining()) return false;
  list.Elements.resize(static_cast<size_t>(count));
  for (Obj34Element& e : list.Elements) {
    for (int32_t& v : e.Values) v = r.I32();
    r.CopyTo(e.Bytes, 5);
    r.Skip(19);
    if (!ReadCountedCut(r, e.Name)) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeObj34(const Obj34& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  // Writing uses 103 whatever format the object was read from, so all five lists and nine texts
  // are stored.
  WriteHead(w, kKind, 103);
  w.U8(o.Lists[0].Flag);
  w.U8(o.Lists[1].Flag);
  // The four values sit between the flags of lists 2 and 3; with the five flags and the 77 zeros
  // they fill 86 bytes before the first list.
  w.Bytes(o.Values, 4);
  w.U8(o.Lists[2].Flag);
  w.U8(o.Lists[3].Flag);
  w.U8(o.Lists[4].Flag);
  w.Zeros(77);
  for (const Obj34List& list : o.Lists) EncodeObj34Part(w, list);
  w.Zeros(80);
  for (const auto& text : o.Texts) WriteCountedField(w, text);
  w.Zeros(16);
  return record;
}

bool DecodeObj34(Obj34& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  int32_t format = 0;
  if (record.size() < 32 || !OpenHead(r, kKind, 102, 103, &format)) return false;
  o.Lists[0].Flag = r.U8();
  o.Lists[1].Flag = r.U8();
  r.CopyTo(o.Values, 4);
  o.Lists[2].Flag = r.U8();
  o.Lists[3].Flag = r.U8();
  o.Lists[4].Flag = r.U8();
  r.Skip(77);
  bool ok = r.ok();
  // All five flags are read in either format, but in 102 the last three lists stay without
  // elements.
  const int lists = format == 103 ? 5 : 2;
  for (int i = 0; ok && i < lists; ++i) ok = DecodeObj34Part(r, o.Lists[i]);
  ok = ok && r.Skip(80);
  std::span<const int> texts = format == 103 ? std::span<const int>(kTexts103) : std::span<const int>(kTexts102);
  for (int i : texts) ok = ok && ReadCountedCut(r, o.Texts[i]);
  // Lists read before the failure are released; flags, values and texts already read stay in the
  // object, so its contents must not be used after false.
  if (!ok) FreeObj34(&o, false);
  return ok;
}

void FreeObj34(Obj34* o, bool deleteSelf) {
  if (o == nullptr) return;
  for (Obj34List& list : o->Lists) std::vector<Obj34Element>().swap(list.Elements);
  if (deleteSelf) delete o;
}
