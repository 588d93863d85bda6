// The QR-code answers for web clients (record lists, the operation log, a
// record's state) and the comment templates.
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/json_fragments.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/obj_json_format.h"
#include "objects/records/comment_template.h"
#include "server/session/ds_connect.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/answers/ws_body.h"

namespace {

// Writes QR records, operations, states and comment templates as JSON members. The three QR lists
// share WriteQrList and PutQrRecord and differ only in a QrListLayout, which says where the head's
// words and the records lie. Operations are fixed-size records read in place, whereas comment
// templates are first unpacked into a vector.
constexpr size_t kQrRecLen = 736;
constexpr size_t kQrOpRecLen = 4152;
constexpr size_t kQrIdSlots = 10;

// Where a QR list's count, flag and records lie in its body.
struct QrListLayout {
  size_t count_at;
  size_t flag_at;  // 0: no "Flag"
  size_t records_at;
  // Whether the records also show their "AreaIDs" slots.
  bool area_ids;
};
// The first two layouts have the same head, with the count at 348 and records from 364; only the
// second shows the flag at 352. The area list has a shorter head of 32 bytes.
constexpr QrListLayout kQrList{348, 0, 364, false};
constexpr QrListLayout kQrOptList{348, 352, 364, false};
constexpr QrListLayout kQrInArea{16, 0, 32, true};

// "name":[ids] with the ids of a ten-slot list up to its first 0.
void PutIdSlots(std::string& out, const char* name, const uint8_t* slots) {
  out.append("\"").append(name).append("\":[");
  // The slots 7, 9, 0, 5 give [7,9]: the first 0 ends the list even if later slots are filled. Ten
  // filled slots have no end mark, so the slot limit stops the loop.
  for (size_t i = 0; i < kQrIdSlots && LoadI32(slots + 4 * i) != 0; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(LoadI32(slots + 4 * i));
  }
  out += "],";
}

void PutQrRecord(std::string& out, const uint8_t* q, bool area_ids, int coord_choice) {
  JsonPutInt64Text(out, "ObjID", LoadI64(q), ",");
  JsonPutInt64Text(out, "ParentID", LoadI64(q + 8), ",");
  WsPutText(out, "TemplateName", q + 276, 64);
  WsPutText(out, "QrName", q + 16, 256);
  JsonPutInt(out, "SnID", LoadI32(q + 272), ",");
  WsPutText(out, "Url", q + 340, 256);
  JsonPutTime(out, "tmCreate", LoadU32(q + 596), ",");
  JsonPutTime(out, "tmModify", LoadU32(q + 600), ",");
  // These doubles lie at offsets that are not multiples of 8, so they are read through LoadF64 and
  // not through a cast pointer.
  double lat = LoadF64(q + 604);
  double lng = LoadF64(q + 612);
  const bool bd09 = coord_choice == kCoordSwitchBd09;
  if (bd09) ToBd09(&lat, &lng);
  JsonPutDouble(out, "lat", lat, ",");
  JsonPutDouble(out, "lng", lng, ",");
  // The flag follows from the session's choice alone, 2 after conversion and 1 otherwise; no
  // stored flag is read.
  JsonPutInt(out, "Gcj02", bd09 ? 2 : 1, ",");
  // Without operators the member is left out, while "AreaIDs" below goes out as an empty array.
  // The ten operator slots take 40 bytes and end at 676, where the area slots begin.
  if (LoadI32(q + 636) != 0) PutIdSlots(out, "OperatorIDs", q + 636);
  if (area_ids) PutIdSlots(out, "AreaIDs", q + 676);
  JsonPutInt(out, "PubStatus", LoadI32(q + 624), ",");
  JsonPutInt(out, "Status", LoadI32(q + 620), "");
}

bool WriteQrList(const DsConnect& s, std::span<const uint8_t> body, int32_t value, const QrListLayout& layout,
                 std::string& out) {
  // A value below 1 is a valid answer without a list, so it is tested before the body's length.
  if (value < 1) return true;
  // A body without its head has no count to show: dropped, not read past.
  if (body.size() < layout.records_at) return false;
  JsonPutInt(out, "Count", LoadI32(body.data() + layout.count_at), ",");
  if (layout.flag_at != 0) JsonPutInt(out, "Flag", LoadI32(body.data() + layout.flag_at), ",");
  const int coord_choice = s.m_nCoordChoice;
  // "Count" shows the head's word as it stands, whereas the records written are limited by the
  // value and the body. With a 364-byte head, 1836 bytes have room for (1836 - 364) / 736 = 2
  // records.
  WsPutList(out, "QrCodes", body.data() + layout.records_at, WsRecordCount(body, value, kQrRecLen, layout.records_at),
            kQrRecLen, [&](std::string& o, const uint8_t* q) { PutQrRecord(o, q, layout.area_ids, coord_choice); });
  return true;
}

}  // namespace

