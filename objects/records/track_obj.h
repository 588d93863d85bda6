// The track: a recorded or drawn line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objects/records/obj_blocks.h"
#include "objects/records/obj_point.h"

struct ObjPack;

struct TrackObj {
  int64_t OwnerCheck;
  int64_t OwnerID;
  int64_t AuxLong1;
  int32_t AuxInt1;
  char Name[100];
  std::string Comment;
  uint8_t Digits;  // decimals of the point code
  uint8_t TrackType, AuxByte1, OverlayIdx, CoordKind, ShowLevel, AuxByte2, ShowLevelMax, ShowName,
      Edit, AuxByte3;
  int32_t AltitudeColor;
  int32_t AuxInt2;
  // Opaque drawing detail: first int32 0, size 9 plus the sum of bytes 4-8.
  std::vector<uint8_t> DrawDetail;
  uint8_t CustomType1, CustomType2, CustomType3, CustomType4;
  int32_t Custom1, Custom2;
  View3dBlock View3d;
  std::vector<ObjPoint> Points;  // "Mtp" is Points.size()
  int32_t LineClr, CircleClr;
  uint16_t LineWidth;
  uint8_t CadLineShowWid, CircleWidth, LineAlpha, ShowType, LineType, SplineDegree;
  int32_t LineTypeCustom;
  float LineTypeScale;
  int32_t AuxInt3, AuxInt4;
  uint8_t AuxByte4;
  uint8_t NeedDrawDetail, Close;
  std::vector<int32_t> SegIdxs;  // segment starts, filled by the JSON reader
};

inline constexpr int kTrackObjSize = 416;

// Appends the track's record (type 8). Digits 0 becomes 8 in the object; a
// failed owner check clears OwnerID. 1 appended, 0 refused (no points).
int EncodeTrackObj(ObjPack& pack, TrackObj& track);
int DecodeTrackObj(std::span<const uint8_t> record, TrackObj** out);
void FreeTrackObj(TrackObj* track, bool deleteSelf);
// Whether bytes form a drawing-detail block of exactly their size.
bool IsDrawDetailBlock(std::span<const uint8_t> bytes);
