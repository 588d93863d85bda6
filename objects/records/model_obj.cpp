// 3D model placement records (format 101).
#include "objects/records/model_obj.h"

#include <memory>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"

namespace {

constexpr int kCorners = 4;
// The fixed part up to and including the name's length byte.
constexpr size_t kFixedLen = 601;

ModelFileFreeFn g_ModelFileFree = nullptr;

// Values go 4 bytes apart in list order, so the caller's list is the record layout: from offset
// 404 the third value lands at 412.
void StoreFloats(uint8_t* p, std::initializer_list<float> values) {
  for (float v : values) {
    StoreF32(p, v);
    p += 4;
  }
}

}  // namespace

void SetModelFileFree(ModelFileFreeFn fn) { g_ModelFileFree = fn; }

// Fills a zeroed 600-byte block at fixed offsets, so places not written hold zero, then appends
// the two strings of variable length. Every offset must match DecodeModelObj. The 101 goes to
// offset 0, while the decoder tests the number at offset 2, which stays zero here.
int EncodeModelObj(ObjPack& pack, ModelObj& model) {
  const AreaObj& fp = model.Footprint;
  if (fp.Points.size() != kCorners) return 0;
  std::vector<uint8_t> rec(kFixedLen - 1, 0);
  uint8_t* p = rec.data();
  StoreI16(p, 101);
  p[4] = fp.Digits;
  p[5] = fp.ShowFlag;
  p[6] = fp.OverlayIdx;
  p[7] = fp.CoordKind;
  StoreI64(p + 8, fp.AuxLong1);
  StoreI32(p + 16, kCorners);
  StoreI32(p + 20, fp.AreaClr);
  StoreI32(p + 24, fp.LineClr);
  StoreI32(p + 28, model.AuxInt1);
  // The index is split, with other fields between its halves: 0x0102 puts 2 at offset 41 and 1 at
  // offset 44.
  const uint16_t outer = static_cast<uint16_t>(fp.OuterRgnIdx);
  const uint8_t bytes[12] = {fp.AreaAlpha,    fp.LineAlpha, fp.LineWidth,
                             fp.EditMode,     fp.ShowLevel, static_cast<uint8_t>(outer),
                             fp.ShowLevelMax, fp.AuxByte3,  static_cast<uint8_t>(outer >> 8),
                             fp.FillType,     fp.FillSubType, fp.AuxByte2};
  memcpy(p + 36, bytes, 12);
  StoreI32(p + 48, fp.FillPattern);
  StoreI32(p + 52, fp.FillChgClr);
  StoreFloats(p + 56, {fp.FillRotate, fp.FillScale, fp.FillOffsetX, fp.FillOffsetY});
  // Corner i takes 16 bytes at 80 + 16 * i, so four corners end at 143 and the model name starts
  // right after, at 144.
  for (int i = 0; i < kCorners; ++i) {
    StoreF64(p + 80 + 16 * i, fp.Points[i].Lng);
    StoreF64(p + 88 + 16 * i, fp.Points[i].Lat);
  }
  const std::string_view name = FieldText(model.ModelName);
  // At most 199 bytes are copied, so offset 343 keeps its zero and the name stays terminated.
  memcpy(p + 144, name.data(), std::min<size_t>(name.size(), sizeof(model.ModelName) - 1));
  memcpy(p + 344, fp.View3d.Obj3dView, 36);
  memcpy(p + 380, fp.View3d.Reserved, 4);
  StoreI64(p + 384, model.AuxLong1);
  StoreFloats(p + 404, {model.MiterScale, model.MinDistShow, model.MaxDistShow, model.AuxFloat1});
  StoreFloats(p + 448, {model.Scale, model.ScaleX, model.ScaleY, model.ScaleZ, model.RotateX,
                        model.RotateY, model.RotateZ});
  StoreF64(p + 480, model.Lng);
  StoreF64(p + 488, model.Lat);
  StoreF64(p + 496, model.Alt);
  StoreI32(p + 504, model.TotalVector);
  // The third byte, offset 522, is a fixed zero that the decoder does not read, so AltFlag does
  // not survive a round trip. AuxByte4 comes before AuxByte3.
  const uint8_t flags[12] = {model.CoordKind,   model.AltType,  0,
                             model.Show,        model.AuxByte1, model.AuxByte2,
                             model.NoClickEvent, model.DnLatlng, model.KeepInMemory,
                             model.AuxByte4,    model.AuxByte3, model.AuxByte5};
  memcpy(p + 520, flags, 12);
  for (int i = 0; i < 6; ++i) StoreF32(p + 560 + 4 * i, model.Box[i]);
  // The name's length byte lands at offset 600, where the decoder starts reading strings, so the
  // name must come before the comment.
  AppendByteLenStr(rec, FieldText(fp.Name), 99);
  AppendLenStr(rec, fp.Comment, kMaxCommentLen);
  return pack.Add(kObjModel, rec);
}

