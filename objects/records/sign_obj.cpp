// Sign records: format 105 (extended fields), 104 (plain), and the older
// formats 103, 102 and below, and the comma-separated text record.
#include "objects/records/sign_obj.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"

namespace {

// Each fixed size is the offset where the position block ends and the texts begin: 300 + 31 = 331
// here, and 64 + 31 = 95 for format 104. Moving a field past these bounds would overlap the name.
constexpr size_t kFixed105 = 331;
constexpr size_t kFixed104 = 95;
constexpr size_t kPosBlockLen = 31;
constexpr int kMinSignLen = 10;
// This only guarantees that the 24-byte head can be read. Each format branch in DecodeBinary then
// checks its own, larger fixed size.
constexpr int kMinBinarySignLen = 50;
constexpr int kFixedExtIds = 10;
constexpr int32_t kMaxSkippedSignText = 63;

// The owner check binds OwnerID to the sign's time and position.
bool OwnerCheckHolds(const SignObj& s) {
  // The 28 bytes are 8 + 4 + 8 + 8, hashed in exactly this order. Changing the time or the
  // position of an owned sign therefore breaks the check, while changing its altitude, name or
  // picture does not.
  uint8_t buf[28];
  StoreI64(buf, s.OwnerID);
  StoreI32(buf + 8, s.Time);
  StoreF64(buf + 12, s.Lat);
  StoreF64(buf + 20, s.Lng);
  return MakeObjIdHash(buf) == s.OwnerCheck;
}

// Looks at the bytes and not the value, so -0.0 counts as set here, unlike in the numeric
// comparisons for AuxFloat1 and AuxFloat2 below.
bool FloatSet(float f) { return AnyByteSet(f); }

// Format 105 exactly when one of these fields is in use: any byte from
// FontName through YScale, a TxtType above 2, SignClr, the event radius, the
// view's ViewAux1, first int32 or byte 24, AuxFloat1 or AuxFloat2. Nothing
// else switches the format, so the rest of the event block, the rest of the
// view and AuxShort3/AuxShort4 are not kept by a format 104 record.
bool NeedsFormat105(const SignObj& s) {
  // The fields are named one by one, so a new field that only format 105 stores must be added
  // here, or a sign using nothing else would go out as 104 and lose it. A sign with just FontSize
  // 12 set already needs 105.
  const bool fontThroughScale =
      AnyByteSet(s.FontName) || s.ShowComment || s.CommentAlign || s.FontZoomWithMap ||
      s.FontWithBox || s.FontAlpha || s.FontEffect || s.FontBkStyle || s.FontBindLevel ||
      s.FontMinLevel || s.FontMaxLevel || s.FontSize || s.FontClr || s.FontBkClr ||
      FloatSet(s.FontRotateAngle) || s.AuxInt1 || s.ExtID || !s.ExtIDs.empty() || s.ExtEditable ||
      s.ExtDataLen || AnyByteSet(s.ExtTypeName) || s.ExtMapShow || s.ExtMapThumb || s.ExtMapZoom ||
      s.ExtMapBindLevel || s.ExtMapMinLevel || s.ExtMapMaxLevel || s.ExtMapAlpha || s.AuxByte4 ||
      s.AuxShort1 || s.AuxShort2 || s.AuxByte5 || FloatSet(s.MapRotateAngle) || s.NoHotMapEvent ||
      s.ExtMapWidth || s.ExtMapHeight || FloatSet(s.XScale) || FloatSet(s.YScale);
  // Compared as numbers: -0 is zero, a NaN is not.
  return fontThroughScale || s.TxtType > 2 || s.SignClr != 0 || s.Event.Radius != 0 ||
         View3dUsed(s.View3d, true) || s.AuxFloat1 != 0 || s.AuxFloat2 != 0;
}

// Writes 31 bytes (8 + 8 + 4 + 4 + 7) at offsets relative to p, because the same block sits at 300
// in format 105 and at 64 in format 104. Any change must be mirrored in LoadPosBlock, which also
// reads it at 200 and 24 for the older formats.
void StorePosBlock(uint8_t* p, const SignObj& s) {
  StoreF64(p, s.Lat);
  StoreF64(p + 8, s.Lng);
  StoreI32(p + 16, s.Altitude);
  StoreI32(p + 20, s.SignPic);
  const uint8_t bytes[7] = {s.ShowLevelMax, s.TimeUncertain, s.OverlayIdx, s.CoordKind,
                            s.TxtType,      s.EditMode,      s.ShowLevel};
  memcpy(p + 24, bytes, 7);
}

void LoadPosBlock(const uint8_t* p, SignObj* s) {
  s->Lat = LoadF64(p);
  s->Lng = LoadF64(p + 8);
  s->Altitude = LoadI32(p + 16);
  s->SignPic = LoadI32(p + 20);
  s->ShowLevelMax = p[24];
  s->TimeUncertain = p[25];
  s->OverlayIdx = p[26];
  s->CoordKind = p[27];
  s->TxtType = p[28];
  s->EditMode = p[29];
  s->ShowLevel = p[30];
}

void StoreHead(uint8_t* p, int16_t format, const SignObj& s) {
  StoreI16(p, format);
  // DecodeBinary compares this second number with kSignFormatNewest and gives up with -1 when it
  // is higher. Zero lets the record pass that test.
  StoreI16(p + 2, 0);
  StoreI32(p + 4, s.Time);
  StoreI64(p + 8, s.OwnerID);
  StoreI64(p + 16, s.OwnerCheck);
}

// Offsets 24-119, shared by formats 103, 105 and 106.
void StoreExtended(uint8_t* p, const SignObj& s) {
  // Offsets 36, 39 and 65 are not written here and keep the zeros the caller filled the record
  // with. The range 120-199 behind this part holds the first ten extension ids.
  StoreI32(p + 24, s.FontSize);
  StoreI32(p + 28, s.FontClr);
  StoreF32(p + 32, s.MapRotateAngle);
  p[37] = s.ExtEditable;
  p[38] = s.NoHotMapEvent;
  StoreI64(p + 40, s.ExtID);
  StoreI32(p + 48, s.ExtDataLen);
  StoreI16(p + 52, s.AuxShort3);
  StoreI16(p + 54, s.AuxShort4);
  const std::string_view typeName = FieldText(s.ExtTypeName);
  // At most 9 characters go into offsets 56-64. A shorter name leaves zeros behind it, since the
  // record starts out zeroed.
  memcpy(p + 56, typeName.data(), std::min<size_t>(typeName.size(), 9));
  const uint8_t map[6] = {s.ExtMapShow,     s.ExtMapBindLevel, s.ExtMapMinLevel,
                          s.ExtMapMaxLevel, s.ExtMapAlpha,     s.ExtMapZoom};
  memcpy(p + 66, map, 6);
  StoreI32(p + 72, s.ExtMapWidth);
  StoreI32(p + 76, s.ExtMapHeight);
  StoreF32(p + 80, s.XScale);
  StoreF32(p + 84, s.YScale);
  StoreI32(p + 88, s.FontBkClr);
  StoreF32(p + 92, s.FontRotateAngle);
  const uint8_t font[8] = {s.FontAlpha,   s.FontZoomWithMap, s.FontWithBox,  s.FontBkStyle,
                           s.FontEffect,  s.FontBindLevel,   s.FontMinLevel, s.FontMaxLevel};
  memcpy(p + 96, font, 8);
  const uint8_t show[6] = {s.ShowComment, s.CommentAlign, s.ExtMapThumb,
                           s.AuxByte1,    s.AlignFlag,    s.PicScale};
  memcpy(p + 104, show, 6);
  StoreI32(p + 110, s.SignClr);
  p[114] = s.AuxByte5;
  p[115] = s.AuxByte3;
  StoreI32(p + 116, s.AuxInt1);
}

// Mirror of StoreExtended, used for formats 103, 105 and 106. It reads up to offset 119 without
// checking, so the caller must have tested the record length first.
void LoadExtended(const uint8_t* p, SignObj* s) {
  s->FontSize = LoadI32(p + 24);
  s->FontClr = LoadI32(p + 28);
  s->MapRotateAngle = LoadF32(p + 32);
  s->ExtEditable = p[37];
  s->NoHotMapEvent = p[38];
  s->ExtID = LoadI64(p + 40);
  s->ExtDataLen = LoadI32(p + 48);
  s->AuxShort3 = LoadI16(p + 52);
  s->AuxShort4 = LoadI16(p + 54);
  memcpy(s->ExtTypeName, p + 56, 9);
  // All 9 stored bytes may be characters with no zero among them, so the tenth element of the
  // array ends the text.
  s->ExtTypeName[9] = 0;
  s->ExtMapShow = p[66];
  s->ExtMapBindLevel = p[67];
  s->ExtMapMinLevel = p[68];
  s->ExtMapMaxLevel = p[69];
  s->ExtMapAlpha = p[70];
  s->ExtMapZoom = p[71];
  s->ExtMapWidth = LoadI32(p + 72);
  s->ExtMapHeight = LoadI32(p + 76);
  s->XScale = LoadF32(p + 80);
  s->YScale = LoadF32(p + 84);
  s->FontBkClr = LoadI32(p + 88);
  s->FontRotateAngle = LoadF32(p + 92);
  s->FontAlpha = p[96];
  s->FontZoomWithMap = p[97];
  s->FontWithBox = p[98];
  s->FontBkStyle = p[99];
  s->FontEffect = p[100];
  s->FontBindLevel = p[101];
  s->FontMinLevel = p[102];
  s->FontMaxLevel = p[103];
  s->ShowComment = p[104];
  s->CommentAlign = p[105];
  s->ExtMapThumb = p[106];
  s->AuxByte1 = p[107];
  s->AlignFlag = p[108];
  s->PicScale = p[109];
  s->SignClr = LoadI32(p + 110);
  s->AuxByte5 = p[114];
  s->AuxByte3 = p[115];
  s->AuxInt1 = LoadI32(p + 116);
}

// Offsets 200-299 of format 105.
void StoreTail105(uint8_t* p, const SignObj& s) {
  const uint8_t bytes[8] = {s.TxtShowStaSet,  s.SignPicNum,     s.AuxByte2,       s.SignPicNumOffx,
                            s.SignPicNumOffy, s.SignPicNumClr, s.SignPicNumSize, s.AuxByte4};
  memcpy(p + 200, bytes, 8);
  // The event is split: its head lies at 208 and its tail at 224, with the two floats and the view
  // behind it. LoadTail105 must keep the same split.
  StoreEventHead(p + 208, s.Event);
  StoreEventTail(p + 224, s.Event);
  StoreF32(p + 232, s.AuxFloat1);
  StoreF32(p + 236, s.AuxFloat2);
  StoreView3d(p + 240, s.View3d);
  StoreI16(p + 288, s.AuxShort1);
  StoreI16(p + 290, s.AuxShort2);
  // This is the uncapped list size. EncodeSignObj writes the capped count over it afterwards, so
  // that store has to stay behind this call.
  StoreI32(p + 296, static_cast<int32_t>(s.ExtIDs.size()));
}

// Leaves the id count at 296 to DecodeBinary, which has to check its range before any id is read.
void LoadTail105(const uint8_t* p, SignObj* s) {
  s->TxtShowStaSet = p[200];
  s->SignPicNum = p[201];
  s->AuxByte2 = p[202];
  s->SignPicNumOffx = p[203];
  s->SignPicNumOffy = p[204];
  s->SignPicNumClr = p[205];
  s->SignPicNumSize = p[206];
  s->AuxByte4 = p[207];
  LoadEventHead(p + 208, &s->Event);
  LoadEventTail(p + 224, &s->Event);
  s->AuxFloat1 = LoadF32(p + 232);
  s->AuxFloat2 = LoadF32(p + 236);
  s->View3d = LoadView3d(p + 240);
  s->AuxShort1 = LoadI16(p + 288);
  s->AuxShort2 = LoadI16(p + 290);
}

void AppendTexts(std::vector<uint8_t>& rec, const SignObj& s) {
  // The limit of 99 leaves room for the closing zero in the 100-byte Name. The order of the three
  // texts must match ReadTexts.
  AppendByteLenStr(rec, FieldText(s.Name), 99);
  rec.push_back(0);  // the second text is written empty
  AppendLenStr(rec, s.Comment, kMaxCommentLen);
}

// Name, skipped text and comment at *pos.
bool ReadTexts(std::span<const uint8_t> rec, size_t* pos, SignObj* s) {
  // The first text that fails stops the chain, and the record is then refused. Name and second
  // text have a one-byte length, the comment a four-byte one; the null target means the second
  // text is passed over and not kept.
  return ReadLenStr(rec, pos, s->Name, sizeof(s->Name), 1) &&
         ReadLenStr(rec, pos, static_cast<std::string*>(nullptr), kMaxSkippedSignText, 1, true) &&
         ReadLenStr(rec, pos, &s->Comment, kMaxCommentLen, 4);
}

// Reads one number of the text record at *pos followed by a comma (except the
// last); false when it is missing.
template <typename T>
bool ParseField(const std::string& text, size_t* pos, T* value, bool last) {
  const char* begin = text.c_str() + *pos;
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_same_v<T, double>) {
    *value = strtod(begin, &end);
  } else {
    // The value is clamped to the int32 range before the cast, so 5000000000 becomes 2147483647
    // where long has 64 bits.
    const long v = strtol(begin, &end, 10);
    if (end == begin) return false;
    *value = static_cast<T>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
  }
  if (end == begin) return false;
  *pos = static_cast<size_t>(end - text.c_str());
  // After the last number *pos stays on the character behind it, so the caller can check for the
  // comma itself. For the other fields the comma is required and stepped over.
  if (last) return true;
  if (*pos >= text.size() || text[*pos] != ',') return false;
  ++*pos;
  return true;
}

