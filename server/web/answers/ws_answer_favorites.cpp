// The favourites answers for web clients: item lists, rights, deletions,
// packages read back as folders or items, and the ids of stored packages.
#include <algorithm>
#include <optional>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/codec/json_fragments.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/favorites.h"
#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_types.h"
#include "server/session/ds_connect.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/answers/ws_body.h"
#include "server/web/requests/ws_objects.h"

namespace {

// Each writer appends bare JSON members to *text, with no braces around them, and returns true
// even when the body holds nothing to show. Lists of equal entries go through WsPutList with a
// count from WsRecordCount. Rights blocks and packaged items vary in length, so those writers walk
// the body with an offset that is checked against the bytes left before each read. Object data is
// decoded into a temporary object, turned into JSON and freed before the writer goes on.
constexpr size_t kPackageHeadLen = 40;
constexpr size_t kCompactEntryLen = 16;
constexpr size_t kRightsBlockHead = 16;
constexpr size_t kRightEntryLen = 16;

// The header members of an item; "DataLen" only where the form has it.
void PutItemHeader(std::string& out, const FavoriteItemRec& h, bool with_datalen) {
  // Two pairs of ids go out: id and pid as 64-bit values in text form, since a JavaScript number
  // is exact only up to 2^53, and the record's own ObjID and ParentID as LocalID and
  // LocalParentID.
  JsonPutInt64Text(out, "ObjID", h.id, ",");
  JsonPutInt64Text(out, "ParentID", h.pid, ",");
  JsonPutInt(out, "UserID", h.userid, ",");
  // The cast shows a negative local id as its unsigned 32-bit value, so -1 goes out as 4294967295.
  JsonPutInt(out, "LocalID", static_cast<uint32_t>(h.ObjID), ",");
  JsonPutInt(out, "LocalParentID", static_cast<uint32_t>(h.ParentID), ",");
  WsPutText(out, "Name", reinterpret_cast<const uint8_t*>(h.name), sizeof(h.name));
  JsonPutInt(out, "SnID", h.sn, ",");
  JsonPutInt(out, "Type", h.type, ",");
  JsonPutInt(out, "ShowLevel", h.showlevel, ",");
  JsonPutInt(out, "GroupAttr", h.groupattr, ",");
  JsonPutTime(out, "tmModify", static_cast<uint32_t>(h.mtime), ",");
  if (with_datalen) JsonPutInt(out, "DataLen", h.datalen, ",");
  JsonPutInt(out, "Right", h.Right, ",");
  // No comma follows the last member, so a caller that adds "ObjData" must write the comma first.
  JsonPutInt(out, "ChildChgFlag", h.ChildChgFlag, "");
}

// The JSON of an item's object record, when its type has a form.
std::optional<std::string> RecordJson(std::span<const uint8_t> record, int32_t type, int coord_choice) {
  void* object = nullptr;
  int32_t decoded = 0;
  // Both a positive result and an object are required; otherwise the caller gets no JSON and shows
  // the item without its data.
  if (DecodeObj(record, type, &object, &decoded) <= 0 || object == nullptr) return std::nullopt;
  std::optional<std::string> json = WriteObjectJson(object, decoded, WsJsonOptions(coord_choice));
  // The pointer is untyped, so the decoded type must go with it, and the JSON has to be built
  // before the object is deleted.
  DeleteObj(object, decoded);
  return json;
}

}  // namespace

bool WriteResultOne(DsConnect&, std::span<const uint8_t>, int32_t*, std::string* text) {
  JsonPutInt(*text, "Result", 1, "");
  return true;
}

bool WriteFavoriteList(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  // A body shorter than one record adds no "DsFavorite" member at all, not an empty array.
  if (body.size() < kFavoriteItemRecLen) return true;
  WsPutList(*text, "DsFavorite", body.data(), WsRecordCount(body, *ret, kFavoriteItemRecLen), kFavoriteItemRecLen,
            [](std::string& out, const uint8_t* rec) { PutItemHeader(out, LoadFavoriteItemRec(rec), true); });
  return true;
}

bool WriteFavoriteDigests(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  if (body.empty()) return true;
  WsPutList(*text, "DsFavorite", body.data(), WsRecordCount(body, *ret, kCompactEntryLen), kCompactEntryLen,
            [](std::string& out, const uint8_t* e) {
              JsonPutInt64Text(out, "ObjID", LoadI64(e), ",");
              JsonPutInt(out, "Md5", LoadU32(e + 8), ",");
              // The list keeps parent and owner folded into one word; clients
              // read its two halves under these names.
              JsonPutInt(out, "ParentID", LoadU16(e + 12), ",");
              JsonPutInt(out, "UserID", LoadU16(e + 14), "");
            });
  return true;
}

