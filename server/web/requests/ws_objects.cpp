/*
 * Turns objects in a client's JSON into owned map objects and fills shared-library records at
 * fixed byte offsets. A WsJsonObject holds what the reader made until it is released; a folder
 * from it can go to EncodeFolderChildren, whose kind fits the argument of WsPutShareLibHead. The
 * head and the rights go into one buffer that the caller supplies.
 */
#include "server/web/requests/ws_objects.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_read.h"
#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "server/web/requests/ws_members.h"

ObjJsonOptions WsJsonOptions(int coord_choice) {
  ObjJsonOptions options;
  // Any choice but BD-09 becomes 1, so an unknown value never reaches the reader.
  options.coord_switch = coord_choice == kCoordSwitchBd09 ? kCoordSwitchBd09 : 1;
  return options;
}

WsJsonObject::WsJsonObject(const Json::Value& value, const ObjJsonOptions& options) {
  type_ = ReadObjectJson(value, &object_, options);
  if (type_ == 0) object_ = nullptr;
}

FolderObj* WsJsonObject::folder() const {
  return type_ == kObjFolder ? static_cast<FolderObj*>(object_) : nullptr;
}

void WsJsonObject::Release() {
  if (object_ == nullptr) return;
  // A folder's record owns only its item array: its children go with the tree.
  if (type_ == kObjFolder) {
    FreeFolderTree(static_cast<FolderObj*>(object_));
  } else {
    DeleteObj(object_, type_);
  }
  // Cleared so that the destructor's own Release, after an early one, frees nothing twice.
  object_ = nullptr;
}

bool EncodeFolderChildren(const FolderObj& folder, ObjPack& pack, int32_t* kind) {
  ObjItem item{};
  item.Object = const_cast<FolderObj*>(&folder);
  item.Type = kObjFolder;
  if (!EncodeFolderTree(&item, pack, true, -1)) return false;
  *kind = pack.type << 16;
  // The shift left the low 16 bits zero for this: pack type 3 with one child of type 7 gives
  // 196608 | 7 = 196615.
  if (folder.Child() == 1) *kind |= folder.Items[0].Type;
  return true;
}

void WsPutShareLibHead(uint8_t* head, const Json::Value& msg, int32_t kind, int32_t data_len, int64_t crypt_id) {
  StoreI64(head, WsIdText(msg, "ObjID"));
  WsText(reinterpret_cast<char*>(head + 8), 100, msg, "Name");
  StoreI64(head + 108, WsIdText(msg, "ParentID"));
  StoreI32(head + 116, kind);
  StoreI64(head + 120, crypt_id);
  WsText(reinterpret_cast<char*>(head + 128), 255, msg, "Comment");
  StoreI64(head + 388, WsIntWide(msg, "OwnerID"));
  StoreI32(head + 400, data_len);
}

void WsPutShareLibRights(uint8_t* head, const Json::Value& list, uint32_t n) {
  StoreI32(head + 404, static_cast<int32_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    const Json::Value& e = JsonElement(list, i);
    // The buffer needs 448 + 16 * n bytes: entry 2 has its UserID at 480 and its Right at 488.
    StoreI64(head + kShareLibHeadLen + 16 * i, WsIntWide(e, "UserID"));
    StoreI64(head + kShareLibHeadLen + 16 * i + 8, WsIntWide(e, "Right"));
  }
}

bool IsReservedShareLibId(int64_t id) { return id == 1000000001 || id == 1000000002; }
