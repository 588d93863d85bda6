// The workers' threads: start, loops, and the stop that ends them.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "database/commands/gps/gps.h"
#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

namespace {

// How long a stop lets a worker end by itself before it kills the
// worker's running statement (and again after each further such wait).
constexpr uint64_t kStopGraceMs = 100;

// Ends the statement running on connection id from a side connection, so
// a worker inside a long statement sees it fail and then its stop flag.
void KillQuery(const DbLoginSettings& login, uint64_t connection_id) {
  const MysqlApiTable& api = g_mysqlApi;
  if (connection_id == 0 || api.mysql_init == nullptr) return;
  MYSQL* side = api.mysql_init(nullptr);
  if (side == nullptr) return;
  if (api.mysql_options != nullptr) {
    unsigned timeout = 2;
    api.mysql_options(side, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  }
  if (api.mysql_real_connect(side, login.host.c_str(), login.user.c_str(), login.password.c_str(),
                             nullptr, login.port, nullptr, 0) != nullptr) {
    RunSql(side, "KILL QUERY " + std::to_string(connection_id));
  }
  api.mysql_close(side);
}

void SeedCRandom() {
  std::random_device device;
  srand(device() & 0x7fffffff);
}

}  // namespace

bool DsDbManager::HasThread() {
  DEventLock lock(m_hThreadLock);
  return m_thread.joinable();
}

void DsDbManager::StartThread() {
  DEventLock lock(m_hThreadLock);
  if (m_thread.joinable()) return;
  m_bStop = false;
  m_bRunning = true;
  // A new start logs its own first failure, whatever the last start met.
  m_strLastConnectError.clear();
  TouchActivity();
  if (IsSchemaOwner()) {
    m_thread = ::StartThread("DataMaintenance", [this] { DataMaintenance(this); });
  } else {
    m_thread = ::StartThread("MysqlDbThread", [this] { MysqlDbThread(this); });
  }
}

void DsDbManager::Release() {
  m_bStop = true;
  std::thread thread;
  {
    DEventLock lock(m_hThreadLock);
    thread = std::move(m_thread);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // A worker never stops itself; should it, it must not join itself.
      PrintLog(1, "DsDbManager::Release,called on its own thread");
      thread.detach();
      return;
    }
    const DbLoginSettings login = LoginSettings();
    uint64_t next_kill = MonotonicMs() + kStopGraceMs;
    while (m_bRunning.load()) {
      if (MonotonicMs() >= next_kill) {
        KillQuery(login, m_iConnectionId.load());
        KillQuery(login, m_iSecondConnectionId.load());
        next_kill = MonotonicMs() + 5 * kStopGraceMs;
      }
      SleepMs(5);
    }
    thread.join();
  }
  CloseConnection();
  m_iConnected = 0;
}

bool DsDbManager::KeepRunning() {
  DbHost* host = GetDbHost();
  return !m_bStop.load() && host != nullptr && host->IsListening();
}

bool DsDbManager::WaitToRetry(uint64_t ms) {
  const uint64_t end = MonotonicMs() + ms;
  while (KeepRunning()) {
    if (MonotonicMs() >= end) return true;
    SleepMs(10);
  }
  return false;
}

int DsDbManager::ConnectUnderInitLock() {
  DEventLock lock(g_dbShared.m_hDbInitLock);
  // A stop that came while this worker waited for the lock ends it here.
  if (!KeepRunning()) return kDbConnectStopped;
  Init();
  return CheckAndCreateDb();
}

void DsDbManager::ReportConnectFailure(int rc) {
  DbHost* host = GetDbHost();
  // While another worker is connected the service still works: leave the state.
  if (IsSchemaOwner() || m_bStop.load() || g_dbShared.m_iConnectedWorkers.load() > 0) return;
  std::string error_text;
  if (rc == -1) {
    error_text = DbConnFailedText();
  } else if (rc == -2) {
    error_text = DbMissingDatabaseText(m_strDbName.c_str());
  } else {
    error_text = std::string(SqlError(m_pMysql)).substr(0, 255);
  }
  host->SetUserDbState(rc, error_text);
}

namespace {

// The doubling wait between failed connects.
class RetryDelay {
 public:
  uint64_t Next() {
    const uint64_t ms = next_;
    next_ = std::min(next_ * 2, kDbRetryMaxMs);
    return ms;
  }
  void Reset() { next_ = kDbRetryFirstMs; }

