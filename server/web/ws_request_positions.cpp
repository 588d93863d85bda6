// The bodies of the position requests of web clients: position settings, the
// last position and a track history of a user, and a map view pushed to users.
#include <utility>

#include "foundation/codec/bytes.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/json_values.h"
#include "server/web/ws_members.h"
#include "server/web/ws_request_forms.h"

namespace {

constexpr size_t kMapViewLen = 48;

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
  const Json::Value& users = JsonMember(*r.msg, "UserIDs");
  if (view == nullptr || !IsJsonArrayOrNull(users)) return WsOutcome::kRefused;
  const uint32_t n = WsListCount(users);
  if (n == 0 || n > (static_cast<uint32_t>(kMaxMsgLen) - kMapViewLen) / 8) return WsOutcome::kRefused;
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
  for (uint32_t i = 0; i < n; ++i) {
    StoreI64(b + kMapViewLen + 8 * i, static_cast<int32_t>(JsonGetInt(JsonElement(users, i))));
  }
  return WsPacketOutcome(std::move(node), packet);
}