// The comma-separated text record: "101,lat,lng,pic,txttype,edit,level,name,(...)[comment]".
void DecodeTextRecord(std::span<const uint8_t> rec, SignObj* s) {
  // The copy gives strtol and strtod the terminating zero they need; the record's bytes carry none
  // of their own.
  const std::string text(reinterpret_cast<const char*>(rec.data()), rec.size());
  size_t pos = 0;
  int32_t format = 0, pic = 0, txtType = 0, edit = 0, level = 0;
  // Decoding stops quietly at the first missing field. What was read before stays in the sign, the
  // rest stays zero, and DecodeSignObj still reports success.
  if (!ParseField(text, &pos, &format, false) || !ParseField(text, &pos, &s->Lat, false) ||
      !ParseField(text, &pos, &s->Lng, false) || !ParseField(text, &pos, &pic, false))
    return;
  s->SignPic = pic;
  if (!ParseField(text, &pos, &txtType, false)) return;
  s->TxtType = static_cast<uint8_t>(txtType);
  if (!ParseField(text, &pos, &edit, false)) return;
  s->EditMode = static_cast<uint8_t>(edit);
  if (!ParseField(text, &pos, &level, true)) return;
  s->ShowLevel = static_cast<uint8_t>(level);
  // The name starts behind the seventh comma.
  if (pos >= text.size() || text[pos] != ',') return;
  ++pos;
  // The name runs to the first \",(\" and not to the next comma, so it may hold commas: \"Cafe,
  // north,(\" gives \"Cafe, north\".
  const size_t nameEnd = text.find(",(", pos);
  if (nameEnd == std::string::npos) return;
  SetFieldText(s->Name, std::string_view(text).substr(pos, std::min<size_t>(nameEnd - pos, 99)));
  const size_t commentAt = text.find(")[", nameEnd + 2);
  if (commentAt == std::string::npos) return;
  std::string_view comment = std::string_view(text).substr(commentAt + 2);
  // Only one closing bracket is removed, so \"a]b]\" becomes \"a]b\". A comment without the
  // bracket is taken to the end of the record.
  if (!comment.empty() && comment.back() == ']') comment.remove_suffix(1);
  s->Comment.assign(comment);
}

