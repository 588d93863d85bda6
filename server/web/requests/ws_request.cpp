#include "server/web/requests/ws_request.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/sys/debug_log.h"
#include "objects/json/json_values.h"
#include "platform/net/socket.h"
#include "server/engine/ds_commu.h"
#include "server/web/answers/ws_answer.h"
#include "server/web/ws_ids.h"
#include "server/web/ws_token.h"

namespace {

constexpr int kWsCloseInternal = 1011;
constexpr size_t kTokenTextMax = 99;

// The envelope: "cmdid" and "ret" JSON integers, "token" a text, "msg" an
// object, null or absent. False (and the error answered) otherwise.
bool ReadEnvelope(DsConnect& s, const Json::Value& root, WsRequest* r) {
  const Json::Value& cmdid = JsonMember(root, "cmdid");
  const Json::Value& ret = JsonMember(root, "ret");
  const Json::Value& token = JsonMember(root, "token");
  const Json::Value& msg = JsonMember(root, "msg");
  const bool cmd_ok = JsonKindOf(cmdid) == JsonKind::kInt;
  if (!cmd_ok || JsonKindOf(ret) != JsonKind::kInt || JsonKindOf(token) != JsonKind::kText ||
      !IsJsonObjectOrNull(msg)) {
    SendWsError(s, kWsErrEnvelope, cmd_ok ? static_cast<int>(JsonGetInt(cmdid)) : 0,
                "cmdid and ret must be integers, token a text and msg an object");
    return false;
  }
  r->cmdid = static_cast<int>(JsonGetInt(cmdid));
  r->ret = static_cast<int32_t>(JsonGetInt(ret));
  const char* text = JsonGetStr(token);
  r->token = ParseWsToken(std::string_view(text, strnlen(text, kTokenTextMax)));
  r->msg = &msg;
  return true;
}

// The longest message a request of cmdid may be.
size_t LongestOfKind(int cmdid) {
  const WsRequestForm* kind = FindWsRequestForm(cmdid);
  return kind != nullptr ? kind->max_len : kWsRequestSmall;
}

// The "cmdid" the parser read, which is what the request is dealt as: a key
// written with escapes or given twice may make the peek see another one.
int ParsedCmdid(const Json::Value& root) {
  const Json::Value& cmdid = JsonMember(root, "cmdid");
  return JsonKindOf(cmdid) == JsonKind::kInt ? static_cast<int>(JsonGetInt(cmdid)) : 0;
}

}  // namespace

SkbPtr NewWsPacket(int cmd, int32_t body_len) {
  SkbPtr node = NewDvSkb(body_len);
  if (!node) return nullptr;
  node->SetCmd(static_cast<uint16_t>(cmd));
  node->state = 1;
  return node;
}

SkbPtr NewRequestPacket(const WsRequest& r, int32_t body_len) {
  const WsRequestForm* form = FindWsRequestForm(r.cmdid);
  return form != nullptr && body_len >= 0 ? NewWsPacket(form->cmd, body_len) : nullptr;
}

WsParsed ParseWsMessage(std::string_view text) {
  WsParsed out;
  // Refused before the parse, whose cost grows with the values far more than
  // with the bytes.
  const WsMessagePeek peek = PeekWsMessage(text);
  if (text.size() > LongestOfKind(peek.cmdid)) {
    out = {Json::Value(), kWsErrTooLarge, peek.cmdid, "the message is longer than its request may be"};
  } else if (peek.values > kWsMaxJsonValues) {
    out = {Json::Value(), kWsErrTooLarge, peek.cmdid, "the message holds too many JSON values"};
  } else if (!ParseJsonText(text, &out.root)) {
    PrintLog(32, "RecvWebsocketMsg:error, jsReader");
    out = {Json::Value(), kWsErrNotJson, 0, "the message is not JSON"};
  } else if (!IsJsonObjectOrNull(out.root)) {
    PrintLog(32, "RecvWebsocketMsg,error, jsValue");
    out = {Json::Value(), kWsErrNotJson, 0, "the message is not a JSON object"};
  } else if (const int cmdid = ParsedCmdid(out.root); cmdid != peek.cmdid && text.size() > LongestOfKind(cmdid)) {
    out = {Json::Value(), kWsErrTooLarge, cmdid, "the message is longer than its request may be"};
  }
  return out;
}

