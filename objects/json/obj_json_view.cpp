/*
 * Moves an object's 3D view between its record bytes, the Obj3dView structure and the JSON member.
 * Output runs from LoadObj3dView to WriteObj3dViewJson; in the other direction ReadObj3dViewJson
 * fills a structure that StoreObj3dView can put back into a block. Load reads the bytes in
 * sequence while Store uses fixed offsets, so a layout change has to be made in both.
 */
#include "objects/json/obj_json_view.h"

#include "foundation/codec/bytes.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_format.h"

static_assert(kObj3dViewLineClrAt + 4 == sizeof(View3dBlock{}.Obj3dView));

Obj3dView LoadObj3dView(const View3dBlock& block) {
  ByteReader r(block.Obj3dView, sizeof block.Obj3dView);
  Obj3dView v{};
  v.EyeToView = r.I32();
  v.Alt = r.I32();
  v.ViewLat = r.F32();
  v.ViewLng = r.F32();
  v.RotateX = r.F32();
  v.RotateZ = r.F32();
  v.AltType = r.U8();
  v.ToGround = r.U8();
  v.CoordFlag = r.U8();
  v.Order = r.U8();
  v.LineWid = r.U8();
  v.AltFloat = r.U8();
  v.RelateModel = r.U8();
  // Six 4-byte values and seven single bytes end at offset 31; the skip brings the reader to 32,
  // where StoreObj3dView puts LineClr.
  r.Skip(kObj3dViewPadding);
  v.LineClr = r.U32();
  return v;
}

void StoreObj3dView(const Obj3dView& v, View3dBlock* block) {
  uint8_t* p = block->Obj3dView;
  StoreI32(p, v.EyeToView);
  StoreI32(p + 4, v.Alt);
  StoreF32(p + 8, v.ViewLat);
  StoreF32(p + 12, v.ViewLng);
  StoreF32(p + 16, v.RotateX);
  StoreF32(p + 20, v.RotateZ);
  p[24] = v.AltType;
  p[25] = v.ToGround;
  p[26] = v.CoordFlag;
  p[27] = v.Order;
  p[28] = v.LineWid;
  p[29] = v.AltFloat;
  p[30] = v.RelateModel;
  StoreU32(p + kObj3dViewLineClrAt, v.LineClr);
}

void WriteObj3dViewJson(const Obj3dView& v, std::string& text, int level) {
  ObjJsonWriter w(text);
  w.Name("Obj3dView");
  w.Break(level + 1);
  w.Raw('{');
  w.Real("ViewLng", v.ViewLng);
  w.Real("ViewLat", v.ViewLat);
  w.Real("RotateX", v.RotateX);
  w.Real("RotateZ", v.RotateZ);
  w.Int("EyeToView", v.EyeToView);
  w.Int("Alt", v.Alt);
  w.Int("AltType", v.AltType);
  w.Int("ToGround", v.ToGround);
  w.Int("Order", v.Order);
  w.Int("LineWid", v.LineWid);
  w.Int("AltFloat", v.AltFloat);
  w.Int("RelateModel", v.RelateModel);
  w.Int("LineClr", v.LineClr);
  // The flag is inverted in the text: CoordFlag 0 gives 1, and any other value gives 0, so a
  // stored 2 comes back from ReadObj3dViewJson as 1.
  w.Int("Gcj02", v.CoordFlag == 0 ? 1 : 0);
  w.DropComma();
  w.Raw("},");
  w.Break(level + 2);
}

void ReadObj3dViewJson(Obj3dView* v, const Json::Value& value) {
  if (value.type() != Json::objectValue) return;
  auto get_int = [&](const char* name) { return JsonGetInt(JsonMember(value, name)); };
  auto get_real = [&](const char* name) { return static_cast<float>(JsonGetDouble(JsonMember(value, name))); };
  // The casts keep only the low bits, so 256 in a byte field becomes 0. Every field is assigned,
  // so nothing of the earlier view survives once the value is an object.
  v->AltFloat = static_cast<uint8_t>(get_int("AltFloat"));
  v->AltType = static_cast<uint8_t>(get_int("AltType"));
  v->EyeToView = static_cast<int32_t>(get_int("EyeToView"));
  v->Alt = static_cast<int32_t>(get_int("Alt"));
  v->ToGround = static_cast<uint8_t>(get_int("ToGround"));
  v->Order = static_cast<uint8_t>(get_int("Order"));
  v->LineWid = static_cast<uint8_t>(get_int("LineWid"));
  v->RelateModel = static_cast<uint8_t>(get_int("RelateModel"));
  v->LineClr = static_cast<uint32_t>(get_int("LineClr"));
  v->CoordFlag = get_int("Gcj02") == 0 ? 1 : 0;
  v->ViewLng = get_real("ViewLng");
  v->ViewLat = get_real("ViewLat");
  v->RotateX = get_real("RotateX");
  v->RotateZ = get_real("RotateZ");
}
