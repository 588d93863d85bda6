// The message answers for web clients: a delivered message (10020) and the
// extension lists of a message (10031, 10034).
#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/codec/bytes.h"
#include "foundation/codec/json_fragments.h"
#include "foundation/text/text_scan.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_transfer.h"
#include "objects/records/obj_types.h"
#include "server/session/ds_connect.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/requests/ws_message_json.h"

namespace {

// Unpacks a message body into an ObjPack and writes its fields, text and attachments as JSON
// members. PackPtr owns the pack and, through PackFree, gives it to DeleteObjPack on every way out
// of a writer. WriteSrvMsgAnswer cuts the text into items, where a tag's index picks the
// attachment to show; the other two writers list the attachments in order through PutExtDatas. A
// pack that cannot be unpacked fails the answer, except in WriteFndExtMsgAnswer, which sends an
// empty list with the ids.
struct PackFree {
  void operator()(ObjPack* pack) const { DeleteObjPack(pack); }
};
using PackPtr = std::unique_ptr<ObjPack, PackFree>;

constexpr size_t kMsgZipOffset = 41;
constexpr size_t kRecTypeOffset = 26;

void PutTextItem(std::string& out, std::string_view text, bool first) {
  if (!first) out += ',';
  out += "{";
  JsonPutInt(out, "Type", kObjText, ",");
  // The copy supplies the terminating null that a string_view lacks, and the "}" in the
  // separator's place closes the item.
  JsonPutString(out, "Text", std::string(text).c_str(), "}");
}

// One object item of "TxtMsg" for the tag whose attributes are in item.
void PutObjectItem(std::string& out, const ObjPack& pack, const TxtMsgItem& item, int coord_choice, bool first) {
  if (!first) out += ',';
  out += "{";
  JsonPutInt(out, "Type", item.t, ",");
  JsonPutInt(out, "Index", item.i, ",");
  if (pack.ExtType == kObjSign) {
    JsonPutInt(out, "Icon", item.m, ",");
  } else if (pack.ExtType == kObjBytes22) {
    JsonPutInt(out, "Width", item.w, ",");
    JsonPutInt(out, "Height", item.h, ",");
  }
  // Without the extension data the item shows only what the tag itself says.
  if (pack.ExtDataOK != 0) {
    if (auto a = AttachmentToJson(pack, item.i, coord_choice)) {
      JsonPutInt(out, "ExtType", a->type, ",");
      PutAttachmentMembers(out, *a);
      // The test on the pack's type keeps "Icon" from being written twice, since a sign pack has
      // already put it above.
      if (pack.ExtType != kObjSign && a->type == kObjSign) JsonPutInt(out, "Icon", item.m, ",");
    }
  }
  JsonPutString(out, "Name", item.s, "}");
}

// The items of a message text: text between tags, and one item per tag.
void PutTxtMsgItems(std::string& out, const ObjPack& pack, std::string_view rest, int coord_choice) {
  bool first = true;
  for (;;) {
    const size_t open = rest.find("<o");
    const size_t close = rest.find("/>");
    // A "/>" ahead of the first "<o" also ends the search for tags, so everything left goes out as
    // plain text.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
      // The test on first gives an empty message one text item with an empty "Text".
      if (!rest.empty() || first) PutTextItem(out, rest, first);
      return;
    }
    if (open > 0) {
      PutTextItem(out, rest.substr(0, open), first);
      first = false;
    }
    // The attributes end at the tag's end: the parser sees only this tag.
    const std::string attrs(rest.substr(open + 2, close - open - 2));
    TxtMsgItem item;
    // A tag that does not parse is dropped, and first stays as it was so that the next item gets
    // the right comma.
    if (ParseMsgItemAttrs(attrs.c_str(), &item)) {
      PutObjectItem(out, pack, item, coord_choice, first);
      first = false;
    }
    rest.remove_prefix(close + 2);
    if (rest.empty()) return;
  }
}

