// Map-object type codes, the 64-byte object item and the codec dispatch that
// turns records into in-memory objects and frees them again.
//
// An in-memory object is one plain structure per kind (SignObj, TrackObj, ...)
// created with new; its long texts, point arrays and lists are owned
// std::string / std::vector members. Whoever receives an object from
// DecodeObj owns it and releases it with FreeObj (object, type, true) or
// DeleteObj.
#pragma once

#include <cstdint>
#include <span>

// The 32-bit type code carried beside every record and every object.
enum ObjType : int32_t {
  kObjText = 6,          // raw text
  kObjSign = 7,
  kObjTrack = 8,
  kObjEmpty = 10,        // no record
  kObjDirections = 11,   // route
  kObjWideText = 12,     // raw UTF-16 text
  kObjArea = 13,
  kObjModel = 20,        // 3D model placement
  kObjEmptyRecord = 21,  // accepted, yields nothing
  kObjBytes22 = 22,
  kObjBytes23 = 23,
  kObjAtta = 28,         // attachment
  kObjBytes29 = 29,
  kObjFolder = 30,
  kObjItemRec = 31,      // item record
  kObjFolderTree = 32,   // folder-tree record
  kObjCommentTemplate = 43,
  kObjText46 = 46,
  kObjItem = 47,
  kObjAtta49 = 49,       // attachment, freed like 28, no record
  kObjList = 100,        // list of records inside an ObjPack
};

// The element of folders and object lists. Object points to the in-memory
// object of kind Type, which the item owns.
struct ObjItem {
  void* Object;
  int32_t Type;
  int32_t Reserved1;
  int64_t SrvID;     // the server's id of the object
  int32_t ObjID;     // the client's local id
  int32_t ParentID;  // local id of the parent folder
  int32_t tmModify;  // seconds since 1970
  uint8_t Reserved2[8];
  int32_t TmpID;
  uint8_t Reserved3[16];
};
static_assert(sizeof(ObjItem) == 64);

// Size of the in-memory object of a type (0 for a type without one).
int GetObjSize(int32_t type);

// Decodes one record of the given type. Returns the object's size (the record
// length for the raw kinds), 0 on failure and -1 when the record needs a newer
// reader. With out given, the new object is stored there; for the raw kinds
// (6, 12, 22, 23, 29, 46) the object is a DmMalloc copy of the bytes with zero
// bytes after them, freed with DmFree. With out null nothing stays allocated.
// outType receives type on success.
int DecodeObj(std::span<const uint8_t> record, int32_t type, void** out,
              int32_t* outType = nullptr);

// Frees what the object owns; the object itself too when deleteSelf.
// False (nothing freed) for a null object or a type without a known object.
bool FreeObj(void* object, int32_t type, bool deleteSelf);
// FreeObj (object, type, false), then the object itself; null is ignored.
void DeleteObj(void* object, int32_t type);

// Allocates a zeroed object of a type that has one (null otherwise).
void* NewObj(int32_t type);

// The newest record formats this decoder reads.
inline constexpr int kSignFormatNewest = 105;
inline constexpr int kTrackFormatNewest = 104;
inline constexpr int kAreaFormatNewest = 105;
inline constexpr int kDirectionsFormatNewest = 103;
inline constexpr int kModelFormatNewest = 101;

// Longest comment text a record may carry.
inline constexpr int32_t kMaxCommentLen = 1048576;
