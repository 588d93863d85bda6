// The bodies of the position requests of web clients: position settings, the
// last position and a track history of a user, and a map view or a map
// object pushed to users.
#include <cstring>
#include <utility>

#include "foundation/codec/bytes.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/json_values.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "server/session/ds_connect.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_objects.h"
#include "server/web/requests/ws_request_forms.h"

namespace {

constexpr size_t kMapViewLen = 48;

// The users a push goes to: "UserIDs", a list of n > 0 numbers that fits a
// packet beside fixed bytes; 0 refuses.
uint32_t PushUserCount(const Json::Value& msg, int64_t fixed) {
  const Json::Value& users = JsonMember(msg, "UserIDs");
  return IsJsonArrayOrNull(users) ? WsListFit(users, fixed, 8) : 0;
}

void PutPushUsers(uint8_t* at, const Json::Value& msg, uint32_t n) {
  const Json::Value& users = JsonMember(msg, "UserIDs");
  for (uint32_t i = 0; i < n; ++i) StoreI64(at + 8 * i, static_cast<int32_t>(JsonGetInt(JsonElement(users, i))));
}

}  // namespace

WsOutcome BuildStaSetGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  if (!WsIsInt(*r.msg, "UserID")) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, 4);
  if (node) StoreI32(node->Body(), WsInt(*r.msg, "UserID"));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildStaGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  if (!WsIsInt(m, "UserID")) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, 16);
  if (node) {
    StoreI32(node->Body(), WsInt(m, "UserID"));
    StoreI32(node->Body() + 4, WsIsInt(m, "ShowTrackMinute") ? WsInt(m, "ShowTrackMinute") : 0);
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildStaHistoryGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  // Times must be texts: a request with anything else is refused rather than
  // left in the queue where it would hold up the session's later requests.
  if (!WsIsInt(m, "UserID") || !WsIsText(m, "TimeStart") || !WsIsText(m, "TimeEnd")) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, 32);
  if (node) {
    StoreI64(node->Body(), WsIntWide(m, "UserID"));
    StoreI32(node->Body() + 8, WsTimeText(m, "TimeStart"));
    StoreI32(node->Body() + 12, WsTimeText(m, "TimeEnd"));
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildSendMapView(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value* view = WsObject(*r.msg, "MapStaChange");
  const uint32_t n = PushUserCount(*r.msg, kMapViewLen);
  if (view == nullptr || n == 0) return WsOutcome::kRefused;
  double lat = WsDouble(*view, "MapLat");
  double lng = WsDouble(*view, "MapLng");
  int g = WsByte(*view, "Gcj02");
  if (g == 2) {
    FromBd09(&lat, &lng);
    g = 1;
  }
  const int32_t level = WsInt(*view, "MapLevel");
  int64_t x = 0, y = 0;
  // A negative level is out of the projection's range like a huge one: (0, 0).
  LngLatToPixel(lng, lat, level < 0 ? 255u : static_cast<unsigned>(level), &x, &y, g);
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(kMapViewLen + 8 * n));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  StoreI32(b, WsInt(*view, "MapType"));
  StoreI32(b + 4, level);
  StoreI64(b + 8, x);
  StoreI64(b + 16, y);
  PutPushUsers(b + kMapViewLen, *r.msg, n);
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildSendObject(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  const Json::Value* value = WsObject(m, "Object");
  const uint32_t users = PushUserCount(m, kObjPackHeadLen);
  if (value == nullptr || users == 0) return WsOutcome::kRefused;
  WsJsonObject object(*value, s.m_nCoordChoice);
  if (object.type() == 0 || object.type() != WsInt(m, "Type")) return WsOutcome::kRefused;
  // The object travels as item records, a folder with all its levels.
  ObjItem item{};
  item.Object = object.get();
  item.Type = object.type();
  item.ObjID = WsInt(m, "ObjID");
  ObjPack pack;
  if (!EncodeFolderTree(&item, pack, false, -1)) return WsOutcome::kRefused;
  const int64_t length = 8 * int64_t{users} + static_cast<int64_t>(kObjPackHeadLen) + pack.length;
  if (length > kMaxMsgLen) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(length));
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  PutPushUsers(b, m, users);
  StoreObjPackHead(pack, b + 8 * users);
  if (pack.length > 0) memcpy(b + 8 * users + kObjPackHeadLen, pack.buffer.data(), static_cast<size_t>(pack.length));
  node->SetValue(users);
  return WsPacketOutcome(std::move(node), packet);
}
