// The bodies of the shared-library requests of web clients: listing,
// storing folders and objects with their rights, reading, deleting,
// searching, the parent chain and pasting.
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"
#include "objects/json/json_values.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "server/session/ds_connect.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_message_json.h"
#include "server/web/requests/ws_objects.h"
#include "server/web/requests/ws_request_forms.h"

namespace {

// HashText64 of "Pwd" when it is a text, else 0.
int64_t PwdHash(const Json::Value& m) { return WsIsText(m, "Pwd") ? HashText64(JsonGetStr(JsonMember(m, "Pwd"))) : 0; }

// The rights of a stored folder or object: the count of "Rights" (a list, 0
// allowed) when its entries fit beside fixed bytes; -1 refuses.
int64_t RightsCount(const Json::Value& m, int64_t fixed) {
  // A count of 0 returns before WsListFit is asked, so a zero from that call means only that the
  // entries do not fit. Each right takes 16 bytes, and fixed must cover everything else in the
  // body.
  const Json::Value& rights = JsonMember(m, "Rights");
  const uint32_t n = WsListCount(rights);
  return n == 0 || WsListFit(rights, fixed, 16) != 0 ? n : -1;
}

// The data of a stored object, by the first of its members that is there.
void SharedObjectData(DsConnect& s, const Json::Value& m, ObjPack& pack, int32_t* kind) {
  *kind = 0;
  const Json::Value& group = JsonMember(m, "ObjGroup");
  const Json::Value& attachments = JsonMember(m, "Attachments");
  // ObjGroup takes precedence: once it is there, Attachments is not looked at, even when the group
  // cannot be encoded.
  if (!group.isNull()) {
    WsJsonObject object(group, s.m_nCoordChoice);
    const FolderObj* folder = object.folder();
    if (folder == nullptr || !EncodeFolderChildren(*folder, pack, kind)) {
      // A failed encoding may leave pack or kind partly filled, so both are reset. The request is
      // not refused for it: the object is then stored with no data and kind 0.
      pack = ObjPack();
      *kind = 0;
    }
  } else if (attachments.type() == Json::arrayValue) {
    // An empty list still sets a kind, so an object can carry the attachment kind with no
    // attachment added.
    const uint64_t n = JsonSize(attachments);
    for (uint64_t i = 0; i < n; ++i) AddAttachmentJson(JsonElement(attachments, i), "Data", pack);
    *kind = (pack.type << 16) | kObjAtta;
  } else if (!attachments.isNull() && JsonMember(m, "CommentTemplate").type() != Json::nullValue) {
    // Comment templates have no record form: the kind says they were meant.
    *kind = (pack.type << 16) | kObjCommentTemplate;
  }
}

}  // namespace

