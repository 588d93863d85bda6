// The requests the adapter deals itself: the two web logins (which become
// the login command 701), the token resume and token tests, and the
// coordinate conversion.
#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/text/text_number.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/json_values.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/session/login_policy.h"
#include "server/session/login_record.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_request.h"
#include "server/web/ws_ids.h"
#include "server/web/ws_token.h"

namespace {

constexpr uint8_t kLoginKindWebUser = 6;
constexpr int32_t kLoginBodyLen = 88;
constexpr int32_t kLoginBufferLen = 136;
constexpr size_t kLoginKindOffset = 12;
constexpr size_t kLoginNameOffset = 24;
constexpr size_t kLoginProofOffset = 56;
constexpr size_t kProofDigits = 32;
// The login answer's value for an address the login may not come from.
constexpr int32_t kLoginAddressRefused = -1;

// "WebSocketLoginLimit": web users only from the one address it names.
bool WebUserAddressAllowed(DsConnect& s, bool log) {
  const auto [limit, limit_ip] = s.m_pCommu->m_Settings.Read(
      [](const SettingsValues& v) { return std::pair(v.web.login_limit, v.web.login_limit_ip); });
  const uint32_t peer = ntohl(s.m_nPeerAddr);
  if (limit <= 0 || peer == static_cast<uint32_t>(limit_ip)) return true;
  if (log) {
    char from[kIpTextSize], allowed[kIpTextSize];
    IpToText(peer, from);
    IpToText(static_cast<uint32_t>(limit_ip), allowed);
    if (ServiceLog* out = s.m_pCommu->service_log()) {
      out->Write("WebSocketUserLogin failed, cmdid=%d, connection from %s, IP limit set:%s", WS_USER_LOGIN, from,
                 allowed);
    }
  }
  return false;
}

WsOutcome BuildLogin(DsConnect& s, const WsRequest& r, uint8_t kind, const char* who, SkbPtr* packet) {
  const Json::Value& msg = *r.msg;
  const Json::Value& user = JsonMember(msg, "user");
  const Json::Value& pwd = JsonMember(msg, "md5pwd");
  if (JsonKindOf(user) != JsonKind::kText || JsonKindOf(pwd) != JsonKind::kText) {
    if (ServiceLog* out = s.m_pCommu->service_log()) {
      out->Write("%s failed, cmdid=%d, No username or password field found", who, r.cmdid);
    }
    return WsOutcome::kRefused;
  }
  const char* digits = JsonGetStr(pwd);
  const size_t have = strnlen(digits, kProofDigits);
  if (have < kProofDigits) {
    // The proof stands for the password: its length is logged, never its text.
    if (ServiceLog* out = s.m_pCommu->service_log()) {
      out->Write("WebSocketUserLogin failed, cmdid=%d, md5pwd length is incorrect(must be 32 bytes), md5pwd length=%zu",
                 r.cmdid, have);
    }
    return WsOutcome::kRefused;
  }
  SkbPtr node = NewWsPacket(kCmdCompLogin, kLoginBufferLen);
  if (!node) return WsOutcome::kAnswered;
  node->SetMsgLen(kLoginBodyLen);
  uint8_t* body = node->Body();
  body[kLoginKindOffset] = kind;
  StrCopyBounded(reinterpret_cast<char*>(body + kLoginNameOffset), JsonGetStr(user), 32);
  for (size_t i = 0; i < 16; ++i) {
    body[kLoginProofOffset + i] =
        static_cast<uint8_t>((HexDigitValue(digits[2 * i]) << 4) | HexDigitValue(digits[2 * i + 1]));
  }
  *packet = std::move(node);
  return WsOutcome::kPacket;
}

// Whether the address test of the login that issued a token passes now.
bool TokenAddressAllowed(DsConnect& s, int32_t connection_type) {
  if (connection_type == kConnAdmin) {
    const LoginSettings settings = s.m_pCommu->m_Settings.Read(LoginSettingsFrom);
    return AdminAddressAllowed(settings, ntohl(s.m_nPeerAddr), 0);
  }
  return WebUserAddressAllowed(s, false);
}

// A resumed user session is one of the user's sessions, as its login was:
// it takes the user's entry when none holds it (the others hear that the
// user is online), else it stands by to take it when the holder ends.
void TakeUserPresence(DsConnect& s, int64_t user_id) {
  SessionRef none;
  if (s.m_pCommu->ClaimSessionEntry(user_id, {s.m_hSocket, s.m_iConnId}, false, &none)) {
    s.m_pCommu->PushOnlineId(user_id, s.m_hSocket, s.m_GroupIds);
  }
}

// A point's text ("%f,%f,") is at most this long: room for any coordinate.
constexpr size_t kPointTextMax = 30;
// "%f" of a larger value passes a point's room whatever the other value.
constexpr double kFixedValueMax = 1e15;

// One value's text without its comma: "%f" when fixed, else "%.6e"; its
// length, 0 when it does not fit. to_chars writes the same text as printf,
// without its locale and big-number arithmetic.
size_t ValueText(char* out, double value, bool fixed) {
  char* const end = out + kPointTextMax;
  if (fixed && !(std::fabs(value) < kFixedValueMax)) return 0;
  const std::to_chars_result r =
      fixed ? std::to_chars(out, end, value, std::chars_format::fixed, 6)
            : std::to_chars(out, end, value, std::chars_format::scientific, 6);
  return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

// A point as "%f,%f," wherever that fits its room; a value whose "%f" does
// not fit beside the other (far outside every coordinate range, hundreds of
// digits long) is written with an exponent. A number JSON cannot carry is
// written as 0.
void AppendPoint(std::string& text, double lat, double lng) {
  const double value[2] = {std::isfinite(lat) ? lat : 0.0, std::isfinite(lng) ? lng : 0.0};
  char fixed[2][kPointTextMax], sci[2][kPointTextMax];
  const size_t fixed_len[2] = {ValueText(fixed[0], value[0], true), ValueText(fixed[1], value[1], true)};
  // Both fixed, else the latitude fixed, else the longitude, else neither:
  // an exponent's text (at most 14 characters) always fits beside another.
  const char* chosen[2] = {fixed[0], fixed[1]};
  size_t length[2] = {fixed_len[0], fixed_len[1]};
  if (length[0] == 0 || length[1] == 0 || length[0] + length[1] + 2 > kPointTextMax) {
    const size_t sci_len[2] = {ValueText(sci[0], value[0], false), ValueText(sci[1], value[1], false)};
    const bool lat_fixed = fixed_len[0] != 0 && fixed_len[0] + sci_len[1] + 2 <= kPointTextMax;
    const bool lng_fixed = !lat_fixed && fixed_len[1] != 0 && sci_len[0] + fixed_len[1] + 2 <= kPointTextMax;
    chosen[0] = lat_fixed ? fixed[0] : sci[0];
    length[0] = lat_fixed ? fixed_len[0] : sci_len[0];
    chosen[1] = lng_fixed ? fixed[1] : sci[1];
    length[1] = lng_fixed ? fixed_len[1] : sci_len[1];
  }
  for (int i = 0; i < 2; ++i) text.append(chosen[i], length[i]).push_back(',');
}

}  // namespace


WsOutcome BuildUserLogin(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  if (!WebUserAddressAllowed(s, true)) {
    // Answered as the login itself refuses an address, so that the client
    // learns it is the address and not its members.
    s.SendCmd(0, kCmdCompLoginReply, kLoginAddressRefused, 0, nullptr);
    return WsOutcome::kAnswered;
  }
  return BuildLogin(s, r, kLoginKindWebUser, "WebSocketUserLogin", packet);
}

WsOutcome BuildAdminLogin(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  return BuildLogin(s, r, kLoginWebAdmin, "WebSocketAdminLogin", packet);
}

WsOutcome AnswerTokenLogin(DsConnect& s, const WsRequest& r, SkbPtr*) {
  s.m_tLastRecvMs = s.NowMs();
  WsSession found{};
  bool ok = false;
  // A session that is logged in keeps its identity; only a fresh one resumes.
  if (!s.LoggedIn() && r.token != 0) {
    DSortArray& table = s.m_pCommu->m_TokenTable;
    if (auto* record = static_cast<WsSession*>(table.FindLocked(r.token, true))) {
      found = *record;
      table.Unlock(true);
      ok = TokenAddressAllowed(s, found.connection_type);
    }
  }
  if (ok) {
    s.m_nLastJsonResult = r.ret;
    // A user takes its id as its login; the system administrator's holds none.
    s.m_Identity = found.connection_type == kConnUser ? SessionIdentity::LoggedIn(found.user_id)
                                                      : SessionIdentity{.session_id = 0, .user_id = found.user_id};
    memcpy(s.m_szUserName, found.user_name, sizeof(s.m_szUserName));
    s.m_szUserName[sizeof(s.m_szUserName) - 1] = 0;
    s.SetConnectionType(found.connection_type);
    // The rights lists name groups: without its chain the session would lose
    // what its groups are granted and escape what they are denied.
    static_assert(sizeof(found.group_ids) == sizeof(s.m_GroupIds));
    memcpy(s.m_GroupIds, found.group_ids, sizeof(s.m_GroupIds));
    s.m_nToken = r.token;
    FormatWsToken(r.token, s.m_szToken);
    s.m_pCommu->ForgetNotLoggedIn(s);  // logged in: no longer held to the deadline nor counted
    if (found.connection_type == kConnUser) TakeUserPresence(s, found.user_id);
    const Json::Value& gcj = JsonMember(*r.msg, "Gcj02");
    if (JsonKindOf(gcj) == JsonKind::kInt) s.m_nCoordChoice = JsonGetInt(gcj) == 2 ? 2 : 1;
  }
  s.SendCmd(0, WS_TOKEN_LOGIN_REPLY, ok ? 1 : 0, 0, nullptr);
  return WsOutcome::kAnswered;
}

WsOutcome AnswerCheckToken(DsConnect& s, const WsRequest& r, SkbPtr*) {
  const bool equal = WsTokensEqual(r.token, s.m_nToken);
  if (equal) s.m_tLastRecvMs = s.NowMs();
  s.SendCmd(0, r.cmdid + 1, equal ? 1 : 0, 0, nullptr);
  return WsOutcome::kAnswered;
}

WsOutcome AnswerConvertCoord(DsConnect& s, const WsRequest& r, SkbPtr*) {
  s.m_tLastRecvMs = s.NowMs();
  const Json::Value& msg = *r.msg;
  const Json::Value& list = JsonMember(msg, "Latlngs");
  const uint32_t n = WsIsList(msg, "Latlngs") ? WsListCount(list) / 2 : 0;
  if (n == 0) {
    s.SendCmd(1, 0, WS_CONVERT_COORD_REPLY, 0, 0, nullptr, 0);
    return WsOutcome::kAnswered;
  }
  const bool from_bd09 = WsInt(msg, "CoordType") == 2;
  std::string text = "\"Latlngs\":[";
  text.reserve(kPointTextMax * n + 64);
  // Walked in order: an index lookup searches the array's tree each time.
  auto value = list.begin();
  for (uint32_t i = 0; i < n; ++i) {
    double lat = JsonGetDouble(*value++);
    double lng = JsonGetDouble(*value++);
    if (from_bd09) {
      FromBd09(&lat, &lng);
    } else {
      ToBd09(&lat, &lng);
    }
    AppendPoint(text, lat, lng);
  }
  text.pop_back();
  text.append("],\"CoordType\":").append(from_bd09 ? "1" : "2");
  s.SendCmd(1, 0, WS_CONVERT_COORD_REPLY, static_cast<int>(n), static_cast<int>(text.size()), text.data(), 0);
  return WsOutcome::kAnswered;
}
