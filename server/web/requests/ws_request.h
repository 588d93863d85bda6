// The websocket request adapter: one JSON message of a web client becomes
// either an answer of the adapter's own or the packet command a TCP client
// would have sent, queued for the session's deal loop.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "server/engine/skb.h"

class DsConnect;

// The largest message a session may send: small before a login (a login is
// a few hundred bytes), room for map objects and pictures after it.
inline constexpr size_t kWsMaxMessageLoggedIn = size_t{16} << 20;
// What one request of a kind may be: most are a few hundred bytes, lists of
// ids and texts need more, and only requests that carry map objects, packages
// or data may use the whole message.
inline constexpr uint32_t kWsRequestSmall = 64u << 10;
inline constexpr uint32_t kWsRequestLists = 1u << 20;
inline constexpr uint32_t kWsRequestData = static_cast<uint32_t>(kWsMaxMessageLoggedIn);
// JSON values one message may hold (counted before it is parsed): each costs
// far more parsed than written, and a short empty array is two bytes.
inline constexpr size_t kWsMaxJsonValues = 500000;

// The checked envelope of one request.
struct WsRequest {
  int cmdid = 0;
  int32_t ret = 0;
  int64_t token = 0;
  const Json::Value* msg = nullptr;  // an object, or null for an absent or null "msg"
};

enum class WsOutcome {
  kPacket,    // the packet is built: queue it
  kAnswered,  // the adapter answered (or had nothing to answer)
  kRefused,   // members missing or wrong: an error answer
};

// Builds the packet of a request (or answers it). REQUIRES: slot locked.
using WsRequestBuilder = WsOutcome (*)(DsConnect& session, const WsRequest& request, SkbPtr* packet);

enum class WsTokenRule : uint8_t {
  kNone,      // built without the token test
  kTest,      // the token must be the session's
  kAnswered,  // the test is the request itself
};

struct WsRequestForm {
  int cmdid;
  int cmd;             // the packet command it becomes; 0 for the adapter's own
  WsTokenRule token;
  WsRequestBuilder build;  // null: the body is not built yet (an error answer)
  uint32_t max_len = kWsRequestSmall;  // the longest message of this kind
};

// What is known of a message before it is parsed: its top-level "cmdid" when
// that is written as a whole number (0 otherwise), and an upper bound of the
// JSON values it holds.
struct WsMessagePeek {
  int cmdid = 0;
  size_t values = 0;
};
WsMessagePeek PeekWsMessage(std::string_view text);

const WsRequestForm* FindWsRequestForm(int cmdid);
std::span<const WsRequestForm> WsRequestForms();

// A complete packet of cmd with a zeroed body of body_len bytes, as a client
// would have sent it plainly; null when memory is short.
SkbPtr NewWsPacket(int cmd, int32_t body_len);

// Deals one complete message. 0, or the close code the connection must end
// with (after 1011 the session is gone; otherwise it ends with the connection).
int DealWsMessage(DsConnect& session, std::string_view text);

// Messages longer than this are parsed and dealt away from the thread that
// serves every web client (RecvWebsocketMsg then answers kWsDeferred): by a
// logged-in client, and by a client without a login, whose longer messages
// wait for the others without a login alone.
inline constexpr size_t kWsDealInlineMax = 64u << 10;
inline constexpr size_t kWsDealInlineMaxWithoutLogin = 4u << 10;
inline constexpr int kWsDeferred = 1;
// A login was queued: the connection reads nothing more until the login is
// decided, so that what follows it is judged by what it made the session.
inline constexpr int kWsHeldForLogin = 2;
// The receive budget had no room: the connection reads nothing more until
// the engine's manager lets it go on.
inline constexpr int kWsHeldForBudget = 3;

// A message parsed without its session, and what to answer when it cannot be.
struct WsParsed {
  Json::Value root;
  int error = 0;        // 0, or the error answer's code
  int request = 0;      // the request the error answer names
  const char* reason = nullptr;
};
WsParsed ParseWsMessage(std::string_view text);
// The rest of DealWsMessage with the message parsed. REQUIRES: slot locked.
int DealParsedWsMessage(DsConnect& session, const WsParsed& parsed);

// A packet of the command the request's table row names, with a zeroed body
// of body_len bytes; null when memory is short.
SkbPtr NewRequestPacket(const WsRequest& r, int32_t body_len);

// The adapter's own requests and the logins (ws_own_requests.cpp).
WsOutcome BuildUserLogin(DsConnect& s, const WsRequest& r, SkbPtr* packet);
WsOutcome BuildAdminLogin(DsConnect& s, const WsRequest& r, SkbPtr* packet);
WsOutcome AnswerTokenLogin(DsConnect& s, const WsRequest& r, SkbPtr* packet);
WsOutcome AnswerCheckToken(DsConnect& s, const WsRequest& r, SkbPtr* packet);
WsOutcome AnswerConvertCoord(DsConnect& s, const WsRequest& r, SkbPtr* packet);
