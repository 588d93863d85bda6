// Item records (an object with its place in a tree, types 31 and 47) and
// folder-tree records (a folder with all its descendants, type 32).
#pragma once

#include <cstdint>
#include <span>

#include "objects/records/obj_types.h"

struct ObjPack;
struct FolderObj;

inline constexpr int kItemRecHeadLen = 64;
inline constexpr int kFolderTreeHeadLen = 32;
// Deepest folder nesting a record may build.
inline constexpr int kMaxFolderDepth = 64;

// Appends the item record of an item; recordType 0 means 31. 1 appended, 0 refused.
int EncodeItemRec(ObjPack& pack, const ObjItem& item, int32_t recordType = 0);
// Fills item from an item record; false (nothing kept) on any failure.
bool DecodeItemRec(ObjItem* item, std::span<const uint8_t> record);
// Appends item records (type 31) for an item and, for a folder, its
// descendants in depth-first order; depth -1 means all levels.
bool EncodeFolderTree(const ObjItem* item, ObjPack& pack, bool skipSelf, int depth);
// Appends one folder-tree record (type 32) for a folder item. 1/0.
int EncodeFolderTreeRec(ObjPack& pack, const ObjItem& item);
// Rebuilds a folder item from a folder-tree record. budget null: no limit, else
// the number of items still allowed.
bool DecodeFolderTreeRec(ObjItem* item, std::span<const uint8_t> record, int32_t* budget);
// Reads item records from pack at *pos into the folder of folderItem,
// recursing into sub-folders (at most kMaxFolderDepth deep).
bool FolderLoadItems(const ObjPack& pack, ObjItem* folderItem, int32_t total, int32_t limit,
                     int32_t* done, int32_t* pos, int32_t* counter, const int32_t* stop,
                     int32_t* budget);
// Frees the folder tree of a folder item and zeroes it; the block too when deleteSelf.
bool FreeFolderItem(ObjItem* item, bool deleteSelf);
// The first item with that SrvID, depth first from item (folders included).
ObjItem* FindFolderItem(ObjItem* item, int64_t srvId);
// Frees an item's object completely and clears Object and Type; the item block too.
bool FreeItemRec(ObjItem* item, bool deleteSelf);
// As FreeItemRec, but a folder is freed with its tree (type 47).
bool FreeObjItem(ObjItem* item, bool deleteSelf);
