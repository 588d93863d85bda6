// Kinds 38 and 39: records that are only ever written (no reader takes them).
#include "objects/records/further/obj_kind_io.h"
#include "objects/records/further/obj_kinds.h"

using namespace objkind;

namespace {

// Texts of kind 38 are written cut to at most 64 bytes.
constexpr int32_t kTextCut38 = 64;

void EncodeObj38Part(ByteWriter& w, const Obj38Position& p) {
  w.F64(p.Doubles[0]);
  w.F64(p.Doubles[1]);
  for (int32_t v : p.Values) w.I32(v);
  // Both the object's own position and that of each sub-element end in this filler, so a change
  // here shifts both layouts.
  w.Zeros(16);
}

void EncodeObj38Part2(ByteWriter& w, const Obj38SubElement& s) {
  w.F64(s.Double1);
  w.I32(s.Values[0]);
  w.I32(s.Values[1]);
  EncodeObj38Part(w, s.Position);
  w.Zeros(40);
  // Without a length argument the 64-byte cut of the object's own texts does not apply here.
  WriteCountedField(w, s.Text);
}

}  // namespace

std::vector<uint8_t> EncodeObj38(const Obj38& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 38, 105);
  w.I32(o.Variant);
  w.I32(o.Values[0]);
  w.I32(o.Values[1]);
  w.F64(o.Double1);
  // Values goes out in three runs, 0 to 1, 2 to 6 and 7 to 13, with Double1 and the position in
  // between; the index order alone does not give the record's order.
  for (int i = 2; i < 7; ++i) w.I32(o.Values[i]);
  EncodeObj38Part(w, o.Position);
  for (int i = 7; i < 14; ++i) w.I32(o.Values[i]);
  w.Zeros(112);
  for (const auto& text : o.Texts) WriteCountedField(w, text, kTextCut38);
  // The variant number is already written, but a tail follows only if the matching one is present.
  // Variant 2 without Tail2, or a variant other than 2 and 3, goes straight to the closing zeros.
  if (o.Variant == 2 && o.Tail2) {
    const Obj38Variant2& t = *o.Tail2;
    w.F64(t.Doubles[0]);
    w.F64(t.Doubles[1]);
    for (int32_t v : t.Values) w.I32(v);
    // The count stands well ahead of the sub-elements: the text, Values2 and 88 zeros come between
    // them.
    w.I32(static_cast<int32_t>(t.Subs.size()));
    WriteCountedField(w, t.Text, 16);
    for (int32_t v : t.Values2) w.I32(v);
    w.Zeros(88);
    for (const Obj38SubElement& s : t.Subs) EncodeObj38Part2(w, s);
  } else if (o.Variant == 3 && o.Tail3) {
    const Obj38Variant3& t = *o.Tail3;
    w.F64(t.Double1);
    w.I32(t.Values[0]);
    w.I32(t.Values[1]);
    w.I32(static_cast<int32_t>(t.Subs.size()));
    w.Zeros(40);
    for (const Obj38SubElement& s : t.Subs) EncodeObj38Part2(w, s);
  }
  w.Zeros(20);
  return record;
}

void FreeObj38(Obj38* o, bool deleteSelf) {
  if (o == nullptr) return;
  // Both tails are dropped whatever the variant says; Variant and the other values stay.
  o->Tail2.reset();
  o->Tail3.reset();
  if (deleteSelf) delete o;
}

std::vector<uint8_t> EncodeObj39(const Obj39& o) {
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 39, 101);
  w.F64(o.Double1);
  w.I32(o.Values[0]);
  w.I32(o.Values[1]);
  w.Zeros(48);
  WriteCountedField(w, o.Name);
  w.Zeros(20);
  return record;
}
