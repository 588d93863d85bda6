// Starting and stopping the engine: the threads in their order, the services
// above as configured, and a stop that wakes and joins every thread.
#include <sys/eventfd.h>
#include <unistd.h>

#include "foundation/sys/debug_log.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/session/transfer_file.h"

bool DsCommu::StartService() {
  StopService(100000000);
  if (!pCliHash || table_size_ != config_.client_table_size) InitClientTable();
  if (config_.listen_port == 0) config_.listen_port = kDefaultListenPort;
  for (EventList& list : lists_) list.Clear();
  SessionMap.Clear();
  m_TokenTable.Clear();
  {
    std::lock_guard<std::mutex> guard(offline_mutex_);
    offline_ids_.clear();
  }
  stop_event_.Reset();
  ClearTransferFolder();  // files of connections a crash left behind
  run_state_ = 0;  // the accept thread sets it when it listens

  std::lock_guard<std::mutex> guard(threads_mutex_);
  accept_wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (accept_wake_fd_ < 0 || !epoll_ || !epoll_->ok()) {
    PrintLog(1, "DsCommu::StartService,Error,eventfd or epoll");
    if (accept_wake_fd_ >= 0) close(accept_wake_fd_);
    accept_wake_fd_ = -1;
    return false;
  }
  accept_running_ = 1;
  accept_thread_ = StartThread("DsAccept", [this] { AcceptThread(); });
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
  recv_thread_ = StartThread("DsRecv", [this] { RecvThread(); });
  send_thread_ = StartThread("DsSend", [this] { SendThread(); });
  cmd_thread_ = StartThread("DsCmdDeal", [this] { CmdDealThread(); });
  manager_thread_ = StartThread("DsManager", [this] { ManagerThread(); });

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
  if (config_.web_service) upper_->StartWebService();
  return true;
}

void DsCommu::Interrupt() {
  if (accept_wake_fd_ >= 0) {
    uint64_t one = 1;
    if (write(accept_wake_fd_, &one, sizeof(one)) < 0) {
      // Only a full counter fails, and then the thread is awake anyway.
    }
  }
  if (epoll_) epoll_->Wake();
  for (EventList& list : lists_) list.Interrupt();
  stop_event_.Set();
}

void DsCommu::JoinThreads() {
  for (std::thread* t : {&recv_thread_, &send_thread_, &cmd_thread_, &manager_thread_, &accept_thread_}) {
    if (t->joinable()) t->join();
  }
}

void DsCommu::StopService(int32_t budget_ms) {
  // Closing the listening socket is the signal: every engine thread (and the
  // database workers) loops only while it is set.
  const bool was_running = run_state_.exchange(-1) > 0;
  if (was_running) {
    // Only a running engine has started them (and at exit the services may be gone).
    upper_->StopMapService();
    upper_->StopUserService();
    upper_->StopWebService();
    upper_->StopModelService();
  }

  std::lock_guard<std::mutex> guard(threads_mutex_);
  Interrupt();
  // Every thread was woken, so the join is sure and needs no budget: the
  // accept thread closes its clients on the way out.
  (void)budget_ms;
  JoinThreads();
  if (listen_socket_ >= 0) SocketClose(listen_socket_);
  listen_socket_ = -1;
  if (accept_wake_fd_ >= 0) close(accept_wake_fd_);
  accept_wake_fd_ = -1;
  if (was_running) CloseAllConnect(true);
  for (EventList& list : lists_) list.Clear();
}

void DsCommu::CloseAllConnect(bool log) {
  VisitSessions([&](DsConnect& conn) {
    if (log) PrintLog(0x20, "CloseAllConnect, iFd=%d", conn.m_hSocket);
    conn.Close(true);
  });
}
