#include "server/web/ws_door.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/sys/debug_log.h"
#include "platform/net/socket.h"
#include "server/engine/conn_log.h"
#include "server/engine/ds_commu.h"
#include "server/web/ws_read_guard.h"

namespace {

// Clients taken in one turn of the service loop: the rest wait for the next
// turn, after the connections it serves had theirs.
constexpr int kTakenPerTurn = 32;

template <typename T>
T* OwnerOf(lws_sorted_usec_list_t* sul) {
  // The timer's list entry is its first member.
  return reinterpret_cast<T*>(sul);
}

}  // namespace

bool WsDoor::Listen(uint16_t port, std::string* reason) {
  const int fd = SocketCreateTcp();
  if (fd < 0) {
    *reason = strerror(errno);
    return false;
  }
  if (!SocketSetReuseAddr(fd) || !SocketBindAny(fd, port) || listen(fd, SOMAXCONN) != 0 ||
      !SocketSetNonBlocking(fd)) {
    *reason = strerror(errno);
    SocketClose(fd);
    return false;
  }
  listen_fd_ = fd;
  return true;
}

bool WsDoor::Open(lws_context* context) {
  context_ = context;
  sweep_timer_.owner = this;
  rest_timer_.owner = this;
  backoff_.Hold();
  ScheduleSweep();
  // The context's only host, made with no listener of its own: the clients
  // handed to it are served as its listener's would be, over TLS when it has
  // a certificate.
  vhost_ = lws_get_vhost_by_name(context, "default");
  if (vhost_ == nullptr || listen_fd_ < 0) return false;
  // The library watches the listener and tells the first protocol when
  // clients wait; from here it closes the socket when its context ends.
  lws_sock_file_fd_type listener{};
  listener.filefd = listen_fd_;
  listener_ = lws_adopt_descriptor_vhost(vhost_, LWS_ADOPT_RAW_FILE_DESC, listener, nullptr, nullptr);
  return listener_ != nullptr;
}

void WsDoor::Close() {
  if (context_ != nullptr) {
    lws_sul_cancel(&sweep_timer_.sul);
    lws_sul_cancel(&rest_timer_.sul);
  }
  if (listener_ == nullptr && listen_fd_ >= 0) SocketClose(listen_fd_);
  listen_fd_ = -1;
  listener_ = nullptr;
  context_ = nullptr;
  vhost_ = nullptr;
  resting_ = false;
  backoff_.Release();
}

void WsDoor::TakeWaiting() {
  for (int taken = 0; taken < kTakenPerTurn && listener_ != nullptr && !resting_; ++taken) {
    uint32_t peer = 0;
    const int fd = SocketAccept(listen_fd_, &peer);
    if (fd >= 0) {
      backoff_.Accepted();
      HandOver(fd, peer);
      continue;
    }
    const int err = errno;
    if (SocketWouldBlock(err)) return;
    if (!AcceptBackOff::IsNothingWaiting(err)) Rest(err);
  }
}

void WsDoor::HandOver(int fd, uint32_t peer) {
  if (!engine_.CountNotLoggedIn(peer, true)) {
    if (ConnLogAllowed()) {
      char ip[16];
      FormatIpv4Net(peer, ip);
      PrintLog(1, "StartWebsocket,Error,%s has its cap of connections without a login, or the web door is full", ip);
    }
    SocketClose(fd);
    return;
  }
  // Its bytes are followed from the first, before the library reads any.
  WsReadGuardWatch(fd);
  handed_ = Pending{peer, engine_.clock().NowMs(), true};
  handed_wsi_ = nullptr;
  handing_over_ = true;
  lws_sock_file_fd_type client{};
  client.sockfd = fd;
  const auto type = static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP | LWS_ADOPT_ALLOW_SSL);
  const lws* wsi = lws_adopt_descriptor_vhost(vhost_, type, client, nullptr, nullptr);
  handing_over_ = false;
  if (wsi != nullptr) return;
  // The library closed the socket. A connection it made and dropped has
  // told its end, unless it was dropped before it was whole.
  if (handed_wsi_ == nullptr) {
    engine_.ForgetNotLoggedInAddress(peer, true);
    return;
  }
  OnDestroy(handed_wsi_);
}

void WsDoor::OnCreate(lws* wsi) {
  if (!handing_over_ || handed_wsi_ != nullptr) return;
  handed_wsi_ = wsi;
  connections_[wsi] = handed_;
}

void WsDoor::OnSession(lws* wsi, DsConnect& session) {
  auto it = connections_.find(wsi);
  if (it == connections_.end()) return;
  if (it->second.counted) {
    session.m_bCountedNotLoggedIn = true;
    session.m_nPeerAddr = it->second.peer;  // the address it was counted against
  }
  connections_.erase(it);
}

void WsDoor::OnDestroy(lws* wsi) {
  if (IsListener(wsi)) {
    // The library closed it while serving (the socket failed): the port
    // takes no one until the web service starts again.
    PrintLog(1, "StartWebsocket,Error,the listening socket failed, the web port takes no new connections");
    listener_ = nullptr;
    listen_fd_ = -1;
    return;
  }
  auto it = connections_.find(wsi);
  if (it == connections_.end()) return;
  if (it->second.counted) engine_.ForgetNotLoggedInAddress(it->second.peer, true);
  connections_.erase(it);
}

void WsDoor::Rest(int err) {
  accept_failures_.fetch_add(1, std::memory_order_relaxed);
  // Out of descriptors or memory, above all: the connections we have stay,
  // and the waiting client is taken once something is freed.
  const uint32_t rest_ms = backoff_.RestAfter([err] {
    PrintLog(1, "StartWebsocket,Error,accept failed,errno=%d (%s), waiting", err, strerror(err));
  });
  resting_ = true;
  lws_rx_flow_control(listener_, 0);
  lws_sul_schedule(context_, 0, &rest_timer_.sul, RestOver, lws_usec_t{rest_ms} * 1000);
}

void WsDoor::RestOver(lws_sorted_usec_list_t* sul) {
  WsDoor* door = OwnerOf<Timer>(sul)->owner;
  door->resting_ = false;
  if (door->listener_ != nullptr) lws_rx_flow_control(door->listener_, 1);
}

void WsDoor::ScheduleSweep() {
  const lws_usec_t every = lws_usec_t{std::max<uint32_t>(engine_.config().manager_interval_ms, 10)} * 1000;
  lws_sul_schedule(context_, 0, &sweep_timer_.sul, SweepDue, every);
}

void WsDoor::SweepDue(lws_sorted_usec_list_t* sul) {
  WsDoor* door = OwnerOf<Timer>(sul)->owner;
  door->Sweep();
  if (door->context_ != nullptr) door->ScheduleSweep();
}

void WsDoor::Sweep() {
  // Connections that are no session yet (plain HTTP, an upgrade under way)
  // have the deadline of a TCP client without a login, from the accept.
  const uint64_t now = engine_.clock().NowMs();
  const uint64_t limit = engine_.config().silent_before_login_ms;
  for (auto& [wsi, pending] : connections_) {
    if (now > pending.accepted_ms && now - pending.accepted_ms > limit) {
      lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
  }
}
