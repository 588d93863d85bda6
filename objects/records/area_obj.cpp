// Area records: formats 104 and 105 (coordinates protected), and the older 101 to 103.
#include "objects/records/area_obj.h"

#include <cmath>
#include <memory>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"

namespace {

constexpr size_t kFixed104 = 200;
constexpr size_t kFixed105 = 300;
constexpr size_t kMinAreaLen = 20;
constexpr int32_t kMaxSkippedText = 254;
constexpr int kMinAreaDigits = 8;

// An angle in millionths of a degree; 0 unless 0 < angle <= limit.
int32_t AngleField(double angle, double limit) {
  // The negated test also sends NaN to 0. The limits passed in keep the product inside 32 bits:
  // 720 degrees gives 720000000.
  if (!(angle > 0 && angle <= limit)) return 0;
  return static_cast<int32_t>(angle * 1000000);
}

// Reverses AngleField: 45500000 reads as 45.5. Zero and negative stored values read as 0, the
// unset angle.
double AngleValue(int32_t stored) { return stored > 0 ? stored / 1000000.0 : 0; }

// Offsets 4-99 of formats 103 and up; limit says how far the format reaches.
void LoadFixed(const uint8_t* p, size_t limit, AreaObj* a) {
  a->Digits = p[4];
  a->ShowFlag = p[5];
  a->OverlayIdx = p[6];
  a->CoordKind = p[7];
  a->AuxLong1 = LoadI64(p + 8);
  a->AreaClr = LoadI32(p + 20);
  a->LineClr = LoadI32(p + 24);
  a->StartAngle = AngleValue(LoadI32(p + 28));
  a->EndAngle = AngleValue(LoadI32(p + 32));
  a->AreaAlpha = p[36];
  a->LineAlpha = p[37];
  a->LineWidth = p[38];
  a->EditMode = p[39];
  a->ShowLevel = p[40];
  // The head of format 102 ends at byte 41, where its texts begin, so reading on would take text
  // bytes for fields. The later fields keep the values of the new object.
  if (limit <= 41) return;
  // The index is split around two other bytes: the low half is at 41 and the high half at 44, so
  // 0x0102 lies as 02 at 41 and 01 at 44. EncodeAreaObj builds the same order in its byte array.
  a->OuterRgnIdx = static_cast<int16_t>(p[41] | (p[44] << 8));
  a->ShowLevelMax = p[42];
  a->AuxByte3 = p[43];
  a->FillType = p[45];
  a->FillSubType = p[46];
  a->AuxByte2 = p[47];
  a->FillPattern = LoadI32(p + 48);
  a->FillChgClr = LoadI32(p + 52);
  a->FillRotate = LoadF32(p + 56);
  a->FillScale = LoadF32(p + 60);
  a->FillOffsetX = LoadF32(p + 64);
  a->FillOffsetY = LoadF32(p + 68);
  LoadEventHead(p + 72, &a->Event);
  LoadEventTail(p + 88, &a->Event);
  a->AuxInt4 = LoadI32(p + 96);
  // Format 103 stops at byte 100; what follows exists only in the heads of 200 and 300 bytes.
  if (limit <= 100) return;
  a->View3d = LoadView3d(p + 100);
  a->AuxInt1 = LoadI32(p + 160);
  a->CadLineShowWid = p[164];
  a->AuxByte4 = p[165];
  a->AuxByte1 = p[166];
  a->bLlProtect = p[167];
  a->AuxInt3 = LoadI32(p + 168);
  a->AuxInt2 = LoadI32(p + 172);
}

}  // namespace

