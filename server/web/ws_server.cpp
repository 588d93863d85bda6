#include "server/web/ws_server.h"

#include <libwebsockets.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

#include "foundation/sys/debug_log.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/service_config.h"
#include "server/web/ws_callbacks.h"
#include "server/web/ws_library_log.h"
#include "server/web/ws_read_guard.h"

namespace {

constexpr size_t kWsSessionData = 1024;
constexpr size_t kWsRecvBuffer = 10240;

const lws_protocols kHttpOnly = {"http-only", WsHttpCallback, 0, 0, 0, nullptr, 0};
const lws_protocols kWs = {"ws", WsProtocolCallback, kWsSessionData, kWsRecvBuffer, 0, nullptr, 0};
const lws_protocols kWss = {"wss", WsProtocolCallback, kWsSessionData, kWsRecvBuffer, 0, nullptr, 0};
const lws_protocols kEnd = {nullptr, nullptr, 0, 0, 0, nullptr, 0};

// The protocol table by the flags: websockets alone, both, or files alone.
std::vector<lws_protocols> ProtocolTable(const WebSocketSetting& s) {
  if (s.http_flag <= 0) return {kWs, kWss, kEnd};
  if (s.service_flag > 0) return {kHttpOnly, kWs, kWss, kEnd};
  return {kHttpOnly, kEnd};
}

// A flag of 2 serves over TLS: the context then loads the certificate.
bool UsesTls(const WebSocketSetting& s) { return s.http_flag > 1 || s.service_flag > 1; }

// The context's creation info; the library keeps pointers into protocols
// and the texts, which must outlive the context.
lws_context_creation_info CreationInfo(const WebSocketSetting& s, void* user, const std::vector<lws_protocols>& protocols,
                                       const std::string& ca, const std::string& cert, const std::string& key) {
  lws_context_creation_info info{};
  // The door owns the listener and hands each client over; a host without a
  // listener of its own still serves them over TLS when it has a certificate.
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = protocols.data();
  info.gid = -1;
  info.uid = -1;
  info.user = user;
  info.alpn = "http/1.1";
  info.options = LWS_SERVER_OPTION_VALIDATE_UTF8 | LWS_SERVER_OPTION_DISABLE_IPV6;
  if (UsesTls(s)) {
    info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.ssl_cert_filepath = cert.c_str();
    info.ssl_private_key_filepath = key.c_str();
    if (!ca.empty()) info.ssl_ca_filepath = ca.c_str();
  }
  return info;
}

}  // namespace

WsServer::WsServer(DsCommu& engine) : engine_(engine), door_(engine) {}

WsServer::~WsServer() {
  // The thread uses this object: it is joined whatever it takes.
  Stop(UINT32_MAX);
}

void WsServer::LogStart(const char* what, const std::string& reason) {
  if (engine_.service_log() == nullptr) return;
  engine_.service_log()->Write("%s, wssflag=%d,httpflag=%d,port=%d%s%s", what, setting_.service_flag,
                               setting_.http_flag, setting_.port, reason.empty() ? "" : ", ", reason.c_str());
}

void WsServer::StartFailed(const std::string& reason, const char* what_to_change) {
  LogStart("StartWebsocketError", reason);
  // The rest of the server runs on: without this line nobody at the terminal would know.
  fprintf(stderr, "DravikService: the web interface did not start on port %d: %s; %s\n", setting_.port,
          reason.c_str(), what_to_change);
}

bool WsServer::Start(const WebSocketSetting& setting) {
  std::lock_guard<std::mutex> start_guard(start_mutex_);
  if (IsRunning()) return true;
  if (!JoinEnded(kStopBudgetMs)) {
    PrintLog(1, "StartWebsocket,Error,the last websocket thread is still ending");
    LogStart("StartWebsocketError");
    return false;
  }
  setting_ = setting;
  ResolveHttpRoot();
  if (!CheckStartable()) return false;
  // Unmasked client frames end their connection; the library would take them.
  if (!WsReadGuardInstall() && engine_.service_log() != nullptr) {
    engine_.service_log()->Write(
        "StartWebsocket, unmasked client frames are taken: the web library's reads could not be guarded");
  }
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  // The workers first: the websocket thread hands them long messages as soon
  // as it serves.
  worker_.Start();
  pool_worker_.Start();
  run_state_ = 1;
  thread_ = StartThread("DsWebsocket", [this, &started] { Serve(started); });
  const bool ok = result.get();
  if (!ok) {
    thread_.join();
    worker_.Stop();
    pool_worker_.Stop();
  }
  return ok;
}