bool WriteQrCodes(DsConnect& s, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  return WriteQrList(s, body, *ret, kQrList, *text);
}

bool WriteQrOperatedCodes(DsConnect& s, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  return WriteQrList(s, body, *ret, kQrOptList, *text);
}

bool WriteQrCodesInArea(DsConnect& s, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  return WriteQrList(s, body, *ret, kQrInArea, *text);
}

bool WriteQrOperations(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  if (*ret < 1) return true;
  WsPutList(*text, "QrCodesOpt", body.data(), WsRecordCount(body, *ret, kQrOpRecLen), kQrOpRecLen,
            [](std::string& out, const uint8_t* r) {
              JsonPutInt64Text(out, "ObjID", LoadI64(r), ",");
              JsonPutInt64Text(out, "UserID", LoadI64(r + 8), ",");
              JsonPutTime(out, "tmOperate", LoadU32(r + 16), ",");
              JsonPutInt(out, "OperateType", LoadI32(r + 20), ",");
              JsonPutInt(out, "OperateRet", LoadI32(r + 28), ",");
              JsonPutInt(out, "Status", LoadI32(r + 24), ",");
              // The log text takes the rest of the record, 4152 - 36 = 4116 bytes, and as the last
              // member it gets an empty separator.
              WsPutText(out, "OperateLog", r + 36, kQrOpRecLen - 36, "");
            });
  return true;
}

bool WriteQrState(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  // Three 32-bit words are read, so anything under 12 bytes fails.
  if (body.size() < 12) return false;
  JsonPutInt(*text, "Status", LoadI32(body.data()), ",");
  JsonPutInt(*text, "PubStatus", LoadI32(body.data() + 4), ",");
  JsonPutInt(*text, "TotalStatus", LoadI32(body.data() + 8), "");
  return true;
}

bool WriteCommentTemplates(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  std::vector<CommentTemplateObj> list;
  *ret = UnpackCommentTemplates(body, list);
  // By now *ret holds the unpacker's result in place of the incoming value, so the caller sees the
  // new value even when no text is added.
  if (list.empty()) return true;
  std::string& out = *text;
  out += "\"CommentTemplates\":[";
  for (size_t i = 0; i < list.size(); ++i) {
    const CommentTemplateObj& t = list[i];
    out += i > 0 ? ",{" : "{";
    WsPutText(out, "Name", reinterpret_cast<const uint8_t*>(t.Name), sizeof(t.Name));
    JsonPutInt(out, "Style", t.Style, ",");
    JsonPutInt(out, "DataLen", t.DataLen, ",");
    // A template without data has no "Template" member, though its "DataLen" is still shown.
    if (t.Data) JsonPutString(out, "Template", t.Data->c_str(), ",");
    JsonPutTime(out, "tmCreate", static_cast<uint32_t>(t.tmCreate), ",");
    JsonPutTime(out, "tmModify", static_cast<uint32_t>(t.tmModify), "}");
  }
  out += "]";
  return true;
}
