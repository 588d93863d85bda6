// The bodies of the favourites requests of web clients: item lists, rights,
// deletion, reading items and uploading packages.
#include <cstring>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/json/json_values.h"
#include "objects/records/favorites.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_types.h"
#include "server/session/ds_connect.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_objects.h"
#include "server/web/requests/ws_request_forms.h"

namespace {

// Builds binary packet bodies from the JSON members of a request. A builder checks the members it
// depends on, works out the body length, asks NewRequestPacket for a packet of that length and
// stores values at fixed byte offsets. WsPacketOutcome then hands the packet over, or refuses when
// none was made. Plain id lists go through WsIdListPacket, while uploads are first collected in a
// byte vector by BuildPackage, because their size is known only once the objects are packed.
constexpr int kCompList = 10150;
constexpr size_t kItemHeadLen = kFavoriteItemRecLen;

// The header of a package item from the members of msg; the rows marked
// "list form only" come with list elements only.
FavoriteItemRec ItemHeader(const Json::Value& m, bool list_form) {
  // Value initialization zeroes the header, so the members read only for list_form stay 0 in the
  // single-item form.
  FavoriteItemRec h{};
  h.id = WsIdText(m, "ObjID");
  h.pid = WsIdText(m, "ParentID");
  h.userid = WsIntWide(m, "UserID");
  h.ObjID = WsInt(m, "LocalID");
  h.ParentID = WsInt(m, "LocalParentID");
  WsText(h.name, sizeof(h.name), m, "Name");
  h.sn = static_cast<uint32_t>(WsInt(m, "SnID"));
  h.type = WsInt(m, "Type");
  h.showlevel = WsInt(m, "ShowLevel");
  h.groupattr = static_cast<uint32_t>(WsInt(m, "GroupAttr"));
  h.allcnt = WsInt(m, "AllCnt");
  h.mtime = WsTimeText(m, "tmModify");
  h.Right = WsInt(m, "Right");
  if (list_form) {
    h.md5 = WsInt(m, "MD5");
    h.datalen = WsInt(m, "DataLen");
    h.ChildChgFlag = WsByte(m, "ChildChgFlag");
    h.LineAlpha = WsByte(m, "LineAlpha");
    h.LineClr = WsInt(m, "LineClr");
  }
  return h;
}

// Appends one list element: its header and, with an "Object", the object's
// record; false when the package would outgrow a packet, or when the object
// is not a folder and no record can hold it (stored with no data, it would
// hide every item after it when the folder is read back).
bool AppendPackageItem(const Json::Value& e, int coord_choice, std::vector<uint8_t>& package) {
  FavoriteItemRec h = ItemHeader(e, true);
  std::vector<uint8_t> record;
  if (const Json::Value* value = WsObject(e, "Object")) {
    WsJsonObject object(*value, coord_choice);
    if (object.type() != 0) {
      ObjItem item{};
      item.Object = object.get();
      item.Type = object.type();
      record = ObjItemMakeHeader(item, FreshRandom31(), h);
      // A folder's items travel as items of their own.
      if (object.type() == kObjFolder) {
        h.datalen = 0;
      } else if (record.empty()) {
        return false;
      }
    }
  }
  // The size is tested before package grows, so a refused element adds nothing to it. Elements
  // appended earlier are still there, but BuildFavoritePackage drops the whole vector on false.
  if (package.size() + kItemHeadLen + record.size() > static_cast<size_t>(kMaxMsgLen)) return false;
  // An offset is kept rather than a pointer, since resize may move the buffer. The header is
  // stored only now because the steps above can still change it, as with datalen for a folder.
  const size_t at = package.size();
  package.resize(at + kItemHeadLen);
  StoreFavoriteItemRec(h, package.data() + at);
  package.insert(package.end(), record.begin(), record.end());
  return true;
}

// The package of a "FavoriteObjData" member; false refuses the request.
bool BuildPackage(DsConnect& s, const Json::Value& m, std::vector<uint8_t>& package) {
  // The type of the member picks one of three forms: null gives a single bare header read from the
  // message itself, an array gives one item per object element, and anything else has to yield a
  // folder whose tree is packed.
  const Json::Value& data = JsonMember(m, "FavoriteObjData");
  if (data.isNull()) {
    package.resize(kItemHeadLen);
    StoreFavoriteItemRec(ItemHeader(m, false), package.data());
    return true;
  }
  if (data.type() == Json::arrayValue) {
    const uint32_t c = WsListCount(data);
    if (c == 0) return false;
    for (uint32_t i = 0; i < c; ++i) {
      const Json::Value& e = JsonElement(data, i);
      // Elements that are not objects are skipped without refusing the request. A list of nothing
      // else leaves package empty and still returns true.
      if (e.type() == Json::objectValue && !AppendPackageItem(e, s.m_nCoordChoice, package)) return false;
    }
    return true;
  }
  WsJsonObject object(data, s.m_nCoordChoice);
  FolderObj* folder = object.folder();
  if (folder == nullptr) return false;
  // The folder's items are packed under ParentID. Unlike the list form, which tests the limit
  // before each append, the tree is packed whole and measured afterwards.
  return PackObjectTree(folder->Items, WsIdText(m, "ParentID"), static_cast<uint32_t>(WsInt(m, "MinSnID")),
                        static_cast<uint32_t>(WsInt(m, "MaxSnID")), FreshRandom31(), package) &&
         package.size() <= static_cast<size_t>(kMaxMsgLen);
}

}  // namespace