bool ReadExtIdsAfterFont(std::span<const uint8_t> rec, size_t pos, int32_t count, SignObj* s) {
  // Up to ten ids fit in the fixed slots and nothing follows the font name. With a count of 12,
  // two ids follow and 16 more bytes are needed.
  if (count <= kFixedExtIds) return true;
  const uint64_t more = static_cast<uint64_t>(count - kFixedExtIds) * 8;
  // The position is tested first so that the unsigned subtraction cannot wrap around.
  if (pos > rec.size() || more > rec.size() - pos) return false;
  for (int32_t i = 0; i < count - kFixedExtIds; ++i)
    s->ExtIDs.push_back(LoadI64(rec.data() + pos + 8 * static_cast<size_t>(i)));
  return true;
}

// Decodes a binary record into s; 1, 0 or -1.
int DecodeBinary(std::span<const uint8_t> rec, SignObj* s) {
  if (rec.size() < static_cast<size_t>(kMinBinarySignLen)) return 0;
  const uint8_t* p = rec.data();
  // Tested before any field is decoded, because a record that demands a newer reader may use a
  // layout unknown here. The -1 lets the caller tell this from a damaged record.
  if (LoadI16(p + 2) > kSignFormatNewest) return -1;
  const int format = LoadI16(p);
  s->Time = LoadI32(p + 4);
  s->OwnerID = LoadI64(p + 8);
  s->OwnerCheck = LoadI64(p + 16);
  size_t pos = 0;
  // Format 106 is read with the layout of 105, though EncodeSignObj writes only 105 and 104.
  if (format == 105 || format == 106) {
    if (rec.size() < kFixed105) return 0;
    LoadExtended(p, s);
    LoadTail105(p, s);
    LoadPosBlock(p + 300, s);
    const int32_t count = LoadI32(p + 296);
    // The count comes from the record and drives both id loops, so a negative one or one above 99
    // refuses the record before they run.
    if (count < 0 || count > kMaxSignExtIds) return 0;
    for (int32_t i = 0; i < std::min(count, kFixedExtIds); ++i)
      s->ExtIDs.push_back(LoadI64(p + 120 + 8 * i));
    pos = kFixed105;
    if (!ReadTexts(rec, &pos, s) || !ReadLenStr(rec, &pos, s->FontName, sizeof(s->FontName), 1))
      return 0;
    if (!ReadExtIdsAfterFont(rec, pos, count, s)) return 0;
  } else if (format == 104) {
    if (rec.size() < kFixed104) return 0;
    // These eleven bytes at 24-34 must keep the order of the array in EncodeSignObj's format 104
    // branch. Offsets 35-63 are not read.
    s->AlignFlag = p[24];
    s->PicScale = p[25];
    s->TxtShowStaSet = p[26];
    s->SignPicNum = p[27];
    s->AuxByte2 = p[28];
    s->SignPicNumOffx = p[29];
    s->SignPicNumOffy = p[30];
    s->SignPicNumClr = p[31];
    s->SignPicNumSize = p[32];
    s->AuxByte1 = p[33];
    s->AuxByte3 = p[34];
    LoadPosBlock(p + 64, s);
    pos = kFixed104;
    if (!ReadTexts(rec, &pos, s)) return 0;
  } else if (format == 103) {
    if (rec.size() < 200 + kPosBlockLen) return 0;
    LoadExtended(p, s);
    // Format 103 has no id count. The list ends at the first slot that is zero or negative, or
    // after ten ids.
    for (int i = 0; i < kFixedExtIds && LoadI64(p + 120 + 8 * i) > 0; ++i)
      s->ExtIDs.push_back(LoadI64(p + 120 + 8 * i));
    LoadPosBlock(p + 200, s);
    pos = 200 + kPosBlockLen;
    if (!ReadTexts(rec, &pos, s) || !ReadLenStr(rec, &pos, s->FontName, sizeof(s->FontName), 1))
      return 0;
  } else {
    // This needs 24 + 31 = 55 bytes, more than the 50 tested at the top.
    if (rec.size() < 24 + kPosBlockLen) return 0;
    LoadPosBlock(p + 24, s);
    pos = 24 + kPosBlockLen;
    if (!ReadTexts(rec, &pos, s)) return 0;
  }
  return 1;
}

}  // namespace

