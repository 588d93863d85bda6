// The bodies of the message requests of web clients: sending a message, and
// asking for a message's extension data and for the message history.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/random.h"
#include "objects/json/json_values.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_transfer.h"
#include "server/session/ds_connect.h"
#include "server/web/requests/ws_members.h"
#include "server/web/requests/ws_message_json.h"
#include "server/web/requests/ws_request_forms.h"

namespace {

constexpr int32_t kSendLoginWord = 600;
constexpr int32_t kHistoryDefaultCount = 50;
constexpr int64_t kPartFlagFrom = 4096;

}  // namespace

int32_t FreshRandom31() {
  DRandom random;
  random.Clear();
  return random.Init().Next31(false);
}

WsOutcome BuildExtMsgGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  SkbPtr node = NewRequestPacket(r, 32);
  if (node) {
    uint8_t* b = node->Body();
    StoreI64(b, WsIntWide(m, "ExtID"));
    StoreI64(b + 8, WsIntWide(m, "LogID"));
    StoreI32(b + 16, WsInt(m, "ExtLen"));
    b[26] = WsByte(m, "ExtType");
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildHistoryMsgGet(DsConnect&, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  SkbPtr node = NewRequestPacket(r, 56);
  if (node) {
    uint8_t* b = node->Body();
    StoreI64(b, WsIntWide(m, "UserID"));
    StoreI32(b + 8, WsInt(m, "tmStart"));
    const int32_t count = WsInt(m, "nMsg");
    StoreI32(b + 12, count == 0 ? kHistoryDefaultCount : count);
  }
  return WsPacketOutcome(std::move(node), packet);
}

WsOutcome BuildSendMessage(DsConnect& s, const WsRequest& r, SkbPtr* packet) {
  const Json::Value& m = *r.msg;
  std::string text;
  ObjPack pack;
  TxtMsgJsonToText(text, JsonMember(m, "TxtMsg"), pack, s.m_nCoordChoice);
  std::vector<uint8_t> record;
  int32_t stored = 0;
  const int64_t length = PackObjTransfer(WsIntWide(m, "UserID"), text, &pack, record, &stored);
  if (length < 1 || length > kMaxMsgLen - 8) return WsOutcome::kRefused;
  const int32_t local_id = FreshRandom31();
  SkbPtr node = NewRequestPacket(r, static_cast<int32_t>(length + 8));
  if (!node) return WsOutcome::kRefused;
  memcpy(node->Body(), record.data(), static_cast<size_t>(length));
  StoreI64(node->Body() + length, local_id);
  node->SetValue(static_cast<uint32_t>(local_id));
  // A long message travels in pieces, as a client would send it.
  node->SetPartFlag(length + 8 > kPartFlagFrom ? 1 : 0);
  // The session now speaks the transfer form: the database workers decode its
  // messages by this word (read from the client version on this side).
  s.m_nLoginWord = kSendLoginWord;
  s.m_nClientVersion = std::max(s.m_nClientVersion, kSendLoginWord);
  return WsPacketOutcome(std::move(node), packet);
}
