// In-memory objects of the further map-object kinds (ObjType 34 to 60) and
// their record codecs. Clients exchange these objects; the server stores,
// forwards and repacks their records but never interprets the values, so
// members are named by their place in the record. Objects are created with
// new (zeroed) and own their arrays and long texts; the dispatch of
// obj_further.h creates, decodes, encodes and frees them by kind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct ObjPack;
void DeleteObjPack(ObjPack* pack);

// The size DecodeObj reports for each kind's object.
inline constexpr int kObj34Size = 624;
inline constexpr int kObj35Size = 352;
inline constexpr int kObj36Size = 128;
inline constexpr int kObj37Size = 1568;
inline constexpr int kObj44Size = 96;
inline constexpr int kObj45Size = 352;
inline constexpr int kObj48Size = 524;
inline constexpr int kObj50Size = 192;
inline constexpr int kObj51Size = 288;
inline constexpr int kObj54Size = 424;
inline constexpr int kObj55Size = 4;
inline constexpr int kObj56Size = 8;
inline constexpr int kObj58Size = 24;
inline constexpr int kObj59Size = 136;
// Kinds without a record keep objects of these sizes.
inline constexpr int kObj42Size = 136;
inline constexpr int kObj53Size = 168;
inline constexpr int kObj60Size = 16;

// Kind 34: five lists of named elements, four values and nine texts.
struct Obj34Element {
  char Name[64];
  int32_t Values[6];
  uint8_t Bytes[5];
};

struct Obj34List {
  std::vector<Obj34Element> Elements;
  uint8_t Flag;
};

struct Obj34 {
  Obj34List Lists[5];
  uint8_t Values[4];
  char Texts[9][60];
};

// Kind 35: five int32, twenty doubles, a byte and a text.
struct Obj35 {
  int32_t Values[5];
  double Doubles[20];
  uint8_t ByteValue;
  char Text[64];
};

// Kind 36: four doubles, an int32, a byte and a name of at most 80 bytes.
struct Obj36 {
  uint8_t ByteValue;
  double Doubles[4];
  int32_t Value1;
  char Name[88];
};

// Kind 37: seventeen integers (value 6 travels as an int16), eight bytes,
// four texts and a data block of at most 256 bytes.
struct Obj37 {
  int32_t Values[17];
  uint8_t Bytes[8];
  char Text1[64];
  char Text2[64];
  char Text3[1024];
  char Text4[64];
  int32_t DataLen;
  uint8_t Data[256];
};

// Kind 38 (written only). The 44-byte position block of its record.
struct Obj38Position {
  double Doubles[2];
  int32_t Values[3];
};

struct Obj38SubElement {
  double Double1;
  int32_t Values[2];
  Obj38Position Position;
  char Text[64];
};

// The tail of variant 2; its sub-element count is Subs.size().
struct Obj38Variant2 {
  double Doubles[2];
  int32_t Values[6];
  char Text[17];  // written cut to 16 bytes
  int32_t Values2[3];
  std::vector<Obj38SubElement> Subs;
};

// The tail of variant 3.
struct Obj38Variant3 {
  double Double1;
  int32_t Values[2];
  std::vector<Obj38SubElement> Subs;
};

struct Obj38 {
  int32_t Variant;  // 2 and 3 carry a tail
  int32_t Values[14];
  double Double1;
  Obj38Position Position;
  char Texts[9][80];  // each written cut to 64 bytes
  std::unique_ptr<Obj38Variant2> Tail2;  // used when Variant is 2
  std::unique_ptr<Obj38Variant3> Tail3;  // used when Variant is 3
};

// Kind 39 (written only): a double, two int32 and a name.
struct Obj39 {
  double Double1;
  int32_t Values[2];
  char Name[100];
};

// Kind 44: a named data block.
struct Obj44 {
  std::vector<uint8_t> Data;
  char Name[64];
};

// Kind 45: elements of up to twenty 8-byte values, a value and two texts.
struct Obj45Element {
  int64_t Values[5];
  int32_t ValueCount;  // k: 0 to 20 in a record that decodes
  int64_t Items[20];
};

struct Obj45 {
  int64_t Value1;
  std::vector<Obj45Element> Elements;
  char Text1[64];
  char Text2[256];
};

// Kind 48: a byte, an int32, three texts and a data block.
struct Obj48 {
  uint8_t ByteValue;
  int32_t Value1;
  char Texts[3][64];
  int32_t DataLen;    // as the record declared it (0 to 256)
  uint8_t Data[256];  // at most 255 bytes filled
};

// Kind 50: four int32, a data block and two texts.
struct Obj50 {
  int32_t Values[4];
  std::vector<uint8_t> Data;
  char Text1[64];
  char Text2[100];
};

// Kind 51 (and kind 52, which has no record): a named data block with an id.
struct Obj51 {
  char Name[256];
  int64_t DataID;  // 0: the writer stores HashBuf63 of the data
  std::vector<uint8_t> Data;
};

// Kind 54: three int32, a byte, a long text, a name and thirty labels.
struct Obj54 {
  int32_t Values[3];
  uint8_t ByteValue;
  std::string LongText;
  char Name[100];
  char Labels[30][10];
};

