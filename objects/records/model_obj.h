// The 3D model placement: an area footprint plus position, scale and rotation.
#pragma once

#include <cstdint>
#include <span>

#include "objects/records/area_obj.h"

struct ObjPack;
struct ModelFile;  // an open model file of the model service

struct ModelObj {
  int64_t AuxLong1;
  char ModelName[200];  // the model file's name in the model folder
  int32_t AuxInt1;
  // The footprint: its Points are the 4 corners of the ground box; its Name,
  // Comment, EditMode, style bytes and view are the model's own.
  AreaObj Footprint;
  float MinDistShow, MaxDistShow, AuxFloat1, Scale, MiterScale, ScaleX, ScaleY, ScaleZ, RotateX,
      RotateY, RotateZ;
  float Box[6];
  double Lng, Lat, Alt;
  int32_t TotalVector;
  uint8_t CoordKind, AltType, AltFlag, Show, AuxByte1, AuxByte2, NoClickEvent, NeedSaveFlag,
      DnLatlng, KeepInMemory, AuxByte3, AuxByte4, AuxByte5;
  ModelFile* File;  // owned, never in a record
};

inline constexpr int kModelObjSize = 1808;

// Closes a model file held by a model object; set by the model service.
using ModelFileFreeFn = void (*)(ModelFile* file);
void SetModelFileFree(ModelFileFreeFn fn);

// Appends the model's record (type 20); refused unless the footprint has 4 corners.
int EncodeModelObj(ObjPack& pack, ModelObj& model);
int DecodeModelObj(std::span<const uint8_t> record, ModelObj** out);
void FreeModelObj(ModelObj* model, bool deleteSelf);
