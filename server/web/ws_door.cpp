#include "server/web/ws_door.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/sys/debug_log.h"
#include "foundation/sys/rate_limit.h"
#include "platform/net/socket.h"
#include "server/engine/conn_log.h"
#include "server/engine/ds_commu.h"

namespace {

constexpr uint32_t kFirstRestMs = 10;
constexpr uint32_t kLongestRestMs = 1000;

thread_local WsDoor* t_door = nullptr;

bool IsListenerOn(int fd, int port) {
  int listening = 0;
  socklen_t size = sizeof(listening);
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) return false;
  sockaddr_in local{};
  size = sizeof(local);
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET &&
         ntohs(local.sin_port) == port;
}

}  // namespace

// The library's own look-up of a connection by its descriptor (exported by
// libwebsockets 4.1, not declared in its headers): the listener is found by
// its descriptor, since this build tells no poll changes to the protocols.
extern "C" lws* wsi_from_fd(const lws_context* context, int fd);

namespace {

lws* FindListener(lws_context* context, int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return nullptr;
  lws* found = nullptr;
  for (dirent* entry = readdir(dir); entry != nullptr && found == nullptr; entry = readdir(dir)) {
    const int fd = atoi(entry->d_name);
    if (fd > 2 && IsListenerOn(fd, port)) found = wsi_from_fd(context, fd);
  }
  closedir(dir);
  return found;
}

template <typename T>
T* OwnerOf(lws_sorted_usec_list_t* sul) {
  // The timer's list entry is its first member.
  return reinterpret_cast<T*>(sul);
}

}  // namespace

void WsSetThreadDoor(WsDoor* door) { t_door = door; }

void WsLibraryLog(int level, const char* line) {
  std::string text(line != nullptr ? line : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const char* failed = strstr(text.c_str(), "accept: errno ");
  if (failed != nullptr && t_door != nullptr) t_door->OnAcceptFailed(atoi(failed + strlen("accept: errno ")));
  // Any rate of outside events can make the library complain: a few lines a
  // second reach the log, the rest are counted.
  static RateLimit gate(10, 1000);
  uint32_t held_back = 0;
  const bool show = gate.Allow(MonotonicMs(), &held_back);
  if (held_back > 0) PrintLog(1, "libwebsockets: %u more lines in the last second", held_back);
  if (show) PrintLog(1, "libwebsockets: %s: %s", (level & LLL_ERR) != 0 ? "E" : "W", text.c_str());
}

void WsDoor::Open(lws_context* context, int port) {
  context_ = context;
  if (spare_fd_ < 0) spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  port_ = port;
  listener_ = FindListener(context, port);
  sweep_timer_.owner = this;
  rest_timer_.owner = this;
  ScheduleSweep();
}

void WsDoor::Close() {
  if (context_ != nullptr) {
    lws_sul_cancel(&sweep_timer_.sul);
    lws_sul_cancel(&rest_timer_.sul);
  }
  context_ = nullptr;
  listener_ = nullptr;
  if (spare_fd_ >= 0) close(spare_fd_);
  spare_fd_ = -1;
  resting_ = false;
  rest_ms_ = 0;
  accept_error_ = 0;
}

bool WsDoor::OnAccept(const lws_filter_network_conn_args& accepted) {
  rest_ms_ = 0;  // descriptors were there for this one
  if (accepted_waiting_) {
    // The last one never became a connection (the library ran short).
    if (accepted_.counted) engine_.ForgetNotLoggedInAddress(accepted_.peer);
    accepted_waiting_ = false;
  }
  uint32_t peer = 0;
  if (accepted.cli_addr.ss_family == AF_INET) {
    peer = reinterpret_cast<const sockaddr_in*>(&accepted.cli_addr)->sin_addr.s_addr;
  }
  if (!engine_.CountNotLoggedIn(peer, true)) {
    if (ConnLogAllowed()) {
      char ip[16];
      FormatIpv4Net(peer, ip);
      PrintLog(1, "StartWebsocket,Error,%s has its cap of connections without a login, or the web door is full", ip);
    }
    return false;
  }
  accepted_ = Pending{peer, engine_.clock().NowMs(), true};
  accepted_waiting_ = true;
  return true;
}

void WsDoor::OnCreate(lws* wsi) {
  if (!accepted_waiting_) return;
  accepted_waiting_ = false;
  connections_[wsi] = accepted_;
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
  auto it = connections_.find(wsi);
  if (it == connections_.end()) return;
  if (it->second.counted) engine_.ForgetNotLoggedInAddress(it->second.peer);
  connections_.erase(it);
}

void WsDoor::OnAcceptFailed(int err) {
  accept_failures_.fetch_add(1, std::memory_order_relaxed);
  if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) accept_error_ = err;
}

void WsDoor::AfterService() {
  if (context_ == nullptr) return;
  // The library may open its listener only once it serves; the spare
  // descriptor lets the look succeed when none are left.
  if (listener_ == nullptr) {
    if (spare_fd_ >= 0) close(spare_fd_);
    listener_ = FindListener(context_, port_);
    spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (accept_error_ == 0 || listener_ == nullptr || resting_) return;
  const int err = accept_error_;
  accept_error_ = 0;
  // Out of descriptors or memory: the connections we have stay, and the
  // waiting client is taken once something is freed.
  if (rest_ms_ == 0) {
    // The spare descriptor makes sure the line can be written.
    if (spare_fd_ >= 0) close(spare_fd_);
    PrintLog(1, "StartWebsocket,Error,accept failed,errno=%d (%s), waiting", err, strerror(err));
    spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    rest_ms_ = kFirstRestMs;
  } else {
    rest_ms_ = std::min(rest_ms_ * 2, kLongestRestMs);
  }
  resting_ = true;
  listener_rests_.fetch_add(1, std::memory_order_relaxed);
  lws_rx_flow_control(listener_, 0);
  lws_sul_schedule(context_, 0, &rest_timer_.sul, RestOver, lws_usec_t{rest_ms_} * 1000);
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
