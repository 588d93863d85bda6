// The workers' threads: start, loops, and the stop that ends them.
#include <cstdlib>
#include <random>

#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "foundation/sys/debug_log.h"
#include "platform/clock.h"
#include "platform/thread.h"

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
    DbLoginSettings login{m_strHost, m_strDbName, m_strUser, m_strPassword, m_iPort};
    uint64_t next_kill = MonotonicMs() + kStopGraceMs;
    while (m_bRunning.load()) {
      if (MonotonicMs() >= next_kill) {
        KillQuery(login, m_iConnectionId.load());
        next_kill = MonotonicMs() + 5 * kStopGraceMs;
      }
      SleepMs(5);
    }
    thread.join();
  }
  CloseConnection();
  m_iConnected = 0;
}

int MysqlDbThread(DsDbManager* worker) {
  SeedCRandom();
  DbHost* host = GetDbHost();
  int rc;
  {
    DEventLock lock(g_dbShared.m_hDbInitLock);
    worker->Init();
    rc = worker->CheckAndCreateDb();
  }
  std::string error_text;
  if (rc == 0 && !worker->WaitForSchema()) {
    PrintLog(0x10, "MysqlDbThread,schema not ready, thread exit");
    rc = 1;
  } else if (rc == -1) {
    error_text = DbConnFailedText();
  } else if (rc == -2) {
    error_text = DbMissingDatabaseText(worker->DbName().c_str());
  } else if (rc < 0) {
    error_text = std::string(SqlError(worker->db())).substr(0, 255);
  }
  if (rc < 0) {
    if (!worker->StopRequested()) host->SetUserDbState(rc, error_text);
  } else if (rc == 0) {
    if (!worker->StopRequested()) host->SetUserDbState(2, "");
    worker->TouchActivity();
    while (host->IsListening() && worker->db() != nullptr && !worker->StopRequested()) {
      DbEvent event = host->TakeEvent(kEventListDbRequest);
      if (event.fd != 0) {
        worker->DealCmd(event.fd, event.conn_id);
        worker->TouchActivity();
        // A connection found lost is repaired at once, not after the idle time.
        if (worker->ConnectionLost()) worker->KeepAlive(true);
        continue;
      }
      event = host->TakeEvent(kEventListGpsPacket);
      if (event.fd != 0) {
        if (GpsPacketDealFn deal = g_dealGpsPacket.load()) deal(worker);
        worker->TouchActivity();
        continue;
      }
      worker->KeepAlive(true);
      SleepMs(1);
    }
    PrintLog(0x10, "MysqlDbThread,thread exit");
  }
  worker->m_bRunning = false;
  return 0;
}

int DataMaintenance(DsDbManager* worker) {
  SeedCRandom();
  DbHost* host = GetDbHost();
  int rc;
  {
    DEventLock lock(g_dbShared.m_hDbInitLock);
    worker->Init();
    rc = worker->CheckAndCreateDb();
  }
  if (rc != 0) {
    // The command workers must not wait for a schema check that will not come.
    g_dbShared.m_iDbSchemaReady = -1;
  } else {
    worker->TouchActivity();
    while (host->IsListening() && worker->db() != nullptr && !worker->StopRequested()) {
      if (!worker->KeepAlive(false)) break;
      SleepMs(50);
      if (MaintenanceStepFn step = g_maintenanceStep.load()) step(worker);
    }
    PrintLog(0x10, "DataMaintenance,thread exit");
  }
  worker->m_bRunning = false;
  return 0;
}

void StartDbWorkers(const DbLoginSettings& login) {
  DbHost* host = GetDbHost();
  host->SetUserDbState(1, "");
  g_dbShared.m_iDbFirstErr = 0;
  g_dbShared.m_iDbSchemaReady = 0;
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
  for (auto& worker : g_dsDbManager) worker.Release();
  if (host != nullptr) host->SetUserDbState(0, "");
}
