// The area: a polygon or sector.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objects/records/obj_blocks.h"
#include "objects/records/obj_point.h"

struct ObjPack;

struct AreaObj {
  std::vector<ObjPoint> Points;  // "Mtp" is Points.size()
  int32_t AuxInt1;
  char Name[100];
  uint8_t ShowFlag, Digits, OverlayIdx, CoordKind, AuxByte1, bLlProtect;
  std::string Comment;
  int64_t AuxLong1;
  double StartAngle, EndAngle;  // degrees, 0 = unset
  int32_t AuxInt2;
  uint8_t LineWidth, CadLineShowWid, LineAlpha, AuxByte2, AreaAlpha, EditMode, ShowLevel, AuxByte3,
      ShowLevelMax, FillType, FillSubType, AuxByte4;
  int16_t OuterRgnIdx;
  int32_t LineClr, AreaClr, FillPattern, FillChgClr;
  float FillRotate, FillScale;
  int32_t AuxInt3;
  float FillOffsetX, FillOffsetY;
  int32_t AuxInt4;
  SignEvent Event;
  View3dBlock View3d;
};

inline constexpr int kAreaObjSize = 456;

// Appends the area's record (type 13). Digits below 8 are raised to 8 in the
// object. 1 appended, 0 refused (no points).
int EncodeAreaObj(ObjPack& pack, AreaObj& area);
int DecodeAreaObj(std::span<const uint8_t> record, AreaObj** out);
void FreeAreaObj(AreaObj* area, bool deleteSelf);
