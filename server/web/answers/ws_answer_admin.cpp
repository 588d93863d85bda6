// The administration answers for web clients: the connection lists, the
// machine limits of a user and the service configuration.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/codec/json_fragments.h"
#include "server/web/answers/ws_answer_forms.h"
#include "server/web/answers/ws_body.h"

namespace {

// Byte sizes of the packed records in the packet answers. The offsets used below are counted from
// the start of such a record, so a changed layout means changing both.
constexpr size_t kAdminConnLen = 104;
constexpr size_t kUserConnLen = 116;
// The fixed part of the configuration record; allow-list entries of kAllowEntryLen bytes follow
// directly behind it.
constexpr size_t kServiceConfigLen = 4480;
constexpr size_t kAllowEntryLen = 40;
constexpr size_t kMapRowLen = 80;
// The row table starts at byte 12, so 32 rows of 80 bytes end at 2572, where the row count is
// stored.
constexpr int32_t kMapRows = 32;

// Ends with a comma, so another member has to follow it in the object.
void PutMac(std::string& out, int64_t machine) {
  char id[kIdTextSize];
  FormatIdText(machine, id);
  JsonPutString(out, "Mac", id, ",");
}

// An address stored in network byte order, written first octet first.
void PutIp(std::string& out, const uint8_t* p) {
  // The bytes C0 A8 01 05 become the number 0xC0A80105, which is 192.168.1.5. memcpy is used
  // because the address may be unaligned in the body.
  uint32_t net;
  memcpy(&net, p, sizeof(net));
  JsonPutIp(out, ntohl(net));
}

}  // namespace

// On entry ret holds the number of records. WsRecordCount limits it to what the body really
// contains, so the callback never reads past the end; ret itself goes out unchanged.
bool WriteAdminConnections(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  std::string& out = *text;
  WsPutList(out, "ConnectionAdmins", body.data(), WsRecordCount(body, *ret, kAdminConnLen), kAdminConnLen,
            [](std::string& out, const uint8_t* r) {
              JsonPutInt(out, "SessionID", LoadI32(r + 56), ",");
              WsPutText(out, "Name", r, 32);
              JsonPutInt(out, "UserID", LoadI32(r + 64), ",");
              PutMac(out, LoadI64(r + 32));
              PutIp(out, r + 40);
              JsonPutInt(out, "LastCmdID", LoadI32(r + 44), ",");
              JsonPutTime(out, "LastOptTime", LoadU32(r + 48), ",");
              JsonPutInt(out, "LinkSecond", LoadI32(r + 52), ",");
              JsonPutInt(out, "SendSta", r[60], ",");
              // The empty separator marks the last member; one added behind it needs a comma here.
              JsonPutInt(out, "SendObj", r[61], "");
            });
  return true;
}

// Works like WriteAdminConnections, but on a different layout: the user id takes 8 bytes at 32 and
// moves the later fields, so offsets cannot be shared between the two.
bool WriteUserConnections(DsConnect&, std::span<const uint8_t> body, int32_t* ret, std::string* text) {
  std::string& out = *text;
  WsPutList(out, "ConnectionUsers", body.data(), WsRecordCount(body, *ret, kUserConnLen), kUserConnLen,
            [](std::string& out, const uint8_t* r) {
              JsonPutInt(out, "SessionID", LoadI32(r + 40), ",");
              WsPutText(out, "Name", r, 32);
              JsonPutInt(out, "UserID", LoadI64(r + 32), ",");
              PutMac(out, LoadI64(r + 44));
              PutIp(out, r + 52);
              JsonPutInt(out, "Version", LoadI32(r + 56), ",");
              JsonPutInt(out, "LinkSecond", LoadI32(r + 72), ",");
              JsonPutInt(out, "SendSta", r[61], ",");
              JsonPutInt(out, "SendObj", r[62], ",");
              JsonPutInt(out, "Anonymous", r[60], ",");
              JsonPutInt(out, "OsType", r[63], ",");
              JsonPutInt(out, "RecvBytes", LoadI32(r + 64), ",");
              JsonPutInt(out, "SendBytes", LoadI32(r + 68), "");
            });
  return true;
}

// The body is a bare array of 8-byte machine codes without a count. A remainder shorter than 8
// bytes is ignored, so 20 bytes give two entries, and an empty body gives an empty list.
bool WriteLoginLimits(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  std::string& out = *text;
  out += "\"LinitMacID\":[";
  for (size_t i = 0; i + 8 <= body.size(); i += 8) {
    const int64_t machine = LoadI64(body.data() + i);
    char id[kIdTextSize] = "";
    // A code of 0 stays an empty string instead of its id text, and still takes its place in the
    // list, so positions match the slots of the body.
    if (machine != 0) FormatIdText(machine, id);
    if (i > 0) out += ",";
    out.append("\"").append(id).append("\"");
  }
  out += "]";
  return true;
}

