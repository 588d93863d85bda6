// The bodies of the comment-template and QR-code requests of web clients:
// templates by name, the administrators' QR-code list, records, log and area
// queries, and the clients' status, data and operation requests.
#include <cstring>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_format.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "objects/records/sign_obj.h"
#include "server/session/ds_connect.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_message_json.h"
#include "server/web/requests/ws_objects.h"
#include "server/web/requests/ws_request_forms.h"

namespace {

// Builds the fixed-layout packet bodies for template and QR-code requests from their JSON members.
// Most builders take a packet of a constant or command-dependent length and store values at set
// offsets. Lists of records or areas are counted or measured first, and the two setters that carry
// object data fill an ObjPack before the packet is made, so the length is checked against
// kMaxMsgLen while refusing is still possible. WsPacketOutcome ends each successful path.
constexpr size_t kTemplateNameLen = 64;
constexpr size_t kQrRecLen = 736;
constexpr size_t kQrListReqLen = 364;
constexpr size_t kQrOperatorSlots = 10;
constexpr size_t kQrStepLen = 2048;
constexpr size_t kQrCommentAt = 64;
// The comment text ends exactly where the step block does: 64 + 1984 = 2048, which is kQrStepLen.
// These three constants have to change together.
constexpr size_t kQrCommentLen = 1984;
constexpr size_t kQrDataHeadAt = 64;
// The shared-object head starts at kQrDataHeadAt and must end before this offset, which leaves it
// 512 - 64 = 448 bytes.
constexpr size_t kQrDataAt = 512;
// Besides placing the areas, this is subtracted from the packet limit in AppendArea, so that the
// fixed part still fits in front of them.
constexpr size_t kAreasAt = 32;

char* Chars(uint8_t* p) { return reinterpret_cast<char*>(p); }

// The body lengths of the requests that carry one QR-code id.
int32_t QrIdBodyLen(int cmdid) {
  // BuildQrIdGet writes only the first 8 bytes in each case; the length alone differs. A command
  // not listed here still gets room for the id.
  switch (cmdid) {
    case 10219: return 32;  // WS_ADMIN_GET_QR_OPT_LOG
    case 10305: return 64;  // WS_COMP_GET_QR_DATA
    case 10315: return 32;  // WS_COMP_TEST_QR_RIGHT
    default: return 8;      // WS_COMP_GET_QR_STA, WS_COMP_GET_QR_CT
  }
}

// Fills one record of kQrRecLen bytes. The text sizes passed to WsText match the field spacing,
// for instance 16 + 256 = 272, where SnID begins, so a larger size would let a text run into the
// next field.
void PutQrRecord(uint8_t* q, const Json::Value& e, int coord_choice) {
  StoreI64(q, WsIdText(e, "ObjID"));
  StoreI64(q + 8, WsIdText(e, "ParentID"));
  WsText(Chars(q + 16), 256, e, "QrName");
  StoreI32(q + 272, WsInt(e, "SnID"));
  WsText(Chars(q + 276), 64, e, "TemplateName");
  WsText(Chars(q + 340), 256, e, "Url");
  double lat = WsDouble(e, "lat");
  double lng = WsDouble(e, "lng");
  // Here the session's coordinate choice decides on the conversion, whereas AppendArea goes by a
  // member of each area. FromBd09 changes both values in place, so it has to run before they are
  // stored.
  if (coord_choice == kCoordSwitchBd09) FromBd09(&lat, &lng);
  StoreF64(q + 604, lat);
  StoreF64(q + 612, lng);
  StoreI32(q + 620, WsInt(e, "Status"));
  StoreI32(q + 624, WsInt(e, "PubStatus"));
  // Operators up to the first element that is not an integer.
  const Json::Value& ops = JsonMember(e, "OperatorIDs");
  // With 7, 8, "x", 9 only 7 and 8 are stored. Integers after the tenth are dropped; the ten slots
  // end at 636 + 40 = 676, inside the record.
  for (size_t i = 0; i < kQrOperatorSlots && JsonKindOf(JsonElement(ops, i)) == JsonKind::kInt; ++i) {
    StoreI32(q + 636 + 4 * i, static_cast<int32_t>(JsonGetInt(JsonElement(ops, i))));
  }
}

// One area of "Areas": its record when it is an object with three points or
// more; nothing otherwise. False when the areas would outgrow a packet.
bool AppendArea(const Json::Value& e, std::vector<uint8_t>& areas) {
  if (e.type() != Json::objectValue) return true;
  const Json::Value& points = JsonMember(e, "Points");
  // Points is a flat list of numbers, two to a point, so an odd last number is ignored: seven
  // numbers make three points.
  const uint32_t m = WsListCount(points) / 2;
  if (m < 3) return true;
  // The sum is done in 64 bits and tested before the vector grows, so a very long list can neither
  // wrap the size nor cause a large allocation here.
  if (areas.size() + 16 + 16 * uint64_t{m} > static_cast<uint64_t>(kMaxMsgLen) - kAreasAt) return false;
  const uint8_t g = WsByte(e, "Gcj02");
  const size_t at = areas.size();
  areas.resize(at + 16 + 16 * size_t{m});
  uint8_t* a = areas.data() + at;
  StoreI32(a, WsInt(e, "AreaID"));
  StoreI32(a + 4, static_cast<int32_t>(m));
  // Points marked 2 are converted by FromBd09 in the loop below, so the area is stored with mark
  // 1. Other marks pass through with their points unchanged.
  a[8] = g == 2 ? 1 : g;
  for (uint32_t k = 0; k < m; ++k) {
    double lat = JsonGetDouble(JsonElement(points, 2 * k));
    double lng = JsonGetDouble(JsonElement(points, 2 * k + 1));
    if (g == 2) FromBd09(&lat, &lng);
    // The order is swapped: the list gives latitude first, the record longitude first. Point 0
    // lies at offsets 16 and 24, point 1 at 32 and 40.
    StoreF64(a + 16 + 16 * k, lng);
    StoreF64(a + 24 + 16 * k, lat);
  }
  return true;
}

}  // namespace

