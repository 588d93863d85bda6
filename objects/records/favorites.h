// Favourites headers and packages. A favourites package is a run of 192-byte
// FavoriteItemRec headers, each followed by its object's record (datalen
// bytes; none for a folder). A package built here lists one folder level,
// then, for each sub-folder in order, that sub-folder's package.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "objects/records/obj_types.h"

// The header of one favourites item; field names are the columns of the
// server's favourites table.
struct FavoriteItemRec {
  int64_t id;        // server id of the item (0 in packages built here)
  int64_t pid;       // server id of the parent folder
  int64_t userid;    // owner (0 in packages built here)
  int32_t ObjID;     // the item's local id
  int32_t ParentID;  // local id of its parent
  char name[100];    // NUL-terminated, at most 99 bytes
  uint32_t sn;       // sort number among the siblings
  int32_t type;      // the object's ObjType
  int32_t showlevel;   // (show level << 8) | maximum show level
  uint32_t groupattr;  // folders: 1 NotHotId, 2 Relate, 4 line style present
  int32_t allcnt;
  int32_t mtime;
  int32_t md5;      // HashBuf31 of the record XOR sn; a random value for a folder
  int32_t datalen;  // length of the record after this header
  int32_t Right;    // set by the favourites store only
  uint8_t ChildChgFlag;  // set by the favourites store only
  uint8_t LineAlpha;     // with groupattr bit 4
  uint8_t LineAttr;      // second stored line attribute byte, carried only
  uint8_t Zero1;
  int32_t LineClr;  // with groupattr bit 4
  uint8_t Zero2[16];
};
static_assert(sizeof(FavoriteItemRec) == 192);

inline constexpr size_t kFavoriteItemRecLen = 192;
inline constexpr uint32_t kGroupNotHotId = 1;
inline constexpr uint32_t kGroupRelate = 2;
inline constexpr uint32_t kGroupLineStyle = 4;

// The header's little-endian bytes, and back.
void StoreFavoriteItemRec(const FavoriteItemRec& header, uint8_t* out);
FavoriteItemRec LoadFavoriteItemRec(const uint8_t* in);

// The object's name field, or null when the item has no object or its type
// has no name.
const char* ObjItemGetName(const ObjItem& item);

// Completes a header that the caller zeroed and filled with ObjID, ParentID,
// pid, type and sn. Returns the object's record (empty for a folder or an
// object without a record); the encoder may adjust the object.
std::vector<uint8_t> ObjItemMakeHeader(ObjItem& item, int32_t folderCheck, FavoriteItemRec& header);

// Appends the favourites package of items and all their descendants to
// buffer, with sort numbers spread between minSn and maxSn. False, with the
// buffer partly written, when an item other than a folder has no record.
bool PackObjectTree(std::span<ObjItem> items, int64_t parentId, uint32_t minSn, uint32_t maxSn, int32_t rnd,
                    std::vector<uint8_t>& buffer);

// Reads a favourites package into the tree under a folder item; returns the
// number of items added. Stops at a header of type 0, at a record that does
// not fit or does not decode, at a folder nested deeper than the folder-tree
// limit, or when memory is short; items added so far stay in the tree.
int32_t BuildFolderTree(std::span<const uint8_t> buffer, ObjItem& rootItem);
