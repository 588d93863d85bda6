/*
 * Converts message attachments between packed records and JSON, in both directions. Outgoing, one
 * pack entry becomes a WsAttachment, an intermediate form that no longer depends on the decoded
 * object, and its members are printed from that. Incoming, a list of elements is walked once:
 * texts go straight into the message, objects go into the pack, and most packed objects leave a
 * numbered tag in the text. The numbering ties the text to the pack, so both must be built in the
 * same pass.
 */
#include "server/web/requests/ws_message_json.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/json_fragments.h"
#include "foundation/text/text_number.h"
#include "foundation/text/time_text.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_read.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/directions_obj.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_objects.h"

namespace {

// Decides both how AttachmentToJson builds the text and how PutAttachmentMembers prints it: raw
// JSON for these types, a quoted string for the rest. A type added here also needs a writer in
// MapObjectJson.
bool IsMapObjectType(int32_t t) {
  return t == kObjSign || t == kObjTrack || t == kObjDirections || t == kObjArea || t == kObjFolder ||
         t == kObjFolderTree;
}

// The casts are unchecked, so object must match type. For a folder tree that is the enclosing
// ObjItem, not the object inside it.
std::optional<std::string> MapObjectJson(const void* object, int32_t type, int coord_choice) {
  const ObjJsonOptions options = WsJsonOptions(coord_choice);
  switch (type) {
    case kObjDirections: return WriteDirectionsJson(*static_cast<const DirectionsObj*>(object), 2, options);
    case kObjFolderTree: return WriteObjItemsJson(static_cast<const ObjItem*>(object), options);
    default: return WriteObjectJson(object, type, options);
  }
}

std::string Base64Text(const void* data, size_t length) {
  std::string out;
  // The encoder takes an int length; an empty block or one above INT32_MAX gives an empty text.
  if (length > 0 && length <= INT32_MAX) Base64UrlEncode(data, static_cast<int>(length), out);
  return out;
}

std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// Gives nullopt when the entry cannot be read, has no JSON form here or fails to convert; the
// caller cannot tell these apart.
std::optional<WsAttachment> AttachmentToJson(const ObjPack& pack, int index, int coord_choice) {
  void* object = nullptr;
  int32_t t = 0;
  if (pack.GetObj(&object, &t, index) <= 0 || object == nullptr) return std::nullopt;
  const void* inner = object;
  int32_t u = t;
  // An item record wraps another object. inner and u describe the content, while object and t keep
  // the outer record, which the final DeleteObj needs.
  if (t == kObjItemRec) {
    const auto* item = static_cast<const ObjItem*>(object);
    inner = item->Object;
    u = item->Type;
  }
  std::optional<WsAttachment> result;
  if (inner != nullptr && IsMapObjectType(u)) {
    // A folder-tree record is written as its item list.
    const void* written = u == kObjFolderTree ? object : inner;
    if (auto json = MapObjectJson(written, u, coord_choice)) result = WsAttachment{u, std::move(*json), {}};
  } else if (t == kObjText) {
    std::span<const uint8_t> record;
    int32_t type = 0;
    // Text is taken from the raw record and ends at its first NUL or at the record's end, so it
    // needs no terminator.
    if (pack.GetRecord(index, &record, &type)) {
      const auto* chars = reinterpret_cast<const char*>(record.data());
      result = WsAttachment{t, std::string(chars, strnlen(chars, record.size())), {}};
    }
  } else if (inner != nullptr && u == kObjAtta) {
    const auto* atta = static_cast<const AttaObj*>(inner);
    // Copies the attributes, because the decoded object is deleted before the result is returned.
    WsAttachment a{kObjAtta, Base64Text(atta->Data.data(), atta->Data.size()), *atta};
    // The bytes are already in the Base64 text; dropping this second copy leaves only the
    // attributes.
    a.atta->Data.clear();
    result = std::move(a);
  } else if (t == kObjBytes22) {
    std::span<const uint8_t> record;
    int32_t type = 0;
    if (pack.GetRecord(index, &record, &type)) result = WsAttachment{t, Base64Text(record.data(), record.size()), {}};
  }
  // Every path after a successful GetObj has to come through here; an early return above would
  // leak the object. The result holds its own copies by now.
  DeleteObj(object, t);
  return result;
}

void PutAttachmentMembers(std::string& out, const WsAttachment& a, const char* data_member) {
  if (IsMapObjectType(a.type)) {
    // The text is already JSON, and quoting it would turn the object into a string. As on the
    // other path, a comma ends the output, so another member has to follow.
    JsonPutRaw(out, data_member, a.text.c_str(), ",");
    return;
  }
  if (a.type == kObjAtta && a.atta) {
    const AttaObj& at = *a.atta;
    // Written as text because a 64-bit id can exceed what a JavaScript number holds exactly.
    JsonPutInt64Text(out, "AttaID", at.AttaID, ",");
    JsonPutInt(out, "Reference", at.Reference, ",");
    JsonPutInt(out, "NeedSaveData", at.NeedSaveData, ",");
    JsonPutInt(out, "Change", at.Change, ",");
    JsonPutInt(out, "Share", at.Share, ",");
    JsonPutInt(out, "ExtSave", at.ExtSave, ",");
    JsonPutInt(out, "ExtError", at.ExtError, ",");
    JsonPutTime(out, "tmCreate", static_cast<uint32_t>(at.tmCreate), ",");
    JsonPutTime(out, "tmModify", static_cast<uint32_t>(at.tmModify), ",");
    JsonPutString(out, "ExtTypeName", FieldText(at.ExtTypeName, sizeof(at.ExtTypeName)).c_str(), ",");
    JsonPutString(out, "Name", FieldText(at.Name, sizeof(at.Name)).c_str(), ",");
    JsonPutString(out, "SignPath", FieldText(at.SignPath, sizeof(at.SignPath)).c_str(), ",");
  }
  JsonPutString(out, data_member, a.text.c_str(), ",");
}

std::string MsgTagName(const char* name) {
  std::string clean;
  for (const char* p = name; *p != '\0'; ++p) {
    // The name ends up between single quotes inside a tag, where either character could end the
    // attribute or the tag early: a'b>c becomes abc.
    if (*p != '\'' && *p != '>') clean += *p;
  }
  clean.resize(WsUtf8Prefix(clean, 255));
  return clean;
}

namespace {

// One tag of the message markup; extra holds the attributes between the
// index and the name (" m='3'", " w='1' h='2'" or nothing).
void AppendTag(std::string& out, int type, int index, const char* extra, const std::string& name) {
  // The name is appended separately because its 255 bytes would not fit. The rest does: 38
  // characters with the widest type and index, plus 32 for the widest width and height, make 70 of
  // 96.
  char head[96];
  snprintf(head, sizeof(head), "<o t='%d' i='%d'%s s='", type, index, extra);
  out.append(head).append(name).append("' />");
}

bool AddMapObject(const Json::Value& data, int type, ObjPack& pack, const ObjJsonOptions& options) {
  if (type == kObjFolderTree) {
    ObjItem* item = nullptr;
    if (!ReadObjItemJson(data, &item, options)) return false;
    const bool added = EncodeFolderTreeRec(pack, *item) == 1;
    // The item was allocated by the reader and is freed whether or not it was packed, so the
    // outcome is saved first.
    FreeObjItem(item, true);
    return added;
  }
  const WsJsonObject object(data, options);
  return object.type() != 0 && pack.AddObj(object.get(), object.type()) == 1;
}

}  // namespace

bool AddAttachmentJson(const Json::Value& e, const char* data_member, ObjPack& pack) {
  AttaObj atta{};
  atta.AttaID = WsIdText(e, "AttaID");
  atta.Reference = WsInt(e, "Reference");
  atta.NeedSaveData = WsByte(e, "NeedSaveData");
  atta.Change = WsByte(e, "Change");
  atta.Share = WsByte(e, "Share");
  atta.ExtSave = WsByte(e, "ExtSave");
  atta.ExtError = WsByte(e, "ExtError");
  atta.tmCreate = WsTimeText(e, "tmCreate");
  atta.tmModify = WsTimeText(e, "tmModify");
  WsText(atta.ExtTypeName, sizeof(atta.ExtTypeName), e, "ExtTypeName");
  WsText(atta.Name, sizeof(atta.Name), e, "Name");
  WsText(atta.SignPath, sizeof(atta.SignPath), e, "SignPath");
  Base64DecodeLoose(JsonGetStr(JsonMember(e, data_member)), atta.Data);
  return EncodeAttaObj(pack, atta) == 1;
}

void TxtMsgJsonToText(std::string& out, const Json::Value& list, ObjPack& pack, int coord_choice) {
  if (list.type() != Json::arrayValue) return;
  const ObjJsonOptions options = WsJsonOptions(coord_choice);
  // Advances only when an object enters the pack: if the second of three signs fails, the others
  // get 1 and 2. The pack must be empty on entry for these numbers to match its places.
  int index = 1;
  const uint64_t n = JsonSize(list);
  for (uint64_t k = 0; k < n; ++k) {
    const Json::Value& e = JsonElement(list, k);
    const int type = static_cast<int>(JsonGetInt(JsonMember(e, "Type")));
    const std::string name = MsgTagName(JsonGetStr(JsonMember(e, "Name")));
    const Json::Value& data = JsonMember(e, "ExtData");
    switch (type) {
      // Plain text goes in unchanged and takes no index, as nothing is packed for it.
      case kObjText: out += JsonGetStr(JsonMember(e, "Text")); break;
      case kObjSign:
      case kObjTrack:
      case kObjDirections:
      case kObjArea:
      case kObjFolder:
      case kObjFolderTree:
        if (AddMapObject(data, type, pack, options)) {
          char icon[32];
          snprintf(icon, sizeof(icon), " m='%d'", WsInt(e, "Icon"));
          AppendTag(out, type, index++, icon, name);
        }
        break;
      case kObjBytes22:
      case kObjBytes23:
      case kObjBytes29: {
        std::vector<uint8_t> bytes;
        Base64DecodeLoose(JsonGetStr(data), bytes);
        // This break leaves the switch, so a refused record gets neither a tag nor an index.
        if (pack.Add(type, bytes) != 1) break;
        char size[64] = "";
        if (type == kObjBytes22) snprintf(size, sizeof(size), " w='%d' h='%d'", WsInt(e, "Width"), WsInt(e, "Height"));
        AppendTag(out, type, index++, size, name);
        break;
      }
      case kObjAtta:
        // Carried with the message; clients refer to it by its place only.
        if (AddAttachmentJson(e, "ExtData", pack)) ++index;
        break;
      default: break;
    }
  }
}
