// The 3D view of an object as the JSON form shows it. Records keep it as 36
// bytes inside View3dBlock; LoadObj3dView and StoreObj3dView move it between
// those bytes and this structure.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "objects/records/obj_blocks.h"

struct Obj3dView {
  int32_t EyeToView;
  int32_t Alt;
  float ViewLat;
  float ViewLng;
  float RotateX;
  float RotateZ;
  uint8_t AltType;
  uint8_t ToGround;
  uint8_t CoordFlag;  // 0: the view position is GCJ-02
  uint8_t Order;
  uint8_t LineWid;
  uint8_t AltFloat;
  uint8_t RelateModel;
  uint32_t LineClr;
};

// The record's 35 bytes of fields are laid out with natural alignment, so the
// 32-bit LineClr sits at 32 and byte 31 is padding (36 bytes in all).
inline constexpr size_t kObj3dViewLineClrAt = 32;
inline constexpr size_t kObj3dViewPadding = 1;

Obj3dView LoadObj3dView(const View3dBlock& block);
// Writes the view's fields; the padding byte 31 is carried as it was.
void StoreObj3dView(const Obj3dView& view, View3dBlock* block);

// Appends the "Obj3dView" member at view level level and the break of level
// + 2 that the next member follows.
void WriteObj3dViewJson(const Obj3dView& view, std::string& text, int level);
// Fills view from the value of an "Obj3dView" member; nothing unless it is an object.
void ReadObj3dViewJson(Obj3dView* view, const Json::Value& value);