void WsServer::ResolveHttpRoot() {
  http_root_.clear();
  if (setting_.http_flag <= 0) return;
  char resolved[PATH_MAX];
  const std::string root = FieldText(setting_.http_root);
  if (!root.empty() && realpath(root.c_str(), resolved) != nullptr) http_root_ = resolved;
}

bool WsServer::CheckStartable() {
  if ((setting_.http_flag <= 0 && setting_.service_flag <= 0) || setting_.port <= 0 || setting_.port > 65535) {
    StartFailed("no port, or neither the websocket nor the HTTP service switched on",
                "set \"WebSocketPort\" and \"WebSocketServiceFlag\" or \"WebSocketHttpFlag\"");
    return false;
  }
  // A port another program holds is told here, with the system's reason.
  if (std::string busy; !door_.Listen(static_cast<uint16_t>(setting_.port), &busy)) {
    StartFailed(busy, "free the port or change \"WebSocketPort\"");
    return false;
  }
  if (!UsesTls(setting_)) return true;
  // Told here rather than by the library, whose failed start leaves memory behind.
  const std::pair<const char*, const char*> files[] = {{setting_.cert_path, "WebSocketCertPath"},
                                                       {setting_.key_path, "WebSocketKeyPath"}};
  for (const auto& [file, key] : files) {
    const std::string path = FieldText(file, sizeof(setting_.cert_path));
    if (access(path.c_str(), R_OK) != 0) {
      const std::string reason = "cannot read \"" + path + "\": " + strerror(errno);
      PrintLog(1, "StartWebsocket,Error,cannot read %s", path.c_str());
      StartFailed(reason, ("change \"" + std::string(key) + "\"").c_str());
      door_.Close();
      return false;
    }
  }
  return true;
}

void WsServer::Serve(std::promise<bool>& started) {
  // The context is made, served and destroyed on this thread alone.
  const std::vector<lws_protocols> protocols = ProtocolTable(setting_);
  const std::string ca = FieldText(setting_.ca_path);
  const std::string cert = FieldText(setting_.cert_path);
  const std::string key = FieldText(setting_.key_path);
  const lws_context_creation_info info = CreationInfo(setting_, this, protocols, ca, cert, key);
  lws_set_log_level(LLL_ERR | LLL_WARN, WsLibraryLog);
  lws_context* context = lws_create_context(&info);
  if (context == nullptr || !door_.Open(context)) {
    door_.Close();
    if (context != nullptr) lws_context_destroy(context);
    // The library gives no reason.
    if (context == nullptr && UsesTls(setting_)) {
      StartFailed("the TLS files could not be loaded",
                  "check \"WebSocketCertPath\", \"WebSocketKeyPath\" and \"WebSocketCaPath\"");
    } else {
      StartFailed("the web library could not start", "see the debug log");
    }
    run_state_ = 0;
    started.set_value(false);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    context_ = context;
  }
  LogStart("StartWebsocket OK");
  started.set_value(true);
  Run();
}

void WsServer::Run() {
  while (run_state_.load() == 1) {
    if (lws_service(context_, 0) < 0) break;
  }
  door_.Close();
  lws_context* context;
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    context = context_;
    context_ = nullptr;
    pending_.clear();
    resumed_.clear();
    ended_.clear();
    ending_.clear();
  }
  // Closes every connection; their sessions close in the destroyed callbacks.
  lws_context_destroy(context);
  connections_.clear();
  run_state_ = 0;
}