 private:
  uint64_t next_ = kDbRetryFirstMs;
};

// Deals requests and GPS packets until the worker is to end (true) or its
// connection is lost (false).
bool DealWhileConnected(DsDbManager* worker, DbHost* host) {
  worker->TouchActivity();
  // The last turn took a packet of the GPS link: more may wait (a burst can
  // outrun the wake-ups), so the next turn does not sleep.
  bool took_gps = false;
  while (worker->KeepRunning()) {
    // Woken as soon as a request, a packet of the GPS link or a stop comes,
    // so none waits out an idle worker's pause; the pause only paces the
    // pings.
    DbEvent event = host->WaitEvent(kEventListDbRequest, took_gps ? 0 : DbIdleWaitMs());
    if (event.fd != 0) {
      // After a quiet spell the server may have dropped us: find out before
      // the request is spent on a dead connection, and keep it for after.
      if (!worker->KeepAlive(kDbStalePingMs)) {
        host->AddEvent(kEventListDbRequest, event.fd, event.conn_id);
        return false;
      }
      worker->DealCmd(event.fd, event.conn_id);
      worker->TouchActivity();
      if (worker->ConnectionLost()) return false;
      continue;
    }
    event = host->TakeEvent(kEventListGpsPacket);
    took_gps = event.fd != 0;
    if (took_gps) {
      DealDmSrvCmd(worker);
      worker->TouchActivity();
      continue;
    }
    if (!worker->KeepAlive()) return false;
  }
  return true;
}

// Worker 0's loop: the maintenance jobs until the worker is to end (true)
// or its connection is lost (false).
bool MaintainWhileConnected(DsDbManager* worker) {
  worker->TouchActivity();
  while (worker->KeepRunning()) {
    if (!worker->KeepAlive()) return false;
    SleepMs(50);
    if (MaintenanceStepFn step = g_maintenanceStep.load()) step(worker);
  }
  return true;
}

}  // namespace

int MysqlDbThread(DsDbManager* worker) {
  SeedCRandom();
  DbHost* host = GetDbHost();
  RetryDelay delay;
  bool reconnecting = false;
  while (worker->KeepRunning()) {
    const int rc = worker->ConnectUnderInitLock();
    if (rc == kDbConnectStopped) break;
    if (rc < 0) {
      worker->ReportConnectFailure(rc);
      if (!worker->WaitToRetry(delay.Next())) break;
      continue;
    }
    // Outside the init lock, so that worker 0 can always take it.
    if (!worker->WaitForSchema()) break;
    delay.Reset();
    ++g_dbShared.m_iConnectedWorkers;
    if (reconnecting) DbServiceLog("Mysql server has gone away, reconnect OK");
    if (!worker->StopRequested()) host->SetUserDbState(2, "");
    const bool ended = DealWhileConnected(worker, host);
    --g_dbShared.m_iConnectedWorkers;
    worker->m_iConnected = 0;
    if (ended) break;
    PrintLog(0x10, "MysqlDbThread,ping mysql server error");
    DbServiceLog("Error, Mysql server has gone away, try to reconnect");
    reconnecting = true;
  }
  PrintLog(0x10, "MysqlDbThread,thread exit");
  worker->m_bRunning = false;
  return 0;
}

int DataMaintenance(DsDbManager* worker) {
  SeedCRandom();
  RetryDelay delay;
  while (worker->KeepRunning()) {
    const int rc = worker->ConnectUnderInitLock();
    if (rc == kDbConnectStopped) break;
    if (rc != 0) {
      if (!worker->WaitToRetry(delay.Next())) break;
      continue;
    }
    delay.Reset();
    const bool ended = MaintainWhileConnected(worker);
    worker->m_iConnected = 0;
    if (ended) break;
    // The maintenance jobs come back with the connection.
    DbServiceLog("Error, Mysql server has gone away, try to reconnect");
  }
  PrintLog(0x10, "DataMaintenance,thread exit");
  worker->m_bRunning = false;
  return 0;
}

void StartDbWorkers(const DbLoginSettings& login) {
  DbHost* host = GetDbHost();
  host->SetUserDbState(1, "");
  g_dbShared.m_iDbFirstErr = 0;
  g_dbShared.m_iDbSchemaReady = 0;
  g_dbShared.m_iConnectedWorkers = 0;
  for (int i = 0; i < kDbWorkerCount; ++i) {
    g_dsDbManager[i].SetLogin(login);
    g_dsDbManager[i].SetSchemaOwner(i == 0);
  }
  if (login.host.empty()) return;
  for (auto& worker : g_dsDbManager) worker.StartThread();
}

void StopDbWorkers() {
  DbHost* host = GetDbHost();
  if (host != nullptr) host->SetUserDbState(0, "");
  for (auto& worker : g_dsDbManager) worker.RequestStop();
  // Workers asleep on the request list see their stop flag at once.
  if (host != nullptr) host->NudgeWaiters(kEventListDbRequest, kDbWorkerCount);
  for (auto& worker : g_dsDbManager) worker.Release();
  if (host != nullptr) host->SetUserDbState(0, "");
}

void AbandonWaitingDbRequests() {
  DbHost* host = GetDbHost();
  if (host == nullptr) return;
  for (DbEvent event = host->TakeEvent(kEventListDbRequest); event.fd != 0;
       event = host->TakeEvent(kEventListDbRequest)) {
    const ClientLock session = host->LockClient(event.fd, event.conn_id);
    if (session && host->GetWaitId(session.get()) != 0) host->AbandonRequest(session.get());
  }
}