WsOutcome BuildCloudListGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  SkbPtr node = NewRequestPacket(r, 64);
  if (node) {
    uint8_t* b = node->Body();
    // The parent id and the password hash sit at the same offsets as in BuildCloudObjectGet. Bytes
    // 8 to 15, which hold the object id there, are not written here.
    StoreI64(b, WsIdText(m, "ParentID"));
    StoreI64(b + 16, PwdHash(m));
    StoreI32(b + 28, WsInt(m, "StartItem"));
    StoreI32(b + 32, WsInt(m, "MaxItem"));
    b[36] = WsFlag(m, "GetCountOnly");
  }
  // A null node skips the writes above but is still handed on, so WsPacketOutcome settles the
  // result in both cases.
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCloudFolderSet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  const int64_t n = RightsCount(m, kShareLibHeadLen);
  // This must come before the cast to uint32_t below, where -1 would turn into 4294967295 rights.
  if (n < 0) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(kShareLibHeadLen + 16 * n));
  if (!node) return WsOutcome::kRefused;
  // A CryptID other than 0 wins over the password; Pwd is hashed only when there is none.
  const int64_t crypt = WsIdText(m, "CryptID");
  WsPutShareLibHead(node->Body(), m, 0, 0, crypt != 0 ? crypt : PwdHash(m));
  WsPutShareLibRights(node->Body(), JsonMember(m, "Rights"), static_cast<uint32_t>(n));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCloudObjectSet(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  // Reserved ids are turned away first, before any work goes into encoding the object.
  if (IsReservedShareLibId(WsIdText(m, "ObjID"))) return WsOutcome::kRefused;
  ObjPack pack;
  int32_t kind = 0;
  SharedObjectData(s, m, pack, &kind);
  // The object is encoded before the rights are counted because its length is part of the fixed
  // bytes. Widening pack.length to 64 bits keeps the sum from overflowing.
  const int64_t n = RightsCount(m, kShareLibHeadLen + int64_t{pack.length});
  if (n < 0) return WsOutcome::kRefused;
  // The body is head, rights, then data. With 2 rights and 100 bytes of data, the data starts at
  // kShareLibHeadLen + 32 and the body is kShareLibHeadLen + 132 bytes long.
  const int64_t rights_end = kShareLibHeadLen + 16 * n;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(rights_end + pack.length));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  WsPutShareLibHead(b, m, kind, pack.length, WsIdText(m, "CryptID"));
  WsPutShareLibRights(b, JsonMember(m, "Rights"), static_cast<uint32_t>(n));
  // An object without data skips the copy, since an empty buffer may have no valid pointer to give
  // memcpy.
  if (pack.length > 0) memcpy(b + rights_end, pack.buffer.data(), static_cast<size_t>(pack.length));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCloudObjectGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  SkbPtr node = NewRequestPacket(r, 64);
  if (node) {
    uint8_t* b = node->Body();
    StoreI64(b, WsIdText(m, "ParentID"));
    StoreI64(b + 8, WsIdText(m, "ObjID"));
    // A text Pwd decides the form: its hash fills bytes 16 to 23, and CryptID and MD5 are not
    // read.
    if (WsIsText(m, "Pwd")) {
      StoreI64(b + 16, PwdHash(m));
    } else {
      StoreI64(b + 16, WsIdText(m, "CryptID"));
      StoreI32(b + 24, WsInt(m, "MD5"));
    }
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCloudDelete(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = WsIdListPacket(r, "ListID", 32, 32);
  // The id list is already in the packet; only the parent id at its front remains to be filled in.
  if (node) StoreI64(node->Body(), WsIdText(*r.msg, "ParentID"));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCloudSearch(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  const char* text = JsonGetStr(JsonMember(m, "Srh"));
  // strlen stops at the first NUL, so a search text holding one is cut there.
  const size_t length = strlen(text);
  // Taking 72 from the limit, not adding it to the length, avoids wrapping and keeps the cast
  // below in range.
  if (length > static_cast<size_t>(kMaxMsgLen) - 72) return WsOutcome::kRefused;
  // The text's terminating NUL follows in the packet's spare bytes.
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(72 + length));
  if (node) {
    uint8_t* b = node->Body();
    StoreI64(b, WsIdText(m, "ParentID"));
    StoreI64(b + 16, HashText64(JsonGetStr(JsonMember(m, "Pwd"))));
    b[64] = WsFlag(m, "NoCase");
    b[65] = WsFlag(m, "SrhName");
    // The text starts behind the fixed 72 bytes: a text of 4 bytes gives a body of 76.
    memcpy(b + 72, text, length);
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCloudParentsGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = NewRequestPacket(r, 8);
  if (node) StoreI64(node->Body(), WsIdText(*r.msg, "ObjID"));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCloudPaste(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = WsIdListPacket(r, "CopyIDList", 16, 16);
  if (node) {
    StoreI64(node->Body(), WsIdText(*r.msg, "ParentID"));
    // The flag follows directly on the parent id, which fills bytes 0 to 7.
    node->Body()[8] = WsFlag(*r.msg, "Cut");
  }
  return WsPacketOutcome(std::move(node), packet);
}