// A body of n ids after fixed bytes, from the id list member name.
SkbPtr WsIdListPacket(const WsRequest& r, const char* name, int64_t fixed, size_t ids_at) {
  // Zero from WsListFit refuses the request. Otherwise the body is fixed + 8 * n bytes: with fixed
  // 40 and three ids it is 64 bytes, and the ids fill bytes 40 to 63. ids_at must not exceed
  // fixed, or the last ids would be written past the end of the body.
  const Json::Value& list = JsonMember(*r.msg, name);
  const uint32_t n = WsListFit(list, fixed, 8);
  if (n == 0) return nullptr;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(fixed + 8 * int64_t{n}));
  if (node) WsPutIds(node->Body() + ids_at, list, n);
  return node;
}

// The presence of GetCountOnly, whatever its value, selects the counting form. StartItem and
// MaxItem are then neither required nor read. Otherwise both must be integers within the int32
// range, which keeps the later narrowing casts exact.
WsOutcome BuildFavoriteListGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  if (!WsIsText(m, "ParentID")) return WsOutcome::kRefused;
  const bool count_only = !JsonMember(m, "GetCountOnly").isNull();
  int64_t start = 0, max = 0;
  if (!count_only && (!WsIntInRange(JsonMember(m, "StartItem"), INT32_MIN, INT32_MAX, &start) ||
                      !WsIntInRange(JsonMember(m, "MaxItem"), INT32_MIN, INT32_MAX, &max))) {
    return WsOutcome::kRefused;
  }
  SkbPtr node = NewRequestPacket(r, 40);
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  StoreI64(b, WsIdText(m, "ParentID"));
  if (count_only) {
    b[28] = WsFlag(m, "GetCountOnly");
  } else {
    // Two commands share this builder. Only kCompList sets the word at offset 16, and only in the
    // paging form.
    if (r.cmdid == kCompList) StoreI32(b + 16, 1);
    StoreI32(b + 20, static_cast<int32_t>(start));
    StoreI32(b + 24, static_cast<int32_t>(max));
  }
  return WsPacketOutcome(std::move(node), packet);
}

// A single id may come as a plain text instead of a list. It gives the same 8-byte body as a list
// of one, since the list form has no fixed bytes before its ids. Other JSON types are refused.
WsOutcome BuildFavoriteRightsGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& ids = JsonMember(*r.msg, "GroupIDs");
  if (ids.type() == Json::stringValue) {
    SkbPtr node = NewRequestPacket(r, 8);
    if (node) StoreI64(node->Body(), WsIdValue(ids));
    return WsPacketOutcome(std::move(node), packet);
  }
  if (ids.type() != Json::arrayValue) return WsOutcome::kRefused;
  return WsPacketOutcome(WsIdListPacket(r, "GroupIDs", 0, 0), packet);
}