// "ExtDatas": one object per record of the pack that has a JSON or text form.
void PutExtDatas(std::string& out, ObjPack& pack, int coord_choice) {
  out += "\"ExtDatas\":[";
  // At least one record is tried, even when the pack counts none.
  const int count = std::max(pack.Count(), 1);
  bool first = true;
  for (int i = 0; i < count; ++i) {
    auto a = AttachmentToJson(pack, i, coord_choice);
    // Skipped records must not touch first, or the array would begin with a comma.
    if (!a) continue;
    if (!first) out += ',';
    first = false;
    out += "{";
    JsonPutInt(out, "ExtType", a->type, ",");
    JsonPutInt(out, "InfoLen", pack.length, ",");
    if (a->type == kObjText) {
      JsonPutString(out, "NickFrom", "", ",");
      JsonPutInt(out, "IdFrom", pack.FromID, ",");
      JsonPutTime(out, "LogTm", static_cast<uint32_t>(pack.LogTm), ",");
      JsonPutInt(out, "LogId", pack.LogID, ",");
      JsonPutInt(out, "MsgType", pack.type, ",");
      JsonPutInt(out, "ExtType", pack.ExtType, ",");
      JsonPutInt(out, "ExtLen", pack.ExtLen, ",");
      JsonPutInt(out, "ExtDataOK", pack.ExtDataOK, ",");
      JsonPutInt(out, "Direction", pack.Direction, ",");
    }
    PutAttachmentMembers(out, *a);
    // The members written so far end in a comma, which is replaced by the closing brace.
    out.back() = '}';
  }
  out += "]";
}

constexpr size_t kMsgTextLenOffset = 28;
constexpr size_t kMsgHeadLen = 56;

// The message text of a record whose head and text the decoder has checked.
std::string_view MessageText(std::span<const uint8_t> body) {
  // The view points into the body and lives no longer than it. The text ends at its first null or
  // at the stored length: a length of 10 over "Hi" and a null gives 2 characters.
  const auto* chars = reinterpret_cast<const char*>(body.data() + kMsgHeadLen);
  const size_t length = static_cast<size_t>(LoadI32(body.data() + kMsgTextLenOffset));
  return std::string_view(chars, strnlen(chars, length));
}

}  // namespace

bool WriteSrvMsgAnswer(DsConnect& s, std::span<const uint8_t> body, int32_t*, std::string* text) {
  PackPtr pack(UnpackObjTransfer(body));
  if (!pack) return false;
  // The result is not used here; the call keeps the order PutExtDatas has too, Count before the
  // first AttachmentToJson.
  pack->Count();
  std::string& out = *text;
  JsonPutInt(out, "FromID", pack->FromID, ",");
  JsonPutInt(out, "LogID", pack->LogID, ",");
  JsonPutInt(out, "ExtID", pack->ExtID, ",");
  JsonPutInt(out, "Type", pack->type, ",");
  JsonPutInt(out, "ExtType", pack->ExtType, ",");
  JsonPutTime(out, "LogTm", static_cast<uint32_t>(pack->LogTm), ",");
  // This byte is read from the body and not from the pack, so it must stay after the check that
  // unpacking succeeded.
  JsonPutInt(out, "Zip", body[kMsgZipOffset], ",");
  if (pack->ExtType != 0 && pack->ExtLen > 0) {
    JsonPutInt(out, "ExtDataOK", pack->ExtDataOK, ",");
    JsonPutInt(out, "ExtLen", pack->ExtLen, ",");
  }
  out += "\"TxtMsg\":[";
  PutTxtMsgItems(out, *pack, MessageText(body), s.m_nCoordChoice);
  out += "],";
  JsonPutInt(out, "ExtType", pack->ExtType, "");
  return true;
}

bool WriteHistoryFndMsgAnswer(DsConnect& s, std::span<const uint8_t> body, int32_t*, std::string* text) {
  PackPtr pack(UnpackObjTransfer(body));
  if (!pack) return false;
  PutExtDatas(*text, *pack, s.m_nCoordChoice);
  return true;
}

bool WriteFndExtMsgAnswer(DsConnect& s, std::span<const uint8_t> body, int32_t*, std::string* text) {
  std::string& out = *text;
  PackPtr pack(UnpackObjRecord(body));
  if (pack) {
    // The type comes from the record's own byte and must be set before PutExtDatas, which writes
    // it as "MsgType".
    pack->type = body[kRecTypeOffset];
    PutExtDatas(out, *pack, s.m_nCoordChoice);
  } else {
    out += "\"ExtDatas\":[]";  // an unpackable record still names its message
  }
  out += ",";
  // The body starts with ExtID and then LogID, 8 bytes each; a body too short for both shows 0 for
  // both.
  const bool ids = body.size() >= 16;
  JsonPutInt(out, "LogID", ids ? LoadI64(body.data() + 8) : 0, ",");
  JsonPutInt(out, "ExtID", ids ? LoadI64(body.data()) : 0, "");
  return true;
}
