// Sample objects of the further kinds, shared by the record tests and the
// fuzz seeds.
#pragma once

#include <cstring>
#include <functional>
#include <vector>
#include <memory>
#include <string_view>

#include "objects/records/further/obj_kinds.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"

namespace samples {

// Clears the whole field first, so no stale bytes follow the text, then copies at most N - 1 bytes
// to keep a closing zero. "abcdef" in a field of four becomes "abc".
template <size_t N>
void Set(char (&field)[N], std::string_view text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Distinct numbers in each field make a swapped or skipped field show up after a round trip. Only
// the first list has an element, so empty lists are covered too.
inline Obj34 Sample34() {
  Obj34 o{};
  o.Lists[0].Flag = 1;
  o.Lists[1].Flag = 2;
  o.Lists[2].Flag = 3;
  o.Lists[3].Flag = 4;
  o.Lists[4].Flag = 5;
  Obj34Element e{};
  for (int i = 0; i < 6; ++i) e.Values[i] = i + 1;
  for (int i = 0; i < 5; ++i) e.Bytes[i] = static_cast<uint8_t>(7 + i);
  Set(e.Name, "ab");
  o.Lists[0].Elements.push_back(e);
  o.Values[0] = 9;
  o.Values[1] = 8;
  o.Values[2] = 7;
  o.Values[3] = 6;
  Set(o.Texts[0], "t1");
  Set(o.Texts[8], "t9");
  return o;
}

inline Obj35 Sample35() {
  Obj35 o{};
  for (int i = 0; i < 5; ++i) o.Values[i] = i + 1;
  // Halves are exact in binary, so they can be compared for equality after a round trip.
  for (int i = 0; i < 20; ++i) o.Doubles[i] = i + 0.5;
  o.ByteValue = 0x7f;
  Set(o.Text, "x");
  return o;
}

inline Obj36 Sample36() {
  Obj36 o{};
  o.ByteValue = 3;
  for (int i = 0; i < 4; ++i) o.Doubles[i] = -1.25 * (i + 1);
  o.Value1 = -7;
  Set(o.Name, "name");
  return o;
}

inline Obj37 Sample37() {
  Obj37 o{};
  for (int i = 0; i < 17; ++i) o.Values[i] = 100 + i;
  // Must come after the loop, which would otherwise overwrite it with 105.
  o.Values[5] = -2;  // travels as an int16
  for (int i = 0; i < 8; ++i) o.Bytes[i] = static_cast<uint8_t>(i + 1);
  Set(o.Text1, "a");
  Set(o.Text2, "bb");
  Set(o.Text3, "ccc");
  Set(o.Text4, "dddd");
  // Has to match the number of bytes filled in below.
  o.DataLen = 3;
  o.Data[0] = 1;
  o.Data[1] = 2;
  o.Data[2] = 3;
  return o;
}

inline Obj38 Sample38() {
  Obj38 o{};
  // Agrees with the tail filled further down, Tail3, which the object owns through a unique_ptr.
  // This kind does not appear in RoundTripKinds.
  o.Variant = 3;
  for (int i = 0; i < 14; ++i) o.Values[i] = 200 + i;
  o.Double1 = 2.5;
  o.Position = {{1.0, 2.0}, {11, 12, 13}};
  Set(o.Texts[0], "p");
  o.Tail3 = std::make_unique<Obj38Variant3>();
  o.Tail3->Double1 = 3.5;
  o.Tail3->Values[0] = 31;
  o.Tail3->Values[1] = 32;
  Obj38SubElement s{};
  s.Double1 = 4.5;
  s.Values[0] = 41;
  s.Values[1] = 42;
  s.Position = {{5.0, 6.0}, {51, 52, 53}};
  Set(s.Text, "s");
  o.Tail3->Subs.push_back(s);
  return o;
}

inline Obj44 Sample44() {
  Obj44 o{};
  o.Data = {0xAA, 0xBB};
  Set(o.Name, "nm");
  return o;
}

inline Obj45 Sample45() {
  Obj45 o{};
  // Eight different bytes, so a wrong byte order or a cut to 32 bits changes the value.
  o.Value1 = 0x1122334455667788;
  Obj45Element a{};
  for (int i = 0; i < 5; ++i) a.Values[i] = i + 1;
  // Covers the two filled Items; element b keeps a count of zero and so tests an element without
  // any.
  a.ValueCount = 2;
  a.Items[0] = 10;
  a.Items[1] = 20;
  Obj45Element b{};
  b.Values[4] = -1;
  o.Elements = {a, b};
  Set(o.Text1, "a");
  Set(o.Text2, "bc");
  return o;
}

inline Obj48 Sample48() {
  Obj48 o{};
  o.ByteValue = 9;
  o.Value1 = 0x01020304;
  Set(o.Texts[0], "a");
  // Leaves Texts[1] empty between two filled ones, so a text read into the wrong slot is noticed.
  Set(o.Texts[2], "c");
  o.DataLen = 2;
  o.Data[0] = 0xEE;
  o.Data[1] = 0xFF;
  return o;
}

inline Obj50 Sample50() {
  Obj50 o{};
  for (int i = 0; i < 4; ++i) o.Values[i] = 50 + i;
  o.Data = {1, 2, 3};
  Set(o.Text1, "x");
  return o;
}

inline Obj51 Sample51() {
  Obj51 o{};
  Set(o.Name, "nm");
  o.DataID = 0x0102030405060708;
  o.Data = {7, 8};
  return o;
}

inline Obj54 Sample54() {
  Obj54 o{};
  o.Values[0] = 1;
  o.Values[1] = 2;
  o.Values[2] = 3;
  o.ByteValue = 4;
  o.LongText = "abc";
  Set(o.Name, "n");
  Set(o.Labels[0], "L");
  return o;
}

inline Obj56 Sample56() { return Obj56{"hi"}; }

inline Obj58 Sample58() {
  Obj58 o{};
  o.Values[0] = 1;
  o.Values[1] = 2;
  o.Values[2] = 3;
  // The sample owns the nested pack, which is released together with the object.
  o.Pack.reset(NewObjPack());
  const uint8_t abc[] = {'a', 'b', 'c'};
  o.Pack->Add(6, abc);
  return o;
}

inline Obj59 Sample59() {
  Obj59 o{};
  o.ByteValue = 5;
  Obj59Element e{};
  for (int i = 0; i < 7; ++i) e.Bytes[i] = static_cast<uint8_t>(i + 1);
  for (int i = 0; i < 9; ++i) e.Values[i] = 10 + i;
  e.Wide[0] = -9;
  // 2 to the power of 40 does not fit 32 bits, and the -9 before it checks the sign.
  e.Wide[1] = 1LL << 40;
  for (int i = 0; i < 96; ++i) e.Block[i] = static_cast<uint8_t>(i);
  o.Elements.push_back(e);
  Set(o.Name, "n");
  Set(o.Label, "l");
  return o;
}

// Every kind with a writer and a reader, its object size and a sample.
struct KindCase {
  int32_t type;
  int size;
  std::function<void*()> make;
};

template <typename T>
std::function<void*()> Maker(T (*sample)()) {
  // Each call makes a new heap object that the caller owns. The void pointer has lost the type, so
  // it must go back through DeleteObj with the matching kind.
  return [sample] { return new T(sample()); };
}

// Kinds 56 and 57 share one sample. A new entry needs its kind number, size and sample to agree,
// since nothing here checks them against each other.
inline std::vector<KindCase> RoundTripKinds() {
  return {
      {34, 624, Maker(Sample34)}, {35, 352, Maker(Sample35)}, {36, 128, Maker(Sample36)},
      {37, 1568, Maker(Sample37)}, {44, 96, Maker(Sample44)}, {45, 352, Maker(Sample45)},
      {48, 524, Maker(Sample48)}, {50, 192, Maker(Sample50)}, {51, 288, Maker(Sample51)},
      {54, 424, Maker(Sample54)}, {56, 8, Maker(Sample56)}, {57, 8, Maker(Sample56)},
      {58, 24, Maker(Sample58)}, {59, 136, Maker(Sample59)},
  };
}

inline std::vector<uint8_t> Encode(void* object, int32_t type) {
  ObjPack pack;
  // Failure, or a pack that ends up with another kind, gives an empty vector. On success only the
  // first length bytes are copied, as the buffer may be larger. The object stays with the caller.
  if (pack.AddObj(object, type) != 1 || pack.type != type) return {};
  return {pack.buffer.begin(), pack.buffer.begin() + pack.length};
}

}  // namespace samples

namespace samples {

// The record a sample of the kind encodes to.
inline std::vector<uint8_t> EncodeSample(const KindCase& k) {
  void* object = k.make();
  std::vector<uint8_t> record = Encode(object, k.type);
  // The record is a copy by now, so the sample can go. The kind must be the one it was made with.
  DeleteObj(object, k.type);
  return record;
}

}  // namespace samples
