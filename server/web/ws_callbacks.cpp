#include "server/web/ws_callbacks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/sys/debug_log.h"
#include "server/engine/conn_log.h"
#include "server/engine/ds_commu.h"
#include "server/web/requests/ws_request.h"
#include "server/web/ws_ids.h"
#include "server/web/ws_read_guard.h"
#include "server/web/ws_server.h"

namespace {

// Kept at the front of the per-connection data of the "ws" and "wss" protocols.
struct WsConnData {
  int32_t socket;
  int32_t conn_id;
};

WsServer& ServerOf(lws* wsi) { return *static_cast<WsServer*>(lws_context_user(lws_get_context(wsi))); }

uint32_t PeerAddress(int fd) {
  sockaddr_in addr{};
  socklen_t size = sizeof(addr);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0 || addr.sin_family != AF_INET) return 0;
  return addr.sin_addr.s_addr;
}

int OnEstablished(WsServer& server, lws* wsi) {
  const int fd = lws_get_socket_fd(wsi);
  if (fd <= 0) return -1;
  if (!WsReadGuardUpgraded(fd)) {
    if (ConnLogAllowed()) {
      PrintLog(1, "WsProtocolCallback,Error,fd=%d: not a first request, or data before its answer", fd);
    }
    return -1;
  }
  DsCommu& engine = server.engine();
  auto* session = new (std::nothrow) DsConnect(&engine);
  if (session == nullptr) return -1;
  session->m_hSocket = fd;
  session->m_nPeerAddr = PeerAddress(fd);
  session->m_tLastRecvMs = session->NowMs();
  session->m_pWsi = wsi;
  const int32_t conn_id = session->m_iConnId;
  server.door().OnSession(wsi, *session);
  if (!engine.AdoptSession(session)) {
    // A second socket in an occupied slot is refused, as the accept thread does.
    engine.ForgetNotLoggedIn(*session);
    delete session;
    PrintLog(1, "WsProtocolCallback,Error,slot of fd=%d is in use", fd);
    return -1;
  }
  WsSetSockId(wsi, fd, conn_id);
  server.AddConnection(fd, wsi);
  return 0;
}

// Who sent a session's messages, for the web worker's turns: the logged-in
// account, else the connection itself (numbered past every account).
int64_t WorkerSender(const DsConnect& session) {
  const int64_t owner = session.BudgetOwner();
  return owner != 0 ? owner : (int64_t{1} << 62) + session.m_hSocket;
}

int OnReceive(WsServer& server, lws* wsi, const void* in, size_t len) {
  int32_t conn_id = 0;
  const int32_t fd = WsGetSockId(wsi, &conn_id);
  if (fd <= 0) return 0;
  if (lws_frame_is_binary(wsi)) {
    static const char kReason[] = "text messages only";
    lws_close_reason(wsi, static_cast<lws_close_status>(kWsCloseUnsupported),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(kReason)), sizeof(kReason) - 1);
    return -1;
  }
  const bool final = lws_is_final_fragment(wsi) != 0;
  DsCommu& engine = server.engine();
  int code = 0;
  int64_t sender = 0;
  bool pool = false;
  bool held = false;
  {
    const ClientLock session = engine.LockClient(fd, conn_id);
    if (!session) return -1;  // closed by the engine meanwhile
    // The session's traffic, as the TCP door counts it, for its logout line
    // and the consoles' connection list.
    session->m_nBytesRecv += static_cast<int64_t>(len);
    code = session->RecvWebsocketMsg(static_cast<const uint8_t*>(in), len, final,
                                     lws_remaining_packet_payload(wsi));
    sender = WorkerSender(*session);
    pool = IsPoolClass(session->CurrentBudgetClass());
    // Held back for its unread answers: it reads nothing more until it goes on.
    held = (code == 0 || code == kWsDeferred) && session->SendHeld();
    if (held) session->m_bRecvHeldForSend = true;
  }
  if (code == kWsHeldForLogin || code == kWsHeldForBudget) {
    lws_rx_flow_control(wsi, 0);
    return 0;
  }
  if (held && code == 0) lws_rx_flow_control(wsi, 0);
  if (code == kWsDeferred) {
    // The connection reads nothing more until the worker has dealt it.
    lws_rx_flow_control(wsi, 0);
    (pool ? server.pool_worker() : server.worker()).Defer(fd, conn_id, sender);
    return 0;
  }
  if (code != 0) {
    lws_close_reason(wsi, static_cast<lws_close_status>(code), nullptr, 0);
    return -1;
  }
  return 0;
}

// An answer goes to the library a piece at a time, and only while the socket
// takes what it is given: what the library keeps of a piece the socket did
// not take is small, and the rest stays in the session's counted queue.
constexpr size_t kWsPiece = 16 * 1024;
// Pieces one writable report may write, so one connection does not keep the
// service thread from the others.
constexpr int kWsPiecesPerTurn = 64;

// A session whose login was ended, its answers written: its connection
// closes with a close frame (the library then reports it closed).
int CloseEnded(lws* wsi, int code) {
  static const char kReason[] = "the login has ended";
  lws_close_reason(wsi, static_cast<lws_close_status>(code),
                   reinterpret_cast<unsigned char*>(const_cast<char*>(kReason)), sizeof(kReason) - 1);
  return -1;
}

