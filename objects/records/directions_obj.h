// The directions object: a searched route made of units (legs).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objects/records/obj_blocks.h"
#include "objects/records/obj_point.h"

struct ObjPack;

struct DirectionsUnit {
  std::vector<RoutePoint> Points;  // "Mp" is Points.size()
  char Title[128];
  char SubTitle[10][128];
  int32_t SubCount;  // subtitles used, at most 10
  int16_t Type;
};

struct DirectionsObj {
  int64_t AuxLong1;
  std::vector<DirectionsUnit> Units;  // UnitCount is Units.size()
  int32_t AuxInt1;
  char Title[128];
  int32_t AuxInt2;
  char DirStart[64];
  char DirEnd[64];
  RoutePoint PointStart, PointEnd;
  RoutePoint PointVia[8];
  int32_t DirMode;
  uint8_t Edit, LineWidth, LineAlpha;
  int32_t LineClr;
  char Name[100];
  std::string Comment;
  uint8_t AuxByte1, AuxByte2, OverlayIdx, CoordKind, ShowLevel, AuxByte3, ShowLevelMax;
  View3dBlock View3d;
};

inline constexpr int kDirectionsObjSize = 952;
inline constexpr int kDirectionsUnitSize = 1432;
inline constexpr int kMaxUnitSubTitles = 10;

// Appends the route's record (type 11). Refused (0) without units or with a
// unit without points.
int EncodeDirectionsObj(ObjPack& pack, DirectionsObj& route);
int DecodeDirectionsObj(std::span<const uint8_t> record, DirectionsObj** out);
// Reads one unit record into a cleared unit.
bool DecodeDirectionsUnit(std::span<const uint8_t> buf, DirectionsUnit* unit);
void FreeDirectionsObj(DirectionsObj* route, bool deleteSelf);
// Frees only the route's units.
void FreeDirectionsUnits(DirectionsObj* route);
