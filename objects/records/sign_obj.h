// The sign: a placemark with a picture, text style and optional extension data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objects/records/obj_blocks.h"

struct ObjPack;

struct SignObj {
  int64_t OwnerCheck;
  int64_t OwnerID;
  int32_t Time;  // creation time, seconds since 1970
  float AuxFloat1;
  double Lat;
  double Lng;
  int32_t Altitude;  // packed as in a point
  char Name[100];
  std::string Comment;
  uint8_t AuxByte1, EditMode, OverlayIdx, CoordKind, TxtShowSta, TxtShowStaSet, AlignFlag,
      SignPicNum, PicScale;
  int32_t SignPic;  // picture number
  int32_t SignClr;
  uint8_t SignPicNumOffx, SignPicNumOffy, SignPicNumClr, SignPicNumSize, TxtType, ShowLevel,
      AuxByte2, ShowLevelMax, TimeUncertain, AuxByte3;
  char FontName[100];
  uint8_t ShowComment, CommentAlign, FontZoomWithMap, FontWithBox, FontAlpha, FontEffect,
      FontBkStyle, FontBindLevel, FontMinLevel, FontMaxLevel;
  int32_t FontSize, FontClr, FontBkClr;
  float FontRotateAngle;
  int32_t AuxInt1;
  // Extension data.
  int64_t ExtID;
  std::vector<int64_t> ExtIDs;  // at most kMaxSignExtIds
  uint8_t ExtEditable;
  int32_t ExtDataLen;
  char ExtTypeName[10];
  uint8_t ExtMapShow, ExtMapThumb, ExtMapZoom, ExtMapBindLevel, ExtMapMinLevel, ExtMapMaxLevel,
      ExtMapAlpha, AuxByte4;
  int16_t AuxShort1, AuxShort2;
  uint8_t AuxByte5;
  float MapRotateAngle;
  uint8_t NoHotMapEvent;
  int32_t ExtMapWidth, ExtMapHeight;
  float XScale, YScale;
  SignEvent Event;
  float AuxFloat2;
  int16_t AuxShort3, AuxShort4;
  View3dBlock View3d;
};

inline constexpr int kSignObjSize = 832;
inline constexpr int kMaxSignExtIds = 99;

// Appends the sign's record (type 7). A failed owner check clears OwnerID and
// TimeUncertain first. 1 appended, 0 refused.
int EncodeSignObj(ObjPack& pack, SignObj& sign);
// Decodes a sign record (DecodeObj rules): kSignObjSize, 0 or -1.
int DecodeSignObj(std::span<const uint8_t> record, SignObj** out);
void FreeSignObj(SignObj* sign, bool deleteSelf);