int DealWsMessage(DsConnect& s, std::string_view text) { return DealParsedWsMessage(s, ParseWsMessage(text)); }

int DealParsedWsMessage(DsConnect& s, const WsParsed& parsed) {
  if (s.m_nWsEndCode != 0) return 0;  // its login was ended: the connection is closing
  if (parsed.error != 0) {
    SendWsError(s, parsed.error, parsed.request, parsed.reason);
    return 0;
  }
  const Json::Value& root = parsed.root;
  WsRequest request;
  if (!ReadEnvelope(s, root, &request)) return 0;
  const WsRequestForm* form = FindWsRequestForm(request.cmdid);
  if (form == nullptr) {
    SendWsError(s, kWsErrUnknownCmd, request.cmdid, "unknown cmdid");
    return 0;
  }
  if (form->token == WsTokenRule::kTest && !WsTokensEqual(request.token, s.m_nToken)) {
    SendWsError(s, kWsErrToken, request.cmdid, "the token is not this session's");
    return 0;
  }
  if (form->build == nullptr) {
    SendWsError(s, kWsErrNotBuilt, request.cmdid, "this request is not served yet");
    return 0;
  }
  SkbPtr packet;
  WsOutcome outcome;
  try {
    outcome = form->build(s, request, &packet);
  } catch (const std::exception&) {
    // Memory exhaustion in a reader: refused like a malformed request.
    outcome = WsOutcome::kRefused;
  }
  if (outcome == WsOutcome::kRefused) {
    SendWsError(s, kWsErrRefused, request.cmdid, "the request's members are missing or wrong");
    return 0;
  }
  if (outcome != WsOutcome::kPacket || !packet) return 0;
  const bool login = !s.LoggedIn() && s.IsLoginPacket(*packet);
  if (!s.QueueRecv(std::move(packet), s.CurrentRecvLimits())) return kWsClosePolicy;
  const bool budget_held = s.m_bRecvHeldForBudget;
  if (s.LoggedIn()) {
    s.m_tLastRecvMs = s.NowMs();
  } else {
    s.m_bWsAnswerOwed = true;  // its answer, should one come, is the activity
  }
  // While a database request is outstanding the packet waits; the worker's
  // answer announces the session again.
  if (s.m_iWaitEventID == 0 && !s.AnnounceDeal(*s.m_pCommu)) {
    s.Close(false);
    return kWsCloseInternal;
  }
  if (login) {
    // Read on once it is decided (the session's turn after its answer).
    s.m_bRecvHeldForLogin = true;
    return kWsHeldForLogin;
  }
  return budget_held ? kWsHeldForBudget : 0;
}

void DsConnect::FreeWsBuffer() {
  ReleaseRecvReserve();
  HoldRecv(-m_nWsBufferHeld, {}, true);
  m_nWsBufferHeld = 0;
  m_WsBuffer.clear();
  m_WsBuffer.shrink_to_fit();
  NoteRecvProgress(m_tRecvProgressMs, 0, 0, 0);
}

int64_t DsConnect::UnfinishedCounted() const {
  return IsWebsocket() ? m_nWsBufferHeld + m_nRecvReserved : DConnection::UnfinishedCounted();
}