WsOutcome BuildFavoriteRightsSet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  const Json::Value& rights = JsonMember(m, "RightsList");
  const int64_t id = WsIdText(m, "ObjID");
  if (!IsJsonArrayOrNull(rights) || id <= 0) return WsOutcome::kRefused;
  const uint32_t n = WsListCount(rights);
  // An empty or null list is allowed and sends the object id alone in 8 bytes. For a list with
  // entries, zero from WsListFit means refusal, so the two cases have to be told apart by n.
  if (n > 0 && WsListFit(rights, 8, 16) == 0) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(8 + 16 * int64_t{n}));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  StoreI64(b, id);
  for (uint32_t i = 0; i < n; ++i) {
    const Json::Value& e = JsonElement(rights, i);
    // Entries are 16 bytes apart, starting after the object id. Entry 1 has its user at offset 24
    // and its right at 32; the last four bytes of an entry are not written here.
    StoreI64(b + 8 + 16 * i, WsIntWide(e, "UserID"));
    StoreI32(b + 16 + 16 * i, WsInt(e, "Right"));
  }
  // ChildFlag travels in the packet's value, not in the body.
  node->SetValue(static_cast<uint32_t>(WsInt(m, "ChildFlag")));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildFavoriteDelete(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  return WsPacketOutcome(WsIdListPacket(r, "ObjDelIDs", 0, 0), packet);
}

WsOutcome BuildFavoriteItemsGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = WsIdListPacket(r, "ObjIds", 40, 40);
  if (node) {
    StoreI32(node->Body() + 8, WsInt(*r.msg, "GetChild"));
    StoreI32(node->Body() + 12, WsInt(*r.msg, "Temp"));
    // WsIdListPacket does not return the count, so it is recovered from the length: 64 bytes give
    // (64 - 40) / 8 = 3 ids. The 40 here must match the fixed size passed above.
    StoreI32(node->Body() + 16, (node->MsgLen() - 40) / 8);
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildCompFavoriteItemsGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  // A GroupID takes precedence over ObjIDs. Its 48 bytes follow the list layout with one id at
  // offset 40 and a count of 1 at 16, but ParentID is stored at 0 and the word at 8, which the
  // list form sets to 1, is not written.
  if (!JsonMember(m, "GroupID").isNull()) {
    SkbPtr node = NewRequestPacket(r, 48);
    if (node) {
      StoreI64(node->Body(), WsIdText(m, "ParentID"));
      StoreI32(node->Body() + 16, 1);
      StoreI64(node->Body() + 40, WsIdText(m, "GroupID"));
    }
    return WsPacketOutcome(std::move(node), packet);
  }
  SkbPtr node = WsIdListPacket(r, "ObjIDs", 40, 40);
  if (node) {
    StoreI32(node->Body() + 8, 1);
    StoreI32(node->Body() + 16, (node->MsgLen() - 40) / 8);
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildFavoriteRightsBatch(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  const Json::Value& batch = JsonMember(m, "BatchList");
  const Json::Value& rights = JsonMember(m, "RightsList");
  const int32_t flag = WsInt(m, "BatchFlag");
  const int64_t owner = WsIntWide(m, "OwnerID");
  if (!IsJsonArrayOrNull(batch) || !IsJsonArrayOrNull(rights) || flag <= 0 || owner <= 0) return WsOutcome::kRefused;
  const int64_t b_count = WsListCount(batch);
  // The batch ids count as part of the fixed bytes, so this one test bounds both lists together.
  // Two ids and three rights take 32 + 16 + 48 = 96 bytes. The batch may be empty, but the rights
  // may not.
  const uint32_t r_count = WsListFit(rights, 32 + 8 * b_count, 16);
  if (r_count == 0) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(32 + 8 * b_count + 16 * int64_t{r_count}));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  StoreI32(b, flag);
  StoreI64(b + 4, owner);
  StoreI32(b + 12, static_cast<int32_t>(b_count));
  StoreI32(b + 16, static_cast<int32_t>(r_count));
  WsPutIds(b + 32, batch, static_cast<uint32_t>(b_count));
  // The rights start right behind the batch ids, so their position depends on b_count: at offset
  // 48 for two ids, at 32 for none.
  uint8_t* entries = b + 32 + 8 * b_count;
  for (uint32_t i = 0; i < r_count; ++i) {
    const Json::Value& e = JsonElement(rights, i);
    StoreI64(entries + 16 * i, WsIntWide(e, "UserID"));
    StoreI32(entries + 16 * i + 8, WsInt(e, "Right"));
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildFavoritePackage(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  std::vector<uint8_t> package;
  if (!BuildPackage(s, *r.msg, package)) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(package.size()));
  // An empty package is valid and has nothing to copy; its data pointer may be null, which memcpy
  // must not be given.
  if (node && !package.empty()) memcpy(node->Body(), package.data(), package.size());
  return WsPacketOutcome(std::move(node), packet);
}