int EncodeAreaObj(ObjPack& pack, AreaObj& area) {
  if (area.Points.empty()) return 0;
  // This must come before the head is filled: byte 4 and the point encoder have to use the same
  // digits, because the decoder passes byte 4 back to DecodeObjPoints.
  if (area.Digits < kMinAreaDigits) area.Digits = kMinAreaDigits;
  // The flag picks both the format number and the head length. The two formats share their field
  // offsets, and the unused rest of the head stays zero.
  const bool protect = area.bLlProtect != 0;
  std::vector<uint8_t> rec(protect ? kFixed105 : kFixed104, 0);
  // This pointer is good only until the vector grows, so all head fields are stored before the
  // first text is appended.
  uint8_t* p = rec.data();
  StoreI16(p, protect ? 105 : 104);
  p[4] = area.Digits;
  p[5] = area.ShowFlag;
  p[6] = area.OverlayIdx;
  p[7] = area.CoordKind;
  StoreI64(p + 8, area.AuxLong1);
  StoreI32(p + 16, static_cast<int32_t>(area.Points.size()));
  StoreI32(p + 20, area.AreaClr);
  StoreI32(p + 24, area.LineClr);
  StoreI32(p + 28, AngleField(area.StartAngle, 360));
  StoreI32(p + 32, AngleField(area.EndAngle, 720));
  const uint16_t outer = static_cast<uint16_t>(area.OuterRgnIdx);
  const uint8_t bytes[12] = {area.AreaAlpha,  area.LineAlpha,    area.LineWidth,
                             area.EditMode,   area.ShowLevel,    static_cast<uint8_t>(outer),
                             area.ShowLevelMax, area.AuxByte3,   static_cast<uint8_t>(outer >> 8),
                             area.FillType,   area.FillSubType,  area.AuxByte2};
  memcpy(p + 36, bytes, 12);
  StoreI32(p + 48, area.FillPattern);
  StoreI32(p + 52, area.FillChgClr);
  StoreF32(p + 56, area.FillRotate);
  StoreF32(p + 60, area.FillScale);
  StoreF32(p + 64, area.FillOffsetX);
  StoreF32(p + 68, area.FillOffsetY);
  StoreEventHead(p + 72, area.Event);
  StoreEventTail(p + 88, area.Event);
  StoreI32(p + 96, area.AuxInt4);
  StoreView3d(p + 100, area.View3d);
  StoreI32(p + 160, area.AuxInt1);
  p[164] = area.CadLineShowWid;
  p[165] = area.AuxByte4;
  p[166] = area.AuxByte1;
  p[167] = area.bLlProtect;
  StoreI32(p + 168, area.AuxInt3);
  StoreI32(p + 172, area.AuxInt2);
  AppendByteLenStr(rec, FieldText(area.Name), 99);
  // This zero length byte stands for the text that DecodeAreaObj reads past between the name and
  // the comment.
  rec.push_back(0);
  AppendLenStr(rec, area.Comment, kMaxCommentLen);
  // The points come last, since the decoder hands everything after the comment to DecodeObjPoints.
  if (EncodeObjPoints(area.Points, rec, area.Digits) == 0) return 0;
  return pack.Add(kObjArea, rec);
}

int DecodeAreaObj(std::span<const uint8_t> record, AreaObj** out) {
  // Format 101 reads up to byte 17 on the strength of this check alone; the other formats are
  // checked again against their full head length.
  if (record.size() < kMinAreaLen) return 0;
  const uint8_t* p = record.data();
  // The encoder leaves this second number at 0. A value above the limit gives -1, which callers
  // can tell from the 0 of an unreadable record.
  if (LoadI16(p + 2) > kAreaFormatNewest) return -1;
  std::unique_ptr<AreaObj> a(new (std::nothrow) AreaObj());
  if (!a) return 0;
  const int format = LoadI16(p);
  size_t pos = 0;
  int64_t storedCount = 0;
  int32_t commentWidth = 4;
  int32_t commentMax = kMaxCommentLen;
  // Format 101 has its own short head, with the point count in one byte and a comment length of
  // one byte instead of four.
  if (format == 101) {
    a->AreaClr = LoadI32(p + 4);
    a->LineClr = LoadI32(p + 8);
    a->AreaAlpha = p[12];
    a->LineAlpha = p[13];
    a->LineWidth = p[14];
    a->EditMode = p[15];
    a->ShowLevel = p[16];
    storedCount = p[17];
    pos = 18;
    commentWidth = 1;
    commentMax = 255;
  } else {
    // The head lengths are 41, 100 and 200 bytes for 102, 103 and 104, and 300 for higher numbers.
    // The texts start right behind the head.
    pos = format == 102 ? 41 : format == 103 ? 100 : format == 104 ? kFixed104 : kFixed105;
    if (format < 102) pos = kFixed104;  // unknown older numbers read as the written format
    if (record.size() < pos) return 0;
    LoadFixed(p, pos, a.get());
    storedCount = LoadI32(p + 16);
  }
  if (!ReadLenStr(record, &pos, a->Name, sizeof(a->Name), 1) ||
      !ReadLenStr(record, &pos, static_cast<std::string*>(nullptr), kMaxSkippedText, 1, true) ||
      !ReadLenStr(record, &pos, &a->Comment, commentMax, commentWidth, !out))
    return 0;
  // Without an output pointer the call only reports the object size. Head and texts have been read
  // by then, but the points have not.
  if (!out) return kAreaObjSize;
  const int digits = format == 101 ? 0 : a->Digits;
  const int n = DecodeObjPoints(record.subspan(pos), a->Points, digits);
  // The count in the head must equal the number of points decoded, and zero points are refused as
  // they are when encoding. The unique_ptr frees the object on each early return.
  if (n == 0 || n != storedCount) return 0;
  *out = a.release();
  return kAreaObjSize;
}

void FreeAreaObj(AreaObj* area, bool deleteSelf) {
  if (!area) return;
  // Swapping with an empty temporary releases the memory at once, which matters when the object
  // itself stays in use.
  std::string().swap(area->Comment);
  std::vector<ObjPoint>().swap(area->Points);
  if (deleteSelf) delete area;
}