// Kind 55 (read only): one int32.
struct Obj55 {
  int32_t Value1;
};

// Kinds 56 and 57: one text (empty: none).
struct Obj56 {
  std::string Text;
};

struct ObjPackDeleter {
  void operator()(ObjPack* pack) const { DeleteObjPack(pack); }
};

// Kind 58: three int32 and a nested record container.
struct Obj58 {
  int32_t Values[3];
  std::unique_ptr<ObjPack, ObjPackDeleter> Pack;  // null: no container
};

// Kind 59: a list of 256-byte elements, a byte, a name and a label.
struct Obj59Element {
  uint8_t Bytes[7];
  int32_t Values[9];  // element values 1 to 8 and 11
  int64_t Wide[2];    // element values 9 and 10
  uint8_t Block[96];  // carried unchanged
};

struct Obj59 {
  uint8_t ByteValue;
  std::vector<Obj59Element> Elements;
  char Name[100];
  char Label[16];
};

// Kinds 42, 53 and 60 exist only in memory: they have no record, and
// nothing on the server reads their members beyond the name.
struct Obj42 {
  char Name[100];
  std::vector<uint8_t> Data;
};

// One part of a kind-53 object; which buffers it uses depends on its kind
// (one, two or three).
struct Obj53Part {
  std::vector<uint8_t> Buffers[3];
};

struct Obj53PartRef {
  int32_t Kind;
  std::unique_ptr<Obj53Part> Part;
};

struct Obj53 {
  char Name[100];
  std::vector<uint8_t> Buffer1;
  std::vector<uint8_t> Buffer2;
  std::vector<Obj53PartRef> Parts;
  std::vector<uint8_t> LastBuffer;
};

struct Obj60 {
  int32_t Values[4];
};

// ---- Record writers. Each returns the whole record, tail included.
std::vector<uint8_t> EncodeObj34(const Obj34& object);
std::vector<uint8_t> EncodeObj35(const Obj35& object);
std::vector<uint8_t> EncodeObj37(const Obj37& object);
std::vector<uint8_t> EncodeObj38(const Obj38& object);
std::vector<uint8_t> EncodeObj39(const Obj39& object);
std::vector<uint8_t> EncodeObj44(const Obj44& object);
std::vector<uint8_t> EncodeObj48(const Obj48& object);
std::vector<uint8_t> EncodeObj50(const Obj50& object);
std::vector<uint8_t> EncodeObj51Data(const Obj51& object);
std::vector<uint8_t> EncodeObj54(const Obj54& object);
// kind is 56 or 57; the container writes format 101.
std::vector<uint8_t> EncodeObj56(int32_t kind, int32_t format, const Obj56& object);
std::vector<uint8_t> EncodeObj58(const Obj58& object);
std::vector<uint8_t> EncodeObj36Record(const Obj36& object);
std::vector<uint8_t> EncodeObj45Record(const Obj45& object);
std::vector<uint8_t> EncodeObj59Record(const Obj59& object);

// Writers that append their record to a pack: 1 added, 0 not.
int EncodeObj36(ObjPack& pack, const Obj36& object);
int EncodeObj45(ObjPack& pack, const Obj45& object);
int EncodeObj51(ObjPack& pack, const Obj51& object);
int EncodeObj59(ObjPack& pack, const Obj59& object);

// ---- Record readers: fill a zeroed object; false when the record is refused
// (the object may then hold part of it and is simply deleted).
bool DecodeObj34(Obj34& object, std::span<const uint8_t> record);
bool DecodeObj35(Obj35& object, std::span<const uint8_t> record);
bool DecodeObj36(Obj36& object, std::span<const uint8_t> record);
bool DecodeObj37(Obj37& object, std::span<const uint8_t> record);
bool DecodeObj44(Obj44& object, std::span<const uint8_t> record);
bool DecodeObj45(Obj45& object, std::span<const uint8_t> record);
bool DecodeObj48(Obj48& object, std::span<const uint8_t> record);
bool DecodeObj50(Obj50& object, std::span<const uint8_t> record);
bool DecodeObj51(Obj51& object, std::span<const uint8_t> record);
bool DecodeObj54(Obj54& object, std::span<const uint8_t> record);
bool DecodeObj55(Obj55& object, std::span<const uint8_t> record);
// The record's kind must equal kind (56 or 57).
bool DecodeObj56(int32_t kind, Obj56& object, std::span<const uint8_t> record);
bool DecodeObj58(Obj58& object, std::span<const uint8_t> record);
bool DecodeObj59(Obj59& object, std::span<const uint8_t> record);

// ---- Release of what the objects own (the object too when deleteSelf).
void FreeObj34(Obj34* object, bool deleteSelf);
void FreeObj38(Obj38* object, bool deleteSelf);
void FreeObj42(Obj42* object, bool deleteSelf);
void FreeObj53(Obj53* object, bool deleteSelf);
void FreeObj54(Obj54* object, bool deleteSelf);
// Frees a kind-53 part with the buffers it owns.
void FreeObjPart(int32_t partKind, std::unique_ptr<Obj53Part>& part);

// The object's name field for the favourites headers, or null.
const char* FurtherObjName(const void* object, int32_t type);