int DsConnect::RecvWebsocketMsg(const uint8_t* data, size_t length, bool final, size_t frame_rest) {
  if (m_nWsEndCode != 0) return 0;  // its login was ended: the connection is closing
  // Nothing is read while the worker has a message; more would mix with it.
  if (m_bWsDeferred) return kWsClosePolicy;
  const size_t cap = LoggedIn() ? kWsMaxMessageLoggedIn
                                : static_cast<size_t>(m_pCommu->config().max_msg_len_before_login);
  if (length > cap || m_WsBuffer.size() > cap - length) {
    char ip[16];
    FormatIpv4Net(m_nPeerAddr, ip);
    PrintLog(1, "RecvWebsocketMsg,Error,message over %zu bytes from %s", cap, ip);
    FreeWsBuffer();
    return kWsCloseTooBig;
  }
  const size_t inline_max = IsPoolClass(CurrentBudgetClass()) ? kWsDealInlineMaxWithoutLogin : kWsDealInlineMax;
  // A message in one piece is dealt where the library holds it.
  if (final && m_WsBuffer.empty() && length <= inline_max) {
    return DealWsMessage(*this, {reinterpret_cast<const char*>(data), length});
  }
  // Waiting for the receive budget, reading paused: a piece the library
  // still hands over is kept as the one before it was.
  const bool waiting = m_bRecvHeldForBudget;
  bool refused = false;
  int64_t wait_to = 0;
  const size_t need = m_WsBuffer.size() + length;
  if (need > m_WsBuffer.capacity()) {
    // The pieces are held for the session as a packet being read is: within
    // its cap and the budget of all sessions, counted before they are taken.
    size_t want = std::min(std::max(need, m_WsBuffer.capacity() * 2), cap);
    const int64_t counted = m_nWsBufferHeld + m_nRecvReserved;
    if (static_cast<int64_t>(want) > counted) {
      // The rest of the frame is asked for with it: a frame admitted
      // completes without asking again.
      const int64_t target = std::max(static_cast<int64_t>(want), static_cast<int64_t>(std::min(need + frame_rest, cap)));
      m_bRecvMayWait = true;
      const int asked = waiting ? 0 : AskRecv(target - counted, CurrentRecvLimits());
      m_bRecvMayWait = false;
      if (asked < 0) {
        FreeWsBuffer();
        return kWsClosePolicy;
      }
      if (asked == 0) {
        // No room now: this piece is kept, counted without asking, and the
        // connection reads no more until there is.
        refused = true;
        wait_to = target;
        want = need;
        const int64_t forced = std::max(static_cast<int64_t>(need) - counted, int64_t{0});
        m_nRecvForced += forced;
        HoldRecv(forced, {}, true);
        m_nRecvReserved += forced;
      } else {
        m_nRecvReserved += target - counted;
      }
    }
    // The buffer takes its room from what is counted for it.
    const int64_t alloc = std::max(static_cast<int64_t>(want) - m_nWsBufferHeld, int64_t{0});
    m_nRecvReserved -= alloc;
    m_nWsBufferHeld += alloc;
    try {
      m_WsBuffer.reserve(want);
    } catch (const std::bad_alloc&) {
      FreeWsBuffer();
      return kWsCloseTooBig;
    }
    // What the buffer holds counts, should it have taken more than asked.
    const int64_t extra = static_cast<int64_t>(m_WsBuffer.capacity()) - m_nWsBufferHeld;
    if (extra > 0) {
      HoldRecv(extra, {}, true);
      m_nWsBufferHeld += extra;
    }
  }
  m_WsBuffer.append(reinterpret_cast<const char*>(data), length);
  if (!final) {
    NoteRecvProgress(NowMs(), 0, UnfinishedCounted(), static_cast<int64_t>(m_WsBuffer.size()));
    if (waiting) return kWsHeldForBudget;
    if (refused) {
      m_bRecvStepRefused = true;
      if (WaitAfterRefusedStep(wait_to)) return kWsHeldForBudget;
    }
    m_nRecvForced = 0;
    return 0;
  }
  m_nRecvForced = 0;
  // Whole now: what was kept for the rest of the message is let go.
  ReleaseRecvReserve();
  if (waiting) {
    CancelRecvWait();
    ReadAgain(*m_pCommu);
  }
  // A long message stays held here for the web worker: whole now.
  if (m_WsBuffer.size() > inline_max) {
    m_bWsDeferred = true;
    NoteRecvProgress(m_tRecvProgressMs, 0, 0, 0);
    NoteRecvWaiting(m_nWsBufferHeld);
    return kWsDeferred;
  }
  std::string text;
  text.swap(m_WsBuffer);  // the next message starts empty, whatever comes of this one
  FreeWsBuffer();         // the message is in hand: dealt at once, freed after
  return DealWsMessage(*this, text);
}
