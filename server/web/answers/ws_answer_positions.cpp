// The position answers for web clients: position settings, a pushed position,
// a track history and a user's online state. Positions go out in BD-09 to a
// session that chose it; the body itself is never changed, since one body may
// be handed to several sessions.
#include "foundation/codec/bytes.h"
#include "foundation/codec/json_fragments.h"
#include "objects/geo/coord_convert.h"
#include "server/session/ds_connect.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/answers/ws_body.h"

namespace {

// Reads records at fixed byte offsets and writes their values as JSON members. PutPoint serves
// both the pushed position and the track history, so the choice of coordinate system is applied in
// one place. Writers with a fixed head or a single record return false when the body is shorter
// than that, while the settings list takes as many records as WsRecordCount allows.
constexpr size_t kStaSetLen = 84;
// 16 bytes of user and display data, then one 40-byte point.
constexpr size_t kPositionLen = 56;
constexpr size_t kHistoryHeadLen = 32;
// The step from one point to the next; PutPoint reads only the first 32 bytes of it.
constexpr size_t kPointLen = 40;
constexpr size_t kOnlineStateLen = 9;

// "Lat" to "Diff" of a point laid out {double lat, double lng, int32 alt,
// int32 speed, time, byte gcj02, -, int16 diff}.
void PutPoint(std::string& out, const uint8_t* p, int coord_choice) {
  // Conversion works on these local copies, which is what leaves the shared body unchanged.
  double lat = LoadF64(p);
  double lng = LoadF64(p + 8);
  int gcj02 = p[28];
  // The flag has to change together with the coordinates, or a client would place the point in the
  // wrong system. Without this choice the stored byte p[28] goes out as it is.
  if (coord_choice == 2) {
    ToBd09(&lat, &lng);
    gcj02 = 2;
  }
  JsonPutDouble(out, "Lat", lat, ",");
  JsonPutDouble(out, "Lng", lng, ",");
  JsonPutInt(out, "Alt", LoadI32(p + 16), ",");
  JsonPutInt(out, "Speed", LoadI32(p + 20), ",");
  JsonPutTime(out, "Time", LoadU32(p + 24), ",");
  JsonPutInt(out, "Gcj02", gcj02, ",");
  JsonPutInt(out, "Diff", LoadI16(p + 30), "");
}

}  // namespace

bool WriteStaSets(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  std::string& out = *text;
  WsPutList(out, "UserStaSets", body.data(), WsRecordCount(body, *ret, kStaSetLen), kStaSetLen,
            [](std::string& out, const uint8_t* r) {
              JsonPutInt(out, "UserID", LoadI32(r), ",");
              // This byte is signed, so 0xFF shows as -1, while the two flag bytes after it are
              // unsigned and would show 255.
              JsonPutInt(out, "GetTrackDay", static_cast<int8_t>(r[4]), ",");
              JsonPutInt(out, "ShowTrackMinute", LoadI32(r + 8), ",");
              JsonPutInt(out, "StaGetIntervalSecond", LoadI32(r + 12), ",");
              JsonPutInt(out, "SaveDay", LoadI32(r + 16), ",");
              JsonPutInt(out, "StaShow", r[5], ",");
              JsonPutInt(out, "NotShowNick", r[6], ",");
              // Loaded unsigned: a word with its top bit set goes out as a large positive number,
              // not a negative one.
              JsonPutInt(out, "Line", LoadU32(r + 28), ",");
              JsonPutInt(out, "Circle", LoadU32(r + 32), ",");
              JsonPutInt(out, "LineAlpha", LoadU32(r + 36), ",");
              JsonPutInt(out, "TotalRec", LoadI32(r + 40), ",");
              JsonPutInt(out, "BindDevID", LoadI64(r + 44), ",");
              JsonPutTime(out, "tmLastGetTrack", LoadU32(r + 20), ",");
              JsonPutTime(out, "tmFirstSta", LoadU32(r + 24), "");
            });
  return true;
}

bool WritePosition(DsConnect& s, std::span<const uint8_t> body, int32_t*, std::string* text) {
  if (body.size() < kPositionLen) return false;
  std::string& out = *text;
  JsonPutInt(out, "UserID", LoadI64(body.data()), ",");
  JsonPutInt(out, "TrackShowMinute", LoadI32(body.data() + 8), ",");
  out += "\"LatLngPoint\":{";
  // The point begins at byte 16; bytes 12 to 15 are skipped.
  PutPoint(out, body.data() + 16, s.m_nCoordChoice);
  out += "}";
  return true;
}

bool WriteStaHistory(DsConnect& s, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  if (body.size() < kHistoryHeadLen) return false;
  std::string& out = *text;
  out += "\"ReqHistorySta\":{";
  JsonPutInt(out, "UserID", LoadI64(body.data()), ",");
  // The range limits are written as plain numbers, unlike the points' "Time", which goes through
  // JsonPutTime.
  JsonPutInt(out, "TimeStart", LoadU32(body.data() + 8), ",");
  JsonPutInt(out, "TimeEnd", LoadU32(body.data() + 12), "},");
  const int coord_choice = s.m_nCoordChoice;
  // The head length is passed along so that only the bytes behind it count as points: a body of
  // 112 bytes has room for (112 - 32) / 40 = 2.
  WsPutList(out, "LatLngPoints", body.data() + kHistoryHeadLen, WsRecordCount(body, *ret, kPointLen, kHistoryHeadLen),
            kPointLen, [coord_choice](std::string& o, const uint8_t* p) { PutPoint(o, p, coord_choice); });
  return true;
}

bool WriteOnlineState(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  // Nine bytes are the 8-byte user id and the status byte behind it.
  if (body.size() < kOnlineStateLen) return false;
  JsonPutInt(*text, "UserID", LoadI64(body.data()), ",");
  JsonPutInt(*text, "OnlineStatus", body[8], "");
  return true;
}
