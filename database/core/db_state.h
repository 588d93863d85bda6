// Process-wide values of the database layer that the workers, the schema
// check and the command handlers share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/threads/clock.h"
#include "platform/threads/event.h"

// States of the attachment store's conversion; attachment data commands
// wait while it is not idle.
inline constexpr int32_t kAttaTransferIdle = 0, kAttaTransferRunning = 1, kAttaTransferRequested = 2;

// The attachment store's conversion between its layouts (AttaTransferState).
struct AttaTransferState {
  std::atomic<int32_t> state{kAttaTransferIdle};
  std::atomic<int32_t> rows_total{0};
  std::atomic<int32_t> rows_done{0};
  // Distinct attachment ids the favourites' signs refer to (last conversion).
  std::atomic<int32_t> sign_count{0};
  std::atomic<int64_t> bytes_total{0};
  std::atomic<int64_t> bytes_done{0};
  std::atomic<int32_t> start_time{0};
};

struct DbSharedState {
  // Serialises the workers' first connects; worker 0 checks the schema under it.
  DEvent m_hDbInitLock{true};
  // 1 when worker 0 has finished the schema check, -1 when it has given up
  // (failed connect or table list), 0 before; cleared at each start.
  std::atomic<int32_t> m_iDbSchemaReady{0};
  // The first connect failure code since the start of the user service.
  std::atomic<int32_t> m_iDbFirstErr{0};
  // Attachment store: 0 single table obj_atta, N split store writing obj_atta_data_N.
  std::atomic<int32_t> m_iAttaDbIdx{0};
  // Size limit of one obj_atta_data_N table in MB.
  std::atomic<int32_t> m_iAttaDbTableMB{0};
  // 1 while user logins are checked by the public server.
  std::atomic<int32_t> m_iAuthFromDravikServer{0};
  // 1 when obj_atta's rcvok column has no index; the maintenance worker creates it.
  std::atomic<int32_t> m_iAttaIndexRequest{0};
  AttaTransferState m_AttaTransfer;
  // Command workers that hold a working connection now; while none does, a
  // failed reconnect shows in UserDbState.
  std::atomic<int32_t> m_iConnectedWorkers{0};
  // Whether the operator has been told on stderr that the database cannot be
  // reached; told once per outage, and once more when it can be again.
  std::atomic<bool> m_bUnreachableTold{false};
  // Bound of one connect to the MySQL server (tests lengthen it to show that
  // a stop does not wait for it).
  std::atomic<uint64_t> m_iConnectTimeoutMs{10000};
};

extern DbSharedState g_dbShared;

// Called once with the error text of the first failed connect after it was
// set, then cleared (the console shows the error); set again to be told again.
using MysqlErrorHookFn = void (*)(const char* error_text);
extern std::atomic<MysqlErrorHookFn> g_MysqlErrorHook;

class DsDbManager;
// One round of worker 0's maintenance jobs (index, conversion, daily clean-up).
using MaintenanceStepFn = void (*)(DsDbManager* worker);
extern std::atomic<MaintenanceStepFn> g_maintenanceStep;

// Loads the check-in sites' polygons into the engine at the end of the
// schema check; none until check-in exists.
using CheckinAreasLoadFn = void (*)(DsDbManager* worker);
extern std::atomic<CheckinAreasLoadFn> g_loadCheckinAreas;

// Evaluates a position of a user against the user's check-in relations
// (read from the database, never a session's cache) and records what
// follows from it: gives the check-in status (0 inside a site, 1 outside
// every site while a window is open, 2 no window open) and, when site is
// not null, the site entered (0 none). None until check-in exists; a device
// report then leaves the stored status as it is.
using CheckinEvaluateFn = int32_t (*)(DsDbManager* worker, int64_t user_id, double lat, double lng, uint32_t time,
                                      int64_t* site);
extern std::atomic<CheckinEvaluateFn> g_evaluateCheckin;

// A 63-bit random value for new ids and names.
int64_t DbRandom63();
// n random lower-case letters ('a' + the low 31 bits of a draw modulo 26).
std::string RandomLowerString(size_t n);

// The clock of the workers' idle pings (tests move a ManualClock).
void SetDbClock(Clock* clock);
Clock& DbClock();
// How long an idle command worker waits for a request (kDbIdleWaitMs; tests
// make it an hour, to show that no work waits for the wait to run out).
void SetDbIdleWaitMs(int64_t ms);
int64_t DbIdleWaitMs();

// Appends one line to the service log (nothing before a host is set).
void DbServiceLog(const std::string& line);
// A line for the operator at the terminal (stderr), kept in the service log too.
void DbTellOperator(const std::string& line);

// Texts for a negative UserDbState.
const char* DbConnFailedText();
// "Did not create database[name]" in the current language.
std::string DbMissingDatabaseText(const char* dbname);
