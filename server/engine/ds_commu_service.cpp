// Starting and stopping the engine: the threads in their order, the services
// above as configured, and a stop that wakes and joins every thread.
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "foundation/sys/debug_log.h"
#include "platform/net/socket.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/session/transfer_file.h"
#include "server/web/ws_server.h"

template <typename Fn>
std::thread DsCommu::StartEngineThread(const char* name, Fn fn) {
  {
    std::lock_guard<std::mutex> guard(exit_mutex_);
    ++running_threads_;
  }
  return StartThread(name, [this, fn]() mutable {
    fn();
    std::lock_guard<std::mutex> guard(exit_mutex_);
    --running_threads_;
    exit_cv_.notify_all();
  });
}

bool DsCommu::WaitThreadsReturned(uint64_t deadline_ms) {
  std::unique_lock<std::mutex> lock(exit_mutex_);
  const uint64_t now = MonotonicMs();
  const uint64_t wait = deadline_ms > now ? deadline_ms - now : 0;
  return exit_cv_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return running_threads_ == 0; });
}

bool DsCommu::StartService() {
  StopService(100000000);
  if (!pCliHash || table_size_ != config_.client_table_size ||
      loops_.size() != config_.DealLoops()) {
    InitClientTable();
  }
  for (EventList& list : lists_) list.Clear();
  for (auto& loop : loops_) loop->deals.Clear();
  {
    DEventLock guard(SessionMap.lock_event());
    standby_sessions_.clear();
    yielding_holders_.clear();
  }
  SessionMap.Clear();
  m_TokenTable.Clear();
  {
    std::lock_guard<std::mutex> guard(offline_mutex_);
    offline_users_.clear();
  }
  manager_wake_.Reset();
  for (const auto& [kind, total] : {std::pair{BudgetKind::kRecv, config_.max_recv_total},
                                     std::pair{BudgetKind::kSend, config_.max_send_total}}) {
    budget_.SetLimit(kind, total);
    budget_.SetPool(kind, total / 100 * config_.pool_percent);
    budget_.SetAdminRoom(kind, total / 100 * config_.admin_room_percent);
  }
  {
    rlimit files{};
    const rlim_t slots = table_size_;
    const rlim_t open_max = getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : slots;
    std::lock_guard<std::mutex> guard(not_logged_in_mutex_);
    slot_capacity_ = static_cast<int32_t>(std::min(slots, open_max));
  }
  ClearTransferFolder();  // files of transfers a stop or a crash left behind
  run_state_ = 0;  // the accept thread sets it when it listens

  std::lock_guard<std::mutex> guard(threads_mutex_);
  accept_wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (accept_wake_fd_ < 0 || loops_.empty()) {
    PrintLog(1, "DsCommu::StartService,Error,eventfd or epoll");
    if (accept_wake_fd_ >= 0) close(accept_wake_fd_);
    accept_wake_fd_ = -1;
    return false;
  }
  accept_running_ = 1;
  accept_thread_ = StartEngineThread("DsAccept", [this] { AcceptThread(); });
  // The accept thread binds and listens; wait for it as long as the start may.
  const uint64_t deadline = MonotonicMs() + config_.start_wait_ms + 10;
  while (!IsRunning() && accept_running_.load() > 0 && MonotonicMs() < deadline) SleepMs(10);
  if (!IsRunning()) {
    PrintLog(1, "DsCommu::StartService,Error,no listening socket on port %d", config_.listen_port);
    // A bind still retrying must not start listening now; take the thread back.
    run_state_ = -1;
    Interrupt();
    accept_thread_.join();
    if (listen_socket_ >= 0) SocketClose(listen_socket_);
    listen_socket_ = -1;
    close(accept_wake_fd_);
    accept_wake_fd_ = -1;
    return false;
  }
  // The relay reads its settings here: a client's first request, dealt as
  // soon as the loops run, must meet them.
  upper_->StartRelayService();
  for (auto& loop : loops_) {
    DealLoop* mine = loop.get();
    mine->thread = StartEngineThread("DsDealLoop", [this, mine] { DealLoopThread(*mine); });
  }
  send_thread_ = StartEngineThread("DsSend", [this] { SendThread(); });
  manager_thread_ = StartEngineThread("DsManager", [this] { ManagerThread(); });
  // Its runner thread is joined by the stop (or, when a restart outlasts the
  // stop's budget, by the next stop or start).
  m_PendingRestarts.Start(*this);

  if (config_.map_service) {
    if (service_log_ != nullptr) {
      service_log_->Write("Start map service, the map-data path:%s",
                          m_Settings.MapServicePath().c_str());
    }
    upper_->StartMapService();
  }
  if (config_.user_service) {
    if (service_log_ != nullptr) service_log_->Write("Start user service");
    upper_->StartUserService();
  }
  if (config_.model_service) upper_->StartModelService();
  if (config_.web_service) {
    const WebSocketSetting web = m_Settings.Read([](const SettingsValues& v) { return v.web; });
    web_->Start(web);  // a failure is in the service log; the engine runs on without it
  }
  return true;
}

void DsCommu::Interrupt() {
  if (accept_wake_fd_ >= 0) {
    uint64_t one = 1;
    if (write(accept_wake_fd_, &one, sizeof(one)) < 0) {
      // Only a full counter fails, and then the thread is awake anyway.
    }
  }
  for (auto& loop : loops_) loop->readiness.Wake();
  for (EventList& list : lists_) list.Interrupt();
  manager_wake_.Set();
}

void DsCommu::JoinThreads() {
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  for (std::thread* t : {&send_thread_, &manager_thread_, &accept_thread_}) {
    if (t->joinable()) t->join();
  }
}

void DsCommu::StopService(int32_t budget_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(std::max(budget_ms, 0));
  // Closing the listening socket is the signal: every engine thread (and the
  // database workers) loops only while it is set.
  const bool was_running = run_state_.exchange(-1) > 0;
  // No restart asked for by a command may start a service behind the stop.
  if (!m_PendingRestarts.Close(static_cast<int64_t>(deadline - std::min(deadline, MonotonicMs())))) {
    PrintLog(1, "DsCommu::StopService,a settings restart still runs after %d ms", budget_ms);
  }
  if (was_running) {
    // Only a running engine has started them (and at exit the services may be gone).
    upper_->StopRelayService();
    upper_->StopMapService();
    upper_->StopUserService();
    // Before the engine threads go: its connections close their sessions.
    web_->Stop();
    upper_->StopModelService();
  }

  std::lock_guard<std::mutex> guard(threads_mutex_);
  Interrupt();
  // Every thread was woken; one busy in a long command may outlast the
  // budget. It is then joined by the next start or stop (or the destructor),
  // and the sockets it may still use stay open until then.
  const bool returned = WaitThreadsReturned(deadline);
  if (returned) {
    JoinThreads();
    if (listen_socket_ >= 0) SocketClose(listen_socket_);
    listen_socket_ = -1;
    if (accept_wake_fd_ >= 0) close(accept_wake_fd_);
    accept_wake_fd_ = -1;
  } else {
    PrintLog(1, "DsCommu::StopService,engine threads still busy after %d ms", budget_ms);
  }
  if (was_running) CloseAllConnect(true);
  for (EventList& list : lists_) list.Clear();
  for (auto& loop : loops_) loop->deals.Clear();
}

void DsCommu::CloseAllConnect(bool log) {
  VisitSessions([&](DsConnect& conn) {
    if (log) PrintLog(0x20, "CloseAllConnect, iFd=%d", conn.m_hSocket);
    conn.Close(true);
  });
}