bool WriteServiceConfig(DsConnect&, std::span<const uint8_t> body, int32_t*, std::string* text) {
  // This one check covers every fixed offset below, all of which lie under 4480. On false
  // SendWsAnswer queues nothing and the client gets no answer.
  if (body.size() < kServiceConfigLen) return false;
  std::string& out = *text;
  const uint8_t* c = body.data();
  std::string path = WsFieldText(c + 3700, 256);
  std::replace(path.begin(), path.end(), '\\', '/');
  JsonPutString(out, "MapDataPath", path.c_str(), ",");
  WsPutText(out, "MysqlErr", c + 4160, 256);
  JsonPutInt(out, "MapShareFlag", LoadI32(c + 3956), ",");
  JsonPutInt(out, "MapAuthFlag", LoadI32(c + 3960), ",");
  JsonPutInt(out, "MysqlStatus", LoadI32(c + 4156), ",");
  JsonPutInt(out, "AdminLoginCnt", LoadI32(c + 4416), ",");
  JsonPutInt(out, "AnonymousCnt", LoadI32(c + 4420), ",");
  JsonPutInt(out, "UserCnt", LoadI32(c + 4424), ",");
  // Each of these is a single byte at its own offset in the record; the order here only sets the
  // order in the JSON.
  const struct {
    const char* name;
    size_t offset;
  } flags[] = {{"AllowListOnly", 4440},      {"DenyConsoleSetMysql", 4441}, {"DenyConsoleSetMap", 4442},
               {"DenyConsoleSetModel", 4455}, {"DenyConsoleUpgrade", 4443}, {"DenyConsoleSetLogin", 4444},
               {"ConnGpsSrvOk", 4445},       {"SupportRemoteProxy", 4446},  {"DenyConsoleDelFavoHistory", 4447}};
  for (const auto& f : flags) JsonPutInt(out, f.name, c[f.offset], ",");
  JsonPutInt(out, "MapHttpIpLimit", LoadI32(c + 4448), ",");
  JsonPutInt(out, "MapHttpPort", LoadI16(c + 4452), ",");
  JsonPutInt(out, "MapHttpIpMask", c[4454], ",");

  out += "\"AdminMysqlSet\":{";
  JsonPutInt(out, "UserService", c[3984], ",");
  WsPutText(out, "MysqlHost", c + 3985, 64);
  WsPutText(out, "MysqlUser", c + 4049, 32);
  // The separator of the last member also closes AdminMysqlSet.
  WsPutText(out, "DbName", c + 4113, 20, "},");

  // The allow list follows the record; its count is clamped to what came.
  const size_t allowed = WsRecordCount(body, LoadI32(c + 4428), kAllowEntryLen, kServiceConfigLen);
  // With a stated count of 10 but only 80 bytes behind the fixed part, two entries are written. An
  // empty list leaves the MacLimit key out, so clients must accept its absence.
  if (allowed > 0) {
    out += "\"MacLimit\":[";
    for (size_t i = 0; i < allowed; ++i) {
      const uint8_t* e = c + kServiceConfigLen + i * kAllowEntryLen;
      out += i > 0 ? ",{" : "{";
      JsonPutInt(out, "MacId", LoadI64(e), ",");
      WsPutText(out, "Name", e + 8, 32, "}");
    }
    out += "],";
  }

  // Stays open across the members and the nested lists below, until the end of LatLngLv.
  out += "\"DravikService\":{";
  WsPutText(out, "Info", c + 2636, 3660 - 2636);
  JsonPutInt(out, "SrvId", LoadI64(c), ",");
  JsonPutInt(out, "ServiceVersion", LoadI32(c + 8), ",");
  // The position in this array is the byte offset from 2576: "Anonymous" is byte 2576 and
  // "RealLlGo" byte 2585. Inserting or reordering a name shifts those after it to the wrong bytes.
  const char* const bytes[] = {"Anonymous",     "MapService", "UserService", "SetMapGo", "GetOnServer",
                               "GetTrackDay",   "LocalNotAlert", "LocalMapGo", "AutoSync", "RealLlGo"};
  for (size_t i = 0; i < std::size(bytes); ++i) JsonPutInt(out, bytes[i], c[2576 + i], ",");
  JsonPutInt(out, "StaGetIntervalSecond", LoadI32(c + 2600), ",");
  JsonPutInt(out, "LastGetTrackTime", LoadU32(c + 2604), ",");
  JsonPutInt(out, "MapGoId", LoadI32(c + 2608), ",");
  JsonPutInt(out, "AutoSyncMinute", LoadI32(c + 3660), ",");
  JsonPutInt(out, "AuoSyncLastTime", LoadU32(c + 3664), ",");
  JsonPutInt(out, "UseShareLayer", LoadI32(c + 3668), ",");
  JsonPutInt(out, "ClientVerLimit", LoadI32(c + 3672), ",");

  // The cap keeps the loop inside the fixed row table; zero or a negative count omits
  // CustomMapSummary.
  const int32_t rows = std::min(LoadI32(c + 2572), kMapRows);
  if (rows > 0) {
    out += "\"CustomMapSummary\":[";
    for (int32_t i = 0; i < rows; ++i) {
      const uint8_t* r = c + 12 + static_cast<size_t>(i) * kMapRowLen;
      out += i > 0 ? ",{" : "{";
      JsonPutInt(out, "MapId", LoadI32(r), ",");
      JsonPutInt(out, "MapLocalId", LoadI32(r + 4), ",");
      JsonPutInt(out, "GetOnServer", r[72], ",");
      JsonPutInt(out, "CryptFlag", r[73], ",");
      JsonPutInt(out, "Proxy", r[74], ",");
      JsonPutInt(out, "Md5", LoadU32(r + 76), ",");
      WsPutText(out, "Name", r + 8, 64, "}");
    }
    out += "],";
  }
  // The settings keep the login view's longitude at 2612 and its latitude at 2620.
  out += "\"LatLngLv\":{";
  JsonPutDouble(out, "Lng", LoadF64(c + 2612), ",");
  JsonPutDouble(out, "Lat", LoadF64(c + 2620), ",");
  // Closes LatLngLv and DravikService; the braces of the message and the frame are added by
  // FormatWsFrame.
  JsonPutInt(out, "Level", LoadI32(c + 2628), "}}");
  return true;
}