int OnWritable(WsServer& server, lws* wsi) {
  int32_t conn_id = 0;
  const int32_t fd = WsGetSockId(wsi, &conn_id);
  if (fd <= 0) return 0;
  DsCommu& engine = server.engine();
  thread_local std::vector<uint8_t> buffer;
  for (int turn = 0; turn < kWsPiecesPerTurn; ++turn) {
    ClientLock session = engine.LockClient(fd, conn_id);
    if (!session) return -1;  // the session ended: the library closes the connection
    if (session->m_bSendOverflow) {
      session->LogSendOverflow();
      session->Close(false);
      return -1;
    }
    if (session->m_sendQueue.empty()) return session->m_nWsEndCode != 0 ? CloseEnded(wsi, session->m_nWsEndCode) : 0;
    SkbNode& node = *session->m_sendQueue.front();
    const size_t length = static_cast<size_t>(node.MsgLen());
    const size_t offset = static_cast<size_t>(node.nSent);
    const size_t piece = std::min(length - offset, kWsPiece);
    int mode = offset == 0 ? LWS_WRITE_TEXT : LWS_WRITE_CONTINUATION;
    if (offset + piece < length) mode |= LWS_WRITE_NO_FIN;
    buffer.resize(LWS_PRE + piece);
    if (piece > 0) memcpy(buffer.data() + LWS_PRE, node.Body() + offset, piece);
    session->m_nBytesSent += static_cast<int64_t>(piece);
    node.nSent = static_cast<int32_t>(offset + piece);
    if (offset + piece == length) {
      session->DropSend(session->m_sendQueue.begin());
      session->ResumeSendIfDrained(engine);
    }
    const bool more = !session->m_sendQueue.empty();
    const bool ending = session->m_nWsEndCode != 0;
    // The write below holds no slot: the engine may queue more meanwhile.
    session.Unlock();
    if (lws_write(wsi, buffer.data() + LWS_PRE, piece, static_cast<lws_write_protocol>(mode)) <
        static_cast<int>(piece)) {
      return -1;
    }
    if (!more) {
      // The close frame goes behind the notice, from the next callback.
      if (ending) lws_callback_on_writable(wsi);
      break;
    }
    if (turn + 1 == kWsPiecesPerTurn || lws_send_pipe_choked(wsi)) {
      lws_callback_on_writable(wsi);
      break;
    }
  }
  return 0;
}

// What the library tells the first protocol of every connection: clients
// waiting on the door's listener, new connections and ends. -1: not one of
// those.
int OnDoorEvent(lws* wsi, lws_callback_reasons reason) {
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
      // The listener is the only descriptor of another kind the library watches.
      if (ServerOf(wsi).door().IsListener(wsi)) ServerOf(wsi).door().TakeWaiting();
      return 0;
    case LWS_CALLBACK_WSI_CREATE:
      ServerOf(wsi).door().OnCreate(wsi);
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      ServerOf(wsi).door().OnDestroy(wsi);
      WsCloseSession(ServerOf(wsi), wsi);
      return 0;
    default:
      return -1;
  }
}

}  // namespace

int32_t WsGetSockId(lws* wsi, int32_t* conn_id) {
  const auto* data = wsi != nullptr ? static_cast<const WsConnData*>(lws_wsi_user(wsi)) : nullptr;
  if (conn_id != nullptr) *conn_id = data != nullptr ? data->conn_id : 0;
  return data != nullptr ? data->socket : 0;
}

void WsSetSockId(lws* wsi, int32_t socket, int32_t conn_id) {
  auto* data = static_cast<WsConnData*>(lws_wsi_user(wsi));
  if (data == nullptr) return;
  data->socket = socket;
  data->conn_id = conn_id;
}

void WsCloseSession(WsServer& server, lws* wsi) {
  int32_t conn_id = 0;
  const int32_t fd = WsGetSockId(wsi, &conn_id);
  if (fd < 1) return;
  WsSetSockId(wsi, 0, 0);  // the library may report the end twice (closed, destroyed)
  server.RemoveConnection(fd, wsi);
  DsCommu& engine = server.engine();
  // Only the connection's own session: a newer one in the slot has another id.
  if (const ClientLock session = engine.LockClient(fd, conn_id)) session->Close(false);
}

int WsProtocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  if (const int door = OnDoorEvent(wsi, reason); door >= 0) return door;
  switch (reason) {
    case LWS_CALLBACK_ESTABLISHED:
      return OnEstablished(ServerOf(wsi), wsi);
    case LWS_CALLBACK_RECEIVE:
      return OnReceive(ServerOf(wsi), wsi, in, len);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return OnWritable(ServerOf(wsi), wsi);
    case LWS_CALLBACK_CLOSED:
      WsCloseSession(ServerOf(wsi), wsi);
      return 0;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
      ServerOf(wsi).FlushWriteRequests();
      return 0;
    case LWS_CALLBACK_HTTP:
      // Only when this protocol is the first: no file mount without the HTTP flag.
      return WsAnswerHttp(ServerOf(wsi), wsi, static_cast<const char*>(in));
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, len);
  }
}

int WsHttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  if (const int door = OnDoorEvent(wsi, reason); door >= 0) return door;
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return WsAnswerHttp(ServerOf(wsi), wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
      ServerOf(wsi).FlushWriteRequests();
      return 0;
    default:
      break;
  }
  return lws_callback_http_dummy(wsi, reason, user, in, len);
}
