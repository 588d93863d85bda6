// Map objects that web clients send inside requests: read in the session's
// coordinate mode, released with everything below them, and a folder's
// children packed as the records of a shared object.
#pragma once

#include <json/json.h>

#include <cstdint>

#include "objects/json/obj_json_format.h"

struct ObjPack;
struct FolderObj;

// The writer and reader options of a session's coordinate choice.
ObjJsonOptions WsJsonOptions(int coord_choice);

// One object read with ReadObjectJson; type 0 when nothing was read.
class WsJsonObject {
 public:
  WsJsonObject(const Json::Value& value, const ObjJsonOptions& options);
  WsJsonObject(const Json::Value& value, int coord_choice) : WsJsonObject(value, WsJsonOptions(coord_choice)) {}
  ~WsJsonObject() { Release(); }
  WsJsonObject(const WsJsonObject&) = delete;
  WsJsonObject& operator=(const WsJsonObject&) = delete;

  void* get() const { return object_; }
  int type() const { return type_; }
  // The folder, or null when the object is not one.
  FolderObj* folder() const;
  // Frees the object now (a folder with its whole tree).
  void Release();

 private:
  void* object_ = nullptr;
  int type_ = 0;
};

// The record head of a shared-library object or folder (ShareLibRec), as a
// request fills it from msg: ids, name, comment and owner from members, the
// kind and length of its data and the CryptID given. The rights count and
// entries are written by WsPutShareLibRights.
inline constexpr size_t kShareLibHeadLen = 448;
void WsPutShareLibHead(uint8_t* head, const Json::Value& msg, int32_t kind, int32_t data_len, int64_t crypt_id);
// n rights entries {int64 "UserID", int64 "Right"} of list after the head.
void WsPutShareLibRights(uint8_t* head, const Json::Value& list, uint32_t n);
// Ids the shared library keeps for itself: a request naming one is refused.
bool IsReservedShareLibId(int64_t id);

// Encodes a folder's children, all levels, the folder itself left out, into
// pack; the kind of the data is (pack type << 16), or-ed with the only
// child's type when the folder has exactly one. False when encoding fails.
bool EncodeFolderChildren(const FolderObj& folder, ObjPack& pack, int32_t* kind);