int EncodeSignObj(ObjPack& pack, SignObj& sign) {
  // A failed check changes the caller's sign as well as the record. An OwnerID of 0 or less means
  // no owner, and nothing is checked.
  if (sign.OwnerID > 0 && !OwnerCheckHolds(sign)) {
    sign.OwnerID = 0;
    sign.TimeUncertain = 0;
  }
  const size_t idCount = std::min<size_t>(sign.ExtIDs.size(), kMaxSignExtIds);
  std::vector<uint8_t> rec;
  if (NeedsFormat105(sign)) {
    // The zero fill matters: gaps and unused id slots are never written afterwards.
    rec.assign(kFixed105, 0);
    // The pointer is good only until the texts are appended, since growing the vector may move its
    // storage. All fixed fields must be stored before AppendTexts.
    uint8_t* p = rec.data();
    StoreHead(p, 105, sign);
    StoreExtended(p, sign);
    for (size_t i = 0; i < std::min<size_t>(idCount, kFixedExtIds); ++i)
      StoreI64(p + 120 + 8 * i, sign.ExtIDs[i]);
    StoreTail105(p, sign);
    StoreI32(p + 296, static_cast<int32_t>(idCount));
    StorePosBlock(p + 300, sign);
    AppendTexts(rec, sign);
    AppendByteLenStr(rec, FieldText(sign.FontName), 99);
    // Ids from the eleventh on go behind the font name, where ReadExtIdsAfterFont expects them.
    // Those beyond the cap of 99 are dropped.
    for (size_t i = kFixedExtIds; i < idCount; ++i) {
      uint8_t id[8];
      StoreI64(id, sign.ExtIDs[i]);
      rec.insert(rec.end(), id, id + 8);
    }
  } else {
    rec.assign(kFixed104, 0);
    uint8_t* p = rec.data();
    StoreHead(p, 104, sign);
    const uint8_t bytes[11] = {sign.AlignFlag,      sign.PicScale,       sign.TxtShowStaSet,
                               sign.SignPicNum,     sign.AuxByte2,       sign.SignPicNumOffx,
                               sign.SignPicNumOffy, sign.SignPicNumClr,  sign.SignPicNumSize,
                               sign.AuxByte1,       sign.AuxByte3};
    memcpy(p + 24, bytes, 11);
    StorePosBlock(p + 64, sign);
    AppendTexts(rec, sign);
  }
  return pack.Add(kObjSign, rec);
}