bool WsServer::Stop(uint32_t budget_ms) {
  std::lock_guard<std::mutex> start_guard(start_mutex_);
  if (!thread_.joinable()) return true;
  int32_t running = 1;
  run_state_.compare_exchange_strong(running, 2);
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    if (context_ != nullptr) lws_cancel_service(context_);
  }
  worker_.Stop();
  pool_worker_.Stop();
  if (JoinEnded(budget_ms)) return true;
  PrintLog(1, "WsServer::Stop,the websocket thread is still busy after %u ms", budget_ms);
  return false;
}

bool WsServer::JoinEnded(uint32_t wait_ms) {
  if (!thread_.joinable()) return true;
  // The thread sets the run state to 0 as its last step.
  constexpr uint32_t kLookMs = 10;
  for (uint32_t waited = 0; run_state_.load() != 0 && waited < wait_ms; waited += kLookMs) SleepMs(kLookMs);
  if (run_state_.load() != 0) return false;
  thread_.join();
  return true;
}

void WsServer::RequestWrite(int32_t socket) {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  if (context_ == nullptr) return;
  pending_.push_back(socket);
  if (pending_.size() == 1) lws_cancel_service(context_);
}

void WsServer::RequestClose(int32_t socket, int32_t conn_id) {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  if (context_ == nullptr) return;
  ended_.push_back({socket, conn_id});
  lws_cancel_service(context_);
}

void WsServer::RequestEnd(int32_t socket, int32_t conn_id) {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  if (context_ == nullptr) return;
  ending_.push_back({socket, conn_id});
  lws_cancel_service(context_);
}

void WsServer::Resume(int32_t socket, int32_t conn_id, int code) {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  if (context_ == nullptr) return;
  resumed_.push_back({{socket, conn_id}, code});
  lws_cancel_service(context_);
}

void WsServer::FlushWriteRequests() {
  std::vector<int32_t> sockets;
  std::vector<Resumed> resumed;
  std::vector<SessionConnection> ended;
  std::vector<SessionConnection> ending;
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    sockets.swap(pending_);
    resumed.swap(resumed_);
    ended.swap(ended_);
    ending.swap(ending_);
  }
  for (int32_t socket : sockets) {
    auto it = connections_.find(socket);
    if (it != connections_.end()) lws_callback_on_writable(it->second);
  }
  for (const SessionConnection& e : ended) {
    lws* wsi = ConnectionOf(e);
    if (wsi == nullptr) continue;
    // The writable callback, finding no session, closes it; a client that
    // reads nothing never makes the socket writable, so the library's
    // timer closes it then.
    lws_callback_on_writable(wsi);
    lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, 1);
  }
  for (const SessionConnection& e : ending) {
    lws* wsi = ConnectionOf(e);
    if (wsi == nullptr) continue;
    // The writable callback writes the notice and closes with a close frame;
    // a client that reads too little for that is dropped by the timer.
    lws_callback_on_writable(wsi);
    lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kEndGraceSeconds);
  }
  for (const Resumed& r : resumed) {
    lws* wsi = ConnectionOf(r.session);
    if (wsi == nullptr) continue;
    if (r.code == 0) {
      // Only when neither the web worker nor a hold for unread answers still
      // keeps the connection from reading.
      const ClientLock session = engine().LockClient(r.session.socket, r.session.conn_id);
      if (session && session->SendHeld()) session->m_bRecvHeldForSend = true;
      if (session && (session->m_bWsDeferred || session->m_bRecvHeldForSend || session->m_bRecvHeldForBudget)) {
        continue;
      }
      lws_rx_flow_control(wsi, 1);
    } else {
      lws_close_reason(wsi, static_cast<lws_close_status>(r.code), nullptr, 0);
      lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
  }
}

lws* WsServer::ConnectionOf(const SessionConnection& session) const {
  auto it = connections_.find(session.socket);
  int32_t conn_id = 0;
  if (it == connections_.end() || WsGetSockId(it->second, &conn_id) != session.socket || conn_id != session.conn_id) {
    return nullptr;
  }
  return it->second;
}

void WsServer::RemoveConnection(int32_t socket, lws* wsi) {
  auto it = connections_.find(socket);
  if (it != connections_.end() && it->second == wsi) connections_.erase(it);
}
