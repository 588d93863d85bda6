// The attachment: a data block (a picture or any file) with its name and type.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct ObjPack;

struct AttaObj {
  int64_t AttaID;
  std::vector<uint8_t> Data;  // DataLen is Data.size()
  int32_t tmCreate;
  int32_t tmModify;
  int32_t Reference;
  char Name[100];
  char ExtTypeName[10];  // file type
  char SignPath[256];
  char AuxText[256];
  uint8_t NeedSaveData, Change, Share, ExtSave, ExtError;
};

inline constexpr int kAttaObjSize = 664;

int EncodeAttaObj(ObjPack& pack, const AttaObj& atta);
int DecodeAttaObj(std::span<const uint8_t> record, AttaObj** out);
void FreeAttaObj(AttaObj* atta, bool deleteSelf);