int DecodeSignObj(std::span<const uint8_t> record, SignObj** out) {
  if (record.size() < static_cast<size_t>(kMinSignLen)) return 0;
  // The parentheses zero every plain field, which the decoders rely on: no format fills the whole
  // structure.
  std::unique_ptr<SignObj> sign(new (std::nothrow) SignObj());
  if (!sign) return 0;
  // Ten bytes are already assured, so comparing three is within bounds. The characters \"101\"
  // cannot be mistaken for a binary format number, as they would read as a value above 12000.
  // Longer records are always taken as binary.
  if (record.size() <= 1000 && memcmp(record.data(), "101", 3) == 0) {
    DecodeTextRecord(record, sign.get());
  } else {
    const int r = DecodeBinary(record, sign.get());
    // On failure the half-filled sign is freed by the unique_ptr, and *out is left untouched.
    if (r != 1) return r;
  }
  // A sign with an owner loads with EditMode 0, whatever the record says.
  if (sign->OwnerID > 0) sign->EditMode = 0;
  if (out) *out = sign.release();
  return kSignObjSize;
}

void FreeSignObj(SignObj* sign, bool deleteSelf) {
  if (!sign) return;
  // Swapping with an empty temporary gives the memory back, which clear() need not do. The sign
  // stays a valid, empty-listed object when deleteSelf is false.
  std::string().swap(sign->Comment);
  std::vector<int64_t>().swap(sign->ExtIDs);
  if (deleteSelf) delete sign;
}