WsOutcome BuildTemplatesGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& names = JsonMember(*r.msg, "TemplateName");
  // Each name gets a slot of 64 bytes, so three names make a body of 192. Zero from WsListFit
  // refuses the request.
  const uint32_t n = WsListFit(names, 0, kTemplateNameLen);
  if (n == 0) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(kTemplateNameLen * n));
  if (node) {
    for (uint32_t i = 0; i < n; ++i) {
      WsTextValue(Chars(node->Body() + kTemplateNameLen * i), kTemplateNameLen, JsonElement(names, i));
    }
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrIdGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = NewRequestPacket(r, QrIdBodyLen(r.cmdid));
  if (node) StoreI64(node->Body(), WsIdText(*r.msg, "ObjID"));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrOperationGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = NewRequestPacket(r, 32);
  if (node) {
    StoreI64(node->Body(), WsIdText(*r.msg, "ObjID"));
    StoreI32(node->Body() + 8, WsTimeText(*r.msg, "tmOperate"));
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrFolderGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = NewRequestPacket(r, 128);
  if (node) {
    StoreI64(node->Body(), WsIdText(*r.msg, "ObjID"));
    // The name may use bytes 8 to 107 of the 128.
    WsText(Chars(node->Body() + 8), 100, *r.msg, "Name");
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrListGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  SkbPtr node = NewRequestPacket(r, kQrListReqLen);
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  // A text ObjID decides the form. The paging values are not written in that case either.
  if (WsIsText(m, "ObjID")) {
    // One record by its id: the other filters do not count.
    StoreI64(b, WsIdText(m, "ObjID"));
  } else {
    StoreI32(b + 8, WsTimeText(m, "tmStart"));
    StoreI32(b + 12, WsTimeText(m, "tmEnd"));
    StoreI32(b + 16, WsInt(m, "SnID"));
    WsText(Chars(b + 20), 256, m, "QrName");
    WsText(Chars(b + 276), 64, m, "TemplateName");
    StoreI32(b + 340, WsInt(m, "StartItem"));
    StoreI32(b + 344, WsInt(m, "MaxItem"));
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrOperatedListGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  // This has the same length and paging offsets as BuildQrListGet, but no filters; Flag goes to
  // offset 352, which the other builder does not write.
  SkbPtr node = NewRequestPacket(r, kQrListReqLen);
  if (node) {
    StoreI32(node->Body() + 340, WsInt(*r.msg, "StartItem"));
    StoreI32(node->Body() + 344, WsInt(*r.msg, "MaxItem"));
    StoreI32(node->Body() + 352, WsFlag(*r.msg, "Flag"));
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrRecords(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& items = JsonMember(*r.msg, "QrItems");
  const uint32_t n = WsListFit(items, 0, kQrRecLen);
  if (n == 0) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(kQrRecLen * n));
  if (!node) return WsOutcome::kRefused;
  // WsListFit has already bounded n, so the records fill the body exactly, with record i at 736 *
  // i.
  for (uint32_t i = 0; i < n; ++i) PutQrRecord(node->Body() + kQrRecLen * i, JsonElement(items, i), s.m_nCoordChoice);
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrDelete(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  return WsPacketOutcome(WsIdListPacket(r, "ObjDelIDs", 0, 0), packet);
}

WsOutcome BuildQrInAreaGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  const Json::Value& list = JsonMember(m, "Areas");
  if (!IsJsonArrayOrNull(list)) return WsOutcome::kRefused;
  std::vector<uint8_t> areas;
  int32_t e = 0;
  const uint64_t n = JsonSize(list);
  for (uint64_t i = 0; i < n; ++i) {
    // AppendArea returns true for a skipped area too, so growth of the vector is what shows that a
    // record was added. A triangle and a two-point area give e = 1 and 16 + 48 = 64 bytes, and so
    // a packet of 96.
    const size_t before = areas.size();
    if (!AppendArea(JsonElement(list, i), areas)) return WsOutcome::kRefused;
    if (areas.size() != before) ++e;
  }
  // A null or empty list ends here, as does one whose areas were all skipped.
  if (e == 0) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(kAreasAt + areas.size()));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  StoreI32(b, WsTimeText(m, "tmStart"));
  StoreI32(b + 4, WsTimeText(m, "tmEnd"));
  StoreI32(b + 8, WsInt(m, "StartItem"));
  StoreI32(b + 12, WsInt(m, "MaxItem"));
  StoreI32(b + 20, e);
  memcpy(b + kAreasAt, areas.data(), areas.size());
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrStepSet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = NewRequestPacket(r, kQrStepLen);
  if (node) {
    uint8_t* b = node->Body();
    StoreI64(b, WsIdText(*r.msg, "ObjID"));
    b[8] = WsByte(*r.msg, "CurrentStep");
    b[9] = WsByte(*r.msg, "RefuseStep");
    WsText(Chars(b + kQrCommentAt), kQrCommentLen, *r.msg, "QrComment");
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrInfoSet(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  if (IsReservedShareLibId(WsIdText(m, "ObjID"))) return WsOutcome::kRefused;
  ObjPack pack;
  int32_t kind = 0;
  double lat = 0, lng = 0;
  const Json::Value& group = JsonMember(m, "ObjGroup");
  if (!group.isNull()) {
    WsJsonObject object(group, s.m_nCoordChoice);
    if (const FolderObj* folder = object.folder()) {
      // The position comes from the first child only, and only when it is a sign; otherwise it
      // stays (0, 0). The type has to be tested before the cast, since Object is cast without a
      // check of its own.
      if (folder->Child() > 0 && folder->Items[0].Type == kObjSign && folder->Items[0].Object != nullptr) {
        const auto* sign = static_cast<const SignObj*>(folder->Items[0].Object);
        lat = sign->Lat;
        lng = sign->Lng;
      }
      if (!EncodeFolderChildren(*folder, pack, &kind)) {
        // A failed encoding does not refuse the request. Whatever was packed so far is cleared,
        // which makes pack.length 0 and sends the step without object data, though a position
        // already read is kept.
        pack = ObjPack();
        kind = 0;
      }
    }
  }
  // Without data the shared-object head lies beyond the bytes sent.
  const int64_t length = pack.length > 0 ? kQrStepLen + kShareLibHeadLen + pack.length : kQrStepLen;
  if (length > kMaxMsgLen) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(length));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  StoreI64(b, WsIdText(m, "QrID"));
  b[8] = WsByte(m, "OperateFlag");
  b[9] = WsByte(m, "OperateNext");
  // Longitude comes first here, the reverse of the order in PutQrRecord.
  StoreF64(b + 12, lng);
  StoreF64(b + 20, lat);
  WsText(Chars(b + kQrCommentAt), kQrCommentLen, m, "QrComment");
  // This condition must stay the same as the one that chose the length. Without data the body ends
  // at kQrStepLen, and writing the head would run past it.
  if (pack.length > 0) {
    WsPutShareLibHead(b + kQrStepLen, m, kind, pack.length, WsIdText(m, "CryptID"));
    memcpy(b + kQrStepLen + kShareLibHeadLen, pack.buffer.data(), static_cast<size_t>(pack.length));
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildQrDataSet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  if (IsReservedShareLibId(WsIdText(m, "ObjID"))) return WsOutcome::kRefused;
  ObjPack pack;
  if (const Json::Value* atta = WsObject(m, "Attachment")) {
    // The attachment is optional, but one that is given must have a non-empty Data text and be
    // accepted by AddAttachmentJson. A failure refuses the request, unlike in BuildQrInfoSet.
    if (*JsonGetStr(JsonMember(*atta, "Data")) == '\0' || !AddAttachmentJson(*atta, "Data", pack)) {
      return WsOutcome::kRefused;
    }
  }
  const int64_t length = kQrDataAt + int64_t{pack.length};
  if (length > kMaxMsgLen) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(length));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  StoreI64(b, WsIdText(m, "ObjID"));
  b[8] = WsByte(m, "OperateNext");
  // The kind word holds the pack's type in its upper half and kObjAtta in the lower, so type 3
  // gives 196608 | kObjAtta. The head is written even without an attachment, with length 0,
  // because it lies inside the first 512 bytes, which are sent in either case.
  WsPutShareLibHead(b + kQrDataHeadAt, m, (pack.type << 16) | kObjAtta, pack.length, WsIdText(m, "CryptID"));
  if (pack.length > 0) memcpy(b + kQrDataAt, pack.buffer.data(), static_cast<size_t>(pack.length));
  return WsPacketOutcome(std::move(node), packet);
}