// Returns kModelObjSize on success, -1 when the format number is above kModelFormatNewest, and 0
// for a short record, a failed allocation or a bad string. With out null the same checks run but
// no object is handed over.
int DecodeModelObj(std::span<const uint8_t> record, ModelObj** out) {
  // The fixed part reaches the name's length byte at 600.
  if (record.size() < kFixedLen) return 0;
  const uint8_t* p = record.data();
  if (LoadI16(p + 2) > kModelFormatNewest) return -1;
  // The parentheses zero the object, so fields that no record carries, such as File, start as null
  // or zero. The unique_ptr frees it on each early return.
  std::unique_ptr<ModelObj> m(new (std::nothrow) ModelObj());
  if (!m) return 0;
  AreaObj& fp = m->Footprint;
  fp.Digits = p[4];
  fp.ShowFlag = p[5];
  fp.OverlayIdx = p[6];
  fp.CoordKind = p[7];
  fp.AuxLong1 = LoadI64(p + 8);
  fp.AreaClr = LoadI32(p + 20);
  fp.LineClr = LoadI32(p + 24);
  m->AuxInt1 = LoadI32(p + 28);
  fp.AreaAlpha = p[36];
  fp.LineAlpha = p[37];
  fp.LineWidth = p[38];
  fp.EditMode = p[39];
  fp.ShowLevel = p[40];
  // The int16 cast brings back negative values: FF at 41 and FF at 44 make -1.
  fp.OuterRgnIdx = static_cast<int16_t>(p[41] | (p[44] << 8));
  fp.ShowLevelMax = p[42];
  fp.AuxByte3 = p[43];
  fp.FillType = p[45];
  fp.FillSubType = p[46];
  fp.AuxByte2 = p[47];
  fp.FillPattern = LoadI32(p + 48);
  fp.FillChgClr = LoadI32(p + 52);
  fp.FillRotate = LoadF32(p + 56);
  fp.FillScale = LoadF32(p + 60);
  fp.FillOffsetX = LoadF32(p + 64);
  fp.FillOffsetY = LoadF32(p + 68);
  memcpy(m->ModelName, p + 144, sizeof(m->ModelName) - 1);
  memcpy(fp.View3d.Obj3dView, p + 344, 36);
  memcpy(fp.View3d.Reserved, p + 380, 4);
  m->AuxLong1 = LoadI64(p + 384);
  m->MiterScale = LoadF32(p + 404);
  m->MinDistShow = LoadF32(p + 408);
  m->MaxDistShow = LoadF32(p + 412);
  m->AuxFloat1 = LoadF32(p + 416);
  float* scales[7] = {&m->Scale, &m->ScaleX, &m->ScaleY, &m->ScaleZ,
                      &m->RotateX, &m->RotateY, &m->RotateZ};
  for (int i = 0; i < 7; ++i) *scales[i] = LoadF32(p + 448 + 4 * i);
  m->Lng = LoadF64(p + 480);
  m->Lat = LoadF64(p + 488);
  m->Alt = LoadF64(p + 496);
  m->TotalVector = LoadI32(p + 504);
  m->CoordKind = p[520];
  m->AltType = p[521];
  m->Show = p[523];
  m->AuxByte1 = p[524];
  m->AuxByte2 = p[525];
  m->NoClickEvent = p[526];
  m->DnLatlng = p[527];
  m->KeepInMemory = p[528];
  m->AuxByte4 = p[529];
  m->AuxByte3 = p[530];
  m->AuxByte5 = p[531];
  for (int i = 0; i < 6; ++i) m->Box[i] = LoadF32(p + 560 + 4 * i);
  size_t pos = 600;
  if (!ReadLenStr(record, &pos, fp.Name, sizeof(fp.Name), 1) ||
      !ReadLenStr(record, &pos, &fp.Comment, kMaxCommentLen, 4, !out))
    return 0;
  if (!out) return kModelObjSize;
  // The corner count stored at offset 16 is not consulted; four corners are read whatever it says.
  fp.Points.assign(kCorners, ObjPoint{});
  for (int i = 0; i < kCorners; ++i) {
    fp.Points[i].Lng = LoadF64(p + 80 + 16 * i);
    fp.Points[i].Lat = LoadF64(p + 88 + 16 * i);
  }
  *out = m.release();
  return kModelObjSize;
}

// The footprint is a member, not a block of its own, so only its contents are freed. File is
// cleared so that a second call with deleteSelf false does not close it twice.
void FreeModelObj(ModelObj* model, bool deleteSelf) {
  if (!model) return;
  FreeAreaObj(&model->Footprint, false);
  if (model->File && g_ModelFileFree) g_ModelFileFree(model->File);
  model->File = nullptr;
  if (deleteSelf) delete model;
}
