// The folder: its own settings and the items it holds. A folder record
// carries the head only; whole trees travel as item records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "objects/records/obj_types.h"

struct ObjPack;

struct FolderObj {
  std::vector<ObjItem> Items;  // Child is Items.size()
  int32_t ChildMark;           // children the folder declares
  uint8_t LoadOk;              // whether Items are present
  int32_t CreateTime;
  char Name[100];
  uint8_t SaveMerge, Group, AutoLoad, ShowLevel, AuxByte1, ShowLevelMax, AuxByte2, Share, ReadOnly,
      NotHotId, Relate, AuxByte3;
  uint8_t Carried[16];
  int32_t Bind, BindCheck;
  char LinkUrl[256];
  int32_t AuxInt1;
  uint8_t Link, LinkAutoCheck;
  int32_t LineClr;
  uint8_t LineType, LineWid, LineAlpha, AuxByte4;
  int32_t ChildiOverlay;

  int32_t Child() const { return static_cast<int32_t>(Items.size()); }
  // Makes room for at least max(n, 1) more items.
  bool Reserve(int32_t n);
};

inline constexpr int kFolderObjSize = 496;

// A new folder: zeroed, AutoLoad 1, LoadOk 1, CreateTime now.
FolderObj* NewFolder();
// Appends the folder head (type 30); refused when ChildMark < Child.
int EncodeFolderObj(ObjPack& pack, const FolderObj* folder);
int DecodeFolderObj(std::span<const uint8_t> record, FolderObj** out);
// Frees the item array only (the children are the caller's), zeroes the folder.
void FreeFolderObj(FolderObj* folder, bool deleteSelf);
// Frees the folder with every object below it.
void FreeFolderTree(FolderObj* folder);
