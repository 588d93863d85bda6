// The engine threads: accept, the receive-and-deal loops, send and manager.
// Each loops while the engine runs and is woken by the stop (eventfd, epoll
// wake-up, event-list interrupt or stop event).
#include <poll.h>
#include <sys/socket.h>


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "foundation/sys/debug_log.h"
#include "foundation/sys/rate_limit.h"
#include "server/engine/accept_backoff.h"
#include "server/engine/conn_log.h"
#include "platform/net/socket.h"
#include "platform/process/heap_trim.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/session/session_random.h"

namespace {
constexpr int kListenBacklog = 1024;
constexpr int64_t kListWaitMs = 100;  // a taker re-checks the run flag this often
constexpr uint32_t kConnectLineStdout = 0x20;  // the detail trace: on with DebugMode=1
constexpr uint32_t kConnectLineLog = 0x10;     // the connection trace of the debug log
}  // namespace

int DsCommu::AcceptThread() {
  const uint16_t port = config_.listen_port;
  int32_t fd = DsCommuBind(config_.bind_tries, port, config_.bind_retry_ms);
  if (fd < 0) {
    if (fd == -2) {
      PrintLog(1, "AcceptThread: Error,bind failed, port = %d", port);
    } else {
      PrintLog(1, "AcceptThread: Error,bind failed, port = %d, err=%d", port, fd);
    }
    accept_running_ = 0;
    return -1;
  }
  if (listen(fd, kListenBacklog) != 0) {
    PrintLog(1, "AcceptThread: Error,bind failed, port = %d, err=%d", port, -1);
    SocketClose(fd);
    accept_running_ = 0;
    return -1;
  }
  SocketSetNonBlocking(fd);
  listen_port_ = SocketLocalPort(fd);
  PrintLog(0x10, "waitting connections on port %d...", listen_port_.load());
  int32_t expected = 0;
  if (!run_state_.compare_exchange_strong(expected, fd)) {
    // The start gave up waiting, or a stop began, while we were binding.
    SocketClose(fd);
    accept_running_ = 0;
    return -1;
  }
  listen_socket_ = fd;

  AcceptBackOff backoff;
  backoff.Hold();
  int result = 0;
  int failures = 0;
  while (IsRunning()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {accept_wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (!IsRunning()) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    uint32_t peer = 0;
    int32_t client = SocketAccept(fd, &peer);
    if (client < 0) {
      const int err = errno;
      if (AcceptBackOff::IsNothingWaiting(err)) continue;
      if (!IsRunning()) {
        PrintLog(1, "AcceptThread: m_hListenFd=0, exit");
        break;
      }
      if (AcceptBackOff::IsShortage(err)) {
        // Out of descriptors or memory: the sessions we have stay, and the
        // waiting client is taken once something is freed.
        if (!RestAfterShortage(backoff, err)) break;
        continue;
      }
      if (++failures >= 2) {
        PrintLog(1, "AcceptThread:Error,accept failed2,%d", client);
        result = -2;
        break;
      }
      PrintLog(1, "AcceptThread:Error,accept failed,%d", fd);
      SleepMs(100);
      continue;
    }
    failures = 0;
    backoff.Accepted();
    AcceptOne(client, peer);
  }
  // Closing every remaining session belongs to the stop only: a broken
  // listening socket leaves the sessions it has.
  if (!IsRunning()) CloseAllConnect(false);
  backoff.Release();
  accept_running_ = 0;
  PrintLog(1, "AcceptThread,thread exit");
  return result;
}

bool DsCommu::RestAfterShortage(AcceptBackOff& backoff, int err) {
  const uint32_t rest_ms = backoff.RestAfter([&] {
    PrintLog(1, "AcceptThread:Error,accept failed,errno=%d (%s), sessions=%d, waiting", err, strerror(err),
             CountSessions());
  });
  pollfd wake{accept_wake_fd_, POLLIN, 0};
  poll(&wake, 1, static_cast<int>(rest_ms));
  return IsRunning();
}

void DsCommu::AcceptOne(int32_t fd, uint32_t peer_addr) {
  char ip[16];
  FormatIpv4Net(peer_addr, ip);
  // Each connection is shown only while debugging (DebugMode=1), so a busy
  // server's terminal stays readable; the count takes a pass over the table.
  const bool show = (g_LogMask & kConnectLineStdout) != 0;
  if (show || (g_LogMask & kConnectLineLog) != 0) {
    const int32_t total = CountSessions() + 1;  // with the one being accepted
    // A flood must not become a flood of lines even then.
    static RateLimit stdout_gate(20, 1000);
    uint32_t held_back = 0;
    if (show && stdout_gate.Allow(clock_->NowMs(), &held_back)) {
      if (held_back > 0) printf("%u more connections in the last second\n", held_back);
      printf("connect from %s,fd=%d,TotalCnt=%d...\n", ip, fd, total);
    }
    PrintLog(kConnectLineLog, "connect from %s,fd=%d,TotalCnt=%d...\n", ip, fd, total);
  }
  ClientSlot& slot = pCliHash[SlotOf(fd)];
  if (slot.conn.load(std::memory_order_acquire) != nullptr) {
    if (ConnLogAllowed()) PrintLog(1, "AcceptThread:Error,hClientFd is in use");
    SocketClose(fd);
    return;
  }
  if (!CountNotLoggedIn(peer_addr)) {
    if (ConnLogAllowed()) {
      PrintLog(1, "AcceptThread:Error,%s has %d sessions without a login request", ip,
               config_.max_not_logged_in_per_address);
    }
    SocketClose(fd);
    return;
  }
  auto* session = new (std::nothrow) DsConnect(this);
  SkbPtr start = NewPseudoSkb(kCmdStart);
  if (session == nullptr || !start) {
    delete session;
    SocketClose(fd);
    PrintLog(1, "AcceptThread:Error,new pConnection()");
    ForgetNotLoggedInAddress(peer_addr);
    return;
  }
  session->m_hSocket = fd;
  session->m_nPeerAddr = peer_addr;
  session->m_bCountedNotLoggedIn = true;
  DEventLock held(slot.lock);
  if (slot.conn.load(std::memory_order_relaxed) != nullptr) {
    // Taken while we were building (a websocket session, say).
    ForgetNotLoggedIn(*session);
    held.Unlock();
    delete session;
    SocketClose(fd);
    if (ConnLogAllowed()) PrintLog(1, "AcceptThread:Error,hClientFd is in use");
    return;
  }
  slot.conn.store(session, std::memory_order_release);
  slot.closing = 0;
  AttachSession(*session);
  EpollCtl(kEpollAdd, fd, kEpollRead);
  if (session->AnnounceDeal(*this)) {
    session->PushRecv(std::move(start));
  } else {
    PrintLog(1, "AcceptThread:Error,AddEvent");
    session->Close(true);
  }
}

int DsCommu::DealLoopThread(DealLoop& loop) {
  t_current_loop_ = &loop;
  const MemoryBudget::LoopShard counts_alone(budget_, loop.index);
  SeedSessionRandom();
  EpollSet::Ready ready[256];
  while (IsRunning()) {
    // Sessions with packets left from their last turn: only a look at the
    // sockets, no sleep.
    const int n = loop.readiness.Wait(ready, 256, loop.deals.size() > 0 ? 0 : 1000);
    for (int i = 0; i < n && IsRunning(); ++i) {
      if (ready[i].tag != EpollSet::kWakeTag) ServeReady(ready[i]);
    }
    if (IsRunning()) DealWaiting(loop);
  }
  t_current_loop_ = nullptr;
  PrintLog(1, "DealLoopThread,thread exit");
  return 0;
}

void DsCommu::ServeReady(const EpollSet::Ready& ready) {
  const int32_t fd = static_cast<int32_t>(ready.tag & 0xffffffffu);
  const int32_t conn_id = static_cast<int32_t>(ready.tag >> 32);
  const ClientLock conn = LockClient(fd, conn_id);
  if (!conn) {
    if (ConnLogAllowed()) PrintLog(1, "Error,DealLoopThread,find fd not in pCliHash, fd=%d", fd);
    return;
  }
  const uint32_t wanted = interest_[SlotOf(fd)].flags;
  bool alive = true;
  if ((ready.events & EpollSet::kWrite) && (wanted & kEpollWrite)) {
    // What was blocked goes now; a socket still full asks again.
    EpollCtl(kEpollClear, fd, kEpollWrite);
    alive = conn->SendSkb(*this);
  }
  if (alive && (ready.events & EpollSet::kRead) && (wanted & kEpollRead)) conn->RecvSkb(*this);
}

void DsCommu::DealWaiting(DealLoop& loop) {
  // Those that were waiting when the round began: one that goes to the back
  // again waits for the next round, after the sockets had their look.
  for (size_t k = loop.deals.size(); k > 0 && IsRunning(); --k) {
    const EventEntry e = loop.deals.Take();
    if (e.socket == 0) break;
    const ClientLock held = LockClient(e.socket, e.conn_id);
    if (!held) continue;
    DsConnect* conn = held.get();
    conn->m_bDealAnnounced = false;
    const uint64_t turn = loop.turns.load(std::memory_order_relaxed) + 1;
    loop.turns.store(turn, std::memory_order_release);
    conn->m_nDealTurn.store(turn, std::memory_order_release);
    // One turn per session: what is left waits behind the other sessions.
    // The turn's answers leave together when it ends.
    conn->m_bTurnHoldsSend = true;
    if (conn->DealSkb(config_.deal_turn_bytes)) {
      conn->EndSendHold(*this);
      AfterDeal(*conn);
      if (!conn->AnnounceDeal(*this)) conn->Close(true);
    } else if (pCliHash[SlotOf(e.socket)].conn.load(std::memory_order_relaxed) == conn) {
      conn->EndSendHold(*this);
      AfterDeal(*conn);
    }
  }
}

int DsCommu::SendThread() {
  while (IsRunning()) {
    EventEntry e = lists_[0].WaitTake(kListWaitMs);
    if (e.socket == 0) continue;
    const ClientLock conn = LockClient(e.socket, e.conn_id);
    if (!conn) continue;
    if (conn->m_bSendOverflow) {
      conn->LogSendOverflow();
      conn->Close(true);
    } else {
      conn->SendSkb(*this);
    }
  }
  PrintLog(1, "SendThread,thread exit");
  return 0;
}

void DsCommu::ManagerRound() {
  const uint64_t now = clock_->NowMs();
  // The most trusted class waiting for the receive budget: sessions of it
  // or a less trusted one whose packets stand still are ended for it.
  int32_t waiting_rank = -1;
  for (const RecvWaiter& w : budget_.RecvWaiters()) waiting_rank = std::max(waiting_rank, w.rank);
  std::vector<RecvStaller> stallers;
  // Decided under each slot's lock: the session may be closing on another thread.
  VisitSessions([&](DsConnect& conn) {
    // A session waiting for the receive budget is silent by the server's doing.
    const uint64_t silence =
        now > conn.m_tLastRecvMs && !conn.m_bRecvHeldForBudget ? now - conn.m_tLastRecvMs : 0;
    // A TCP client without a machine code, and a websocket client that has
    // not logged in, has 10 s. A TCP client counts them from its connect: a
    // byte now and then does not keep its slot. A web page may work without
    // a login (coordinate conversion, token tests), so a websocket counts
    // them from its last complete request that set the last-receive time.
    const bool no_machine_code = conn.IsWebsocket() ? !conn.LoggedIn() : conn.m_nMachineCode == 0;
    const uint64_t age = now > conn.m_tConnectMs ? now - conn.m_tConnectMs : 0;
    const uint64_t quiet = conn.LoggedIn() || conn.IsWebsocket() ? silence : std::max(silence, age);
    if ((no_machine_code && quiet > config_.silent_before_login_ms) || silence > config_.silent_ms) {
      PrintLog(0x10, "ManagerThread,close silent client,fd=%d,silence=%llu ms", conn.m_hSocket,
               static_cast<unsigned long long>(silence));
      conn.Close(true);
    } else if (conn.HasUnfinishedRecv() && !conn.m_bRecvHeldForBudget && now > conn.m_tRecvProgressMs &&
               now - conn.m_tRecvProgressMs > (conn.LoggedIn() ? config_.silent_ms : config_.silent_before_login_ms)) {
      // A byte now and then keeps the session from being silent, not its
      // unfinished packet from holding its buffer.
      if (ConnLogAllowed()) {
        PrintLog(1, "ManagerThread,close a client whose packet made no progress,fd=%d,for %llu ms", conn.m_hSocket,
                 static_cast<unsigned long long>(now - conn.m_tRecvProgressMs));
      }
      conn.Close(true);
    } else if (conn.SendHeld()) {
      ManageHeldSession(conn, now);
    } else if (waiting_rank >= 0 && conn.HasUnfinishedRecv() && !conn.m_bRecvHeldForBudget &&
               static_cast<int32_t>(conn.CurrentBudgetClass()) <= waiting_rank && now > conn.m_tRecvProgressMs &&
               now - conn.m_tRecvProgressMs >= config_.recv_stall_ms) {
      stallers.push_back({conn.m_hSocket, conn.m_iConnId, conn.m_tRecvProgressMs});
    }
  });
  EndRecvStallers(stallers, now);
  ServeRecvWaiters();

  ExpireTokens(now);

  std::vector<OfflineUser> gone;
  {
    std::lock_guard<std::mutex> guard(offline_mutex_);
    gone.swap(offline_users_);
    offline_users_.reserve(kOfflineQueueSize);
  }
  for (const OfflineUser& user : gone) {
    // The id came online again since its last session closed, or went
    // offline since it came online: a later notice tells, or told, that.
    if (HasSessionEntry(user.user_id) != (user.online != 0)) continue;
    BroadcastOffline(user.except_socket, user.user_id, user.online, user.groups);
  }
  // At most one hand-back every few seconds: trimming briefly locks the heaps.
  if (now - std::min(now, last_heap_trim_ms_) >= kHeapTrimIntervalMs &&
      TrimHeapAbove(config_.keep_free_heap_bytes)) {
    last_heap_trim_ms_ = now;
    ++heap_trims_;
  }
  ++manager_rounds_;
}

void DsCommu::ExpireTokens(uint64_t now_ms) {
  RemoveTokensWhere([&](const WsSession& token) {
    return now_ms > token.created_ms && now_ms - token.created_ms > config_.token_lifetime_ms;
  });
}

void DsCommu::RemoveTokensWhere(const std::function<bool(const WsSession&)>& match) {
  DEventLock guard(m_TokenTable.lock_event());
  for (int32_t i = 0; i < m_TokenTable.count();) {
    if (match(*static_cast<const WsSession*>(m_TokenTable.RecordByRank(i)))) {
      m_TokenTable.RemoveAt(i);  // the next token moved into position i
    } else {
      ++i;
    }
  }
}

void DsCommu::ManageHeldSession(DsConnect& conn, uint64_t now) {
  // Its writer lets it go on as it drains; this is for one whose queue
  // drained while the budget was still full, and for one that reads nothing.
  if (conn.ResumeSendIfDrained(*this)) return;
  if (conn.m_sendQueue.empty() || conn.m_nSendStallMark != conn.m_nBytesSent) {
    conn.m_nSendStallMark = conn.m_sendQueue.empty() ? -1 : conn.m_nBytesSent;
    conn.m_tSendStallSinceMs = now;
    return;
  }
  const uint64_t still = now > conn.m_tSendStallSinceMs ? now - conn.m_tSendStallSinceMs : 0;
  if (still < config_.send_stall_ms) return;
  if (ConnLogAllowed()) {
    char ip[16];
    FormatIpv4Net(conn.m_nPeerAddr, ip);
    PrintLog(1, "ManagerThread,a client held back for its unread answers,%s,fd=%d,class=%d,held %lld bytes, ended: queue did not move for %llu s",
             ip, conn.m_hSocket, static_cast<int>(conn.CurrentBudgetClass()), static_cast<long long>(conn.m_nSendQueued),
             static_cast<unsigned long long>(still / 1000));
  }
  conn.Close(true);
}

void DsCommu::ServeRecvWaiters() {
  if (!budget_.RecvWaiting()) return;
  for (const RecvWaiter& w : budget_.RecvWaiters()) {
    const ClientLock conn = LockClient(w.socket, w.conn_id);
    // One that ended has left the waiting sessions; the next goes on.
    if (!conn) continue;
    if (!conn->ResumeRecvIfAdmitted(*this)) break;
  }
}

void DsCommu::EndRecvStallers(std::vector<RecvStaller>& stallers, uint64_t now) {
  std::sort(stallers.begin(), stallers.end(),
            [](const RecvStaller& a, const RecvStaller& b) { return a.progress_ms < b.progress_ms; });
  for (const RecvStaller& s : stallers) {
    if (budget_.FirstRecvWaiterFits()) return;
    const ClientLock conn = LockClient(s.socket, s.conn_id);
    if (!conn) continue;
    if (budget_.LogAllowed(BudgetKind::kRecv)) {
      char ip[16];
      FormatIpv4Net(conn->m_nPeerAddr, ip);
      PrintLog(1, "ManagerThread,a client holding %lld received bytes while others wait for the receive budget,%s,fd=%d,class=%d, ended: its packet did not move for %llu s while others waited",
               static_cast<long long>(conn->m_nRecvHeld), ip, s.socket, static_cast<int>(conn->CurrentBudgetClass()),
               static_cast<unsigned long long>((now - s.progress_ms) / 1000));
    }
    conn->Close(true);
  }
}

int DsCommu::ManagerThread() {
  while (IsRunning()) {
    ManagerRound();
    // Until the next round only the stop, and room freed while sessions
    // wait for the receive budget, wake it.
    const uint64_t round_end = MonotonicMs() + config_.manager_interval_ms;
    for (uint64_t now = MonotonicMs(); IsRunning() && now < round_end; now = MonotonicMs()) {
      if (!manager_wake_.Wait(static_cast<int64_t>(round_end - now))) break;
      if (IsRunning()) ServeRecvWaiters();
    }
  }
  PrintLog(1, "ManagerThread,thread exit");
  return 0;
}
