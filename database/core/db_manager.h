// The database workers. Five DsDbManager, each with its own connection and
// thread: worker 0 owns the schema and runs the maintenance loop, workers 1
// to 4 deal the requests that sessions hand over and the GPS link's packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "database/core/db_host.h"
#include "database/core/db_query.h"
#include "platform/threads/event.h"

// Adds a lock and the single-table flag (the per-user object tables all use
// suffix 0) to the connection.
class CDbShare : public DMySql {
 public:
  CDbShare() = default;

 protected:
  DEvent m_hLock{true};          // guards the shared caches of the command handlers
  int32_t m_iSingleTable = 1;
};

// Connection settings of the user service.
struct DbLoginSettings {
  std::string host;
  std::string dbname;  // at most 19 characters; "dvsrv" when empty
  std::string user;
  std::string password;
  unsigned port = 0;   // 0: the client's default
};

// The login that settings texts name. A host of the form "name:port" (one
// colon) names a port other than the client's default.
DbLoginSettings DbLoginFromTexts(std::string host, std::string dbname, std::string user, std::string password);

constexpr int kDbWorkerCount = 5;
// Time without work after which a worker pings the server: short, so that a
// restarted server is noticed before the next request meets a dead link.
constexpr uint64_t kDbIdlePingMs = 5000;
// A request after this much quiet is preceded by a ping (a cheap round trip)
// so that it is not spent on a connection the server has dropped.
constexpr uint64_t kDbStalePingMs = 1000;
// How long an idle worker waits for a request before it looks at its
// connection again. A request, a packet of the GPS link and a stop wake it at
// once, so an idle server's workers sleep instead of polling.
constexpr int64_t kDbIdleWaitMs = 1000;
// Waits between failed connects: doubling from the first to the last.
constexpr uint64_t kDbRetryFirstMs = 250;
constexpr uint64_t kDbRetryMaxMs = 4000;
// CheckAndCreateDb's result when the stop came before or during the connect.
constexpr int kDbConnectStopped = -101;

class DsDbManager : public CDbShare {
 public:
  DsDbManager() = default;
  ~DsDbManager() override;

  // Closes the current handle and makes a new one; logs when that fails.
  void Init();
  // Connects; worker 0 then checks the schema. 0 connected, else -1
  // unreachable, -2 no database, -3 access denied, -100 other, -4 worker 0
  // could not list the tables.
  int CheckAndCreateDb();
  // Ends the worker's thread (a running statement is killed), joins it,
  // closes the connection and clears connected.
  void Release();

  // Starts the thread: DataMaintenance for worker 0, MysqlDbThread otherwise.
  void StartThread();
  // Asks the thread to end; Release then waits for it.
  void RequestStop() { m_bStop = true; }
  bool HasThread();

  void SetLogin(const DbLoginSettings& login);
  void SetSchemaOwner(bool owner) { m_iSchemaOwner = owner ? 1 : 0; }
  bool IsSchemaOwner() const { return m_iSchemaOwner != 0; }
  bool IsConnected() const { return m_iConnected != 0; }
  bool StopRequested() const { return m_bStop.load(); }
  // The server-side id of the current connection (0 when none).
  uint64_t ConnectionId() const { return m_iConnectionId.load(); }
  const std::string& DbName() const { return m_strDbName; }

  // A second connection to the worker's database, set up as the worker's own
  // (character set, sql_mode), for writes beside reads on the worker's
  // connection; a stop ends its running statement as it does the worker's.
  // Null when it cannot connect. The worker keeps one at a time.
  MYSQL* OpenSecondConnection();
  void CloseSecondConnection();

  // Takes a session back after the SQL of a request: the guard holds its
  // slot when it is still there, not closing and still carries wait_id;
  // else it is empty (slot unlocked).
  ClientLock GetKeepConnection(int fd, int32_t conn_id, uint32_t wait_id);

  // Sends one packet to the session of a logged-in user; false when the user
  // is not online or the session is closing. The caller holds no slot lock.
  static bool SendToOnlineUser(int64_t user_id, int flags, uint16_t cmd, uint32_t value,
                               std::span<const uint8_t> body);

