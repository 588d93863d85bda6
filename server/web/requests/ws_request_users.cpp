// The bodies of the administration and user requests of web clients: lists
// without a body, setting and deleting groups and users, machine limits and
// user comments.
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/text/utf.h"
#include "objects/json/json_values.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_request_forms.h"

namespace {

constexpr int32_t kSetUserValue = 10000;

// The service-log line of an administrator's request refused for missing members.
void LogRefused(DsConnect& s, const char* what, int cmdid) {
  // Without a service log the line is dropped; the caller refuses the request either way.
  if (ServiceLog* out = s.m_pCommu->service_log()) {
    out->Write("WebSocketAdminLogin failed, cmdid=%d, No %s field found", cmdid, what);
  }
}

// A name into a 32-byte field: cut on a character boundary, then at a broken sequence.
void PutName(uint8_t* field, const Json::Value& msg, const char* name) {
  // The field lies inside the packet's body, so both steps work on it in place.
  auto* chars = reinterpret_cast<char*>(field);
  WsText(chars, 32, msg, name);
  CutInvalidUtf8(chars);
}

}  // namespace

// The body is empty, so only the command tells the requests sharing this builder apart.
WsOutcome BuildNoBody(DsConnect&, const WsRequest& r, SkbPtr* packet) { return WsPacketOutcome(NewRequestPacket(r, 0), packet); }

WsOutcome BuildLoginLimitGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  SkbPtr node = NewRequestPacket(r, 32);
  if (node) StoreI32(node->Body(), WsInt(*r.msg, "UserID"));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildSetUserGroup(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  // All three members are tested before a packet is made, so a refused request allocates nothing.
  if (!WsIsInt(m, "GroupID") || !WsIsInt(m, "ParentID") || !WsIsText(m, "GroupName")) {
    LogRefused(s, "GroupID or ParentID or GroupName", r.cmdid);
    return WsOutcome::kRefused;
  }
  SkbPtr node = NewRequestPacket(r, 80);
  if (node) {
    uint8_t* b = node->Body();
    StoreI32(b, WsInt(m, "GroupID"));
    StoreI32(b + 4, WsInt(m, "ParentID"));
    // The name takes bytes 8 to 39 of the 80.
    PutName(b + 8, m, "GroupName");
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildSetUser(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  if (!WsIsInt(m, "UserID") || !WsIsInt(m, "GroupID") || !WsIsText(m, "UserName")) {
    LogRefused(s, "UserID or GroupID or UserName", r.cmdid);
    return WsOutcome::kRefused;
  }
  int64_t validity = 0;
  // The value is read into 64 bits because it may exceed INT32_MAX: 3000000000 is accepted and
  // stored unsigned at byte 104. A refusal here writes no log line.
  if (!WsIntInRange(JsonMember(m, "ValidityTime"), 0, UINT32_MAX, &validity)) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, 128);
  if (!node) return WsOutcome::kRefused;
  uint8_t* b = node->Body();
  node->SetValue(kSetUserValue);
  StoreI32(b, WsInt(m, "UserID"));
  StoreI32(b + 4, WsInt(m, "GroupID"));
  PutName(b + 8, m, "UserName");
  if (WsIsText(m, "UserPwd")) {
    // Only the digest travels on; the password itself is never kept or logged.
    char digest[kPwdDigestSize];
    MakePwdDigest(JsonGetStr(JsonMember(m, "UserPwd")), digest);
    // At most 19 digest bytes go to bytes 40 to 58, which keeps them clear of the telephone number
    // at byte 60.
    memcpy(b + 40, digest, strnlen(digest, 19));
  }
  if (WsIsText(m, "UserTel")) WsText(reinterpret_cast<char*>(b + 60), 20, m, "UserTel");
  StoreU32(b + 104, static_cast<uint32_t>(validity));
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildDeleteIds(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& ids = JsonMember(*r.msg, "DelID");
  // An empty list passes this test and is refused below, without a log line.
  if (!IsJsonArrayOrNull(ids)) {
    LogRefused(s, "DelID", r.cmdid);
    return WsOutcome::kRefused;
  }
  const uint64_t n = JsonSize(ids);
  // Limiting the count before the multiplication keeps 4 * n within kMaxMsgLen and the cast to
  // int32_t.
  if (n == 0 || n > static_cast<uint64_t>(kMaxMsgLen / 4)) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(4 * n));
  if (!node) return WsOutcome::kRefused;
  for (uint64_t i = 0; i < n; ++i) {
    int64_t id = 0;
    // One bad entry, such as 2147483648, refuses the whole request, so no part of the list is
    // deleted on its own.
    if (!WsIntInRange(JsonElement(ids, i), INT32_MIN, INT32_MAX, &id)) return WsOutcome::kRefused;
    // Ids are packed without gaps: the third one, at i = 2, starts at byte 8.
    StoreI32(node->Body() + 4 * i, static_cast<int32_t>(id));
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildSetUserComment(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const char* comment = JsonGetStr(JsonMember(*r.msg, "Comment"));
  const size_t length = strlen(comment);
  // Comparing against the limit less 16 leaves room for the fixed bytes and keeps the cast below
  // in range.
  if (length > static_cast<size_t>(kMaxMsgLen) - 16) return WsOutcome::kRefused;
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(length + 16));
  if (node) {
    StoreI32(node->Body(), WsInt(*r.msg, "UserID"));
    // The comment is copied without its NUL, so its end follows from the packet's length.
    memcpy(node->Body() + 16, comment, length);
  }
  return WsPacketOutcome(std::move(node), packet);
}