// Each block is a 16-byte head, with the id at 0 and the byte length of its entries at 8, followed
// by the entries. A length of 32 gives 32 / 16 = 2 rights and puts the next block 48 bytes on.
bool WriteFavoriteRights(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  std::string& out = *text;
  out += "\"DsFavoriteRight\":[";
  bool first = true;
  for (size_t at = 0; body.size() - at >= kRightsBlockHead;) {
    const uint8_t* block = body.data() + at;
    // A negative length counts as none, so the walk always moves forward.
    const size_t declared = static_cast<size_t>(std::max<int32_t>(LoadI32(block + 8), 0));
    // A block cut off by the body's end still shows its whole entries: declared 48 with 20 bytes
    // left gives 20 / 16 = 1 right.
    const size_t held = std::min(declared, body.size() - at - kRightsBlockHead);
    // A block without entries is stepped over and leaves no object in the list.
    if (declared > 0) {
      out += first ? "{" : ",{";
      first = false;
      JsonPutInt64Text(out, "ObjID", LoadI64(block), ",");
      WsPutList(out, "RightList", block + kRightsBlockHead, held / kRightEntryLen, kRightEntryLen,
                [](std::string& o, const uint8_t* e) {
                  JsonPutInt(o, "UserID", LoadI64(e), ",");
                  JsonPutInt(o, "Right", LoadI32(e + 8), "");
                });
      out += "}";
    }
    // Leaving here keeps at within the body; the unsigned subtraction in the loop condition would
    // wrap if at passed the end.
    if (held < declared) break;
    at += kRightsBlockHead + declared;
  }
  out += "]";
  return true;
}

bool WriteFavoriteIds(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  WsPutIdTexts(*text, "ObjIDs", body);
  return true;
}

// The package head is skipped and the rest is built into a tree under a new folder. "Result" is 1
// with "ObjData" before it, or 0 alone when the body is shorter than the head or no JSON results.
bool WriteFavoriteFolder(DsConnect& s, std::span<const uint8_t> body, int32_t*, std::string* text) {
  std::optional<std::string> json;
  if (body.size() >= kPackageHeadLen) {
    ObjItem root{};
    root.Object = NewFolder();
    root.Type = kObjFolder;
    if (root.Object != nullptr) {
      BuildFolderTree(body.subspan(kPackageHeadLen), root);
      json = WriteFolderJson(*static_cast<FolderObj*>(root.Object), 0, WsJsonOptions(s.m_nCoordChoice));
      // The tree is released only after WriteFolderJson has produced its own string.
      FreeObjItem(&root, false);
    }
  }
  if (json) JsonPutRaw(*text, "ObjData", json->c_str(), ",");
  JsonPutInt(*text, "Result", json ? 1 : 0, "");
  return true;
}

bool WriteFavoriteItems(DsConnect& s, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  if (*ret < 1) return true;
  std::string& out = *text;
  out += "\"DsFavorite\":[";
  size_t at = kPackageHeadLen;
  // The test at <= body.size() must come before the subtraction: with a 30-byte body, 30 - 40
  // would wrap to a huge unsigned value and pass as room for a record.
  for (int32_t i = 0; i < *ret && at <= body.size() && body.size() - at >= kFavoriteItemRecLen; ++i) {
    const FavoriteItemRec h = LoadFavoriteItemRec(body.data() + at);
    const size_t data_at = at + kFavoriteItemRecLen;
    // An item whose record runs past the body ends the list.
    if (h.datalen < 0 || static_cast<size_t>(h.datalen) > body.size() - data_at) break;
    // The index can decide the comma because a pass either writes an item or ends the loop; a pass
    // that skipped an item would need a flag instead.
    out += i > 0 ? ",{" : "{";
    PutItemHeader(out, h, false);
    if (h.datalen != 0) {
      // An item whose data cannot be turned into JSON keeps its header members and just lacks
      // "ObjData".
      if (auto json = RecordJson(body.subspan(data_at, static_cast<size_t>(h.datalen)), h.type, s.m_nCoordChoice)) {
        out += ",";
        JsonPutRaw(out, "ObjData", json->c_str(), "");
      }
    }
    out += "}";
    at = data_at + static_cast<size_t>(h.datalen);
  }
  out += "]";
  return true;
}