  // Runs one request that a session handed over (event list 3).
  void DealCmd(int fd, int32_t conn_id);

  // Random unused id of table's column (table and column from constants),
  // at least minimum; 0 after ten tries.
  int64_t NewUniqueId(MYSQL* db, const char* table, int64_t minimum, const char* column = "id");
  // count such ids at once, distinct, checked a thousand to a lookup; true
  // when out holds count of them (a failed lookup or ten short rounds leave
  // only the ids already checked).
  bool NewUniqueIds(MYSQL* db, const char* table, int64_t minimum, size_t count, std::vector<int64_t>* out,
                    const char* column = "id");
  // Appends id to list (count entries, capacity 5000) when not already there.
  static void AddUniqueId(int64_t id, int64_t* list, int32_t* count);

  // Used by the threads' loops.
  // Pings after idle_ms without work; false when the ping failed (the
  // caller reconnects).
  bool KeepAlive(uint64_t idle_ms = kDbIdlePingMs);
  void TouchActivity();
  // True when the last statement found the connection lost.
  bool ConnectionLost();
  // One connect of the worker's thread (worker 0 also checks the schema),
  // serialised with the other workers' connects.
  int ConnectUnderInitLock();
  // What a failed connect leaves in UserDbState (command workers only).
  void ReportConnectFailure(int rc);
  // Sleeps ms, or less when the worker is to end; false then.
  bool WaitToRetry(uint64_t ms);
  // True while the worker is to keep (re)connecting and dealing.
  bool KeepRunning();

  // Thread procedures; each returns 0 when it ends.
  friend int MysqlDbThread(DsDbManager* worker);
  friend int DataMaintenance(DsDbManager* worker);

 private:
  // The connect steps every worker shares (worker 0 then checks the schema
  // itself; the others wait for it in WaitForSchema).
  int Connect();
  // Steps after a successful connect: character set and sql_mode, packet
  // size (with its own reconnect, checked). 0 or Connect's failure codes.
  int PrepareSession();
  // The login this worker was given.
  DbLoginSettings LoginSettings() const;
  // "host:port" of the database server, for the operator.
  std::string ServerText() const;
  // Connects the current handle to the worker's database: 0, or
  // kDbConnectStopped, or ConnectFailed's code.
  int ConnectHandle();
  // What a failed connect does: logs, the error hook, the first-failure notice.
  int ConnectFailed();
  // Command workers wait here for worker 0's schema check; false when the
  // worker is to end instead.
  bool WaitForSchema();
  void CloseConnection();

  int32_t m_iConnected = 0;
  // The last connect failure logged; a retry that fails the same way is not
  // logged again.
  std::string m_strLastConnectError;
  std::string m_strHost;
  std::string m_strDbName;
  std::string m_strUser;
  std::string m_strPassword;
  unsigned m_iPort = 0;
  std::atomic<uint64_t> m_iLastActivityMs{0};
  int32_t m_iSchemaOwner = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<uint64_t> m_iConnectionId{0};
  // The worker thread's second connection (OpenSecondConnection) and its
  // server id, which a stop may read from another thread.
  MYSQL* m_pSecondMysql = nullptr;
  std::atomic<uint64_t> m_iSecondConnectionId{0};
  // True while the thread has not yet returned from its procedure.
  std::atomic<bool> m_bRunning{false};
  DEvent m_hThreadLock{true};  // guards m_thread
  std::thread m_thread;
};

extern DsDbManager g_dsDbManager[kDbWorkerCount];

int MysqlDbThread(DsDbManager* worker);
int DataMaintenance(DsDbManager* worker);

// The workers' part of starting and stopping the user service: sets
// UserDbState to 1, clears the error text, the first-failure code and the
// schema flag, gives every worker the login and, when a host is set, starts
// the five threads.
void StartDbWorkers(const DbLoginSettings& login);
// Sets UserDbState to 0 and ends, joins and disconnects all five workers.
void StopDbWorkers();
// While no workers run and none will start, requests left waiting for one
// would hold their sessions (every later packet, keep-alives too) until the
// idle close: each is answered as one the workers could not take. Requests
// of a restart's new workers are not touched: call it only when none follow.
void AbandonWaitingDbRequests();
