/*
 * Holds the database service's process-wide state: the shared data, hooks that start out null, and
 * a replaceable clock and host. The pointers are atomic, so they can be set while other threads
 * read them; the objects behind them are not owned here and must outlive their use.
 */
#include "database/db_state.h"

#include "database/db_host.h"

#include <mutex>
#include <random>

DbSharedState g_dbShared;
std::atomic<MysqlErrorHookFn> g_MysqlErrorHook{nullptr};
std::atomic<PublicLinkStartFn> g_startPublicLink{nullptr};
std::atomic<GpsPacketDealFn> g_dealGpsPacket{nullptr};
std::atomic<MaintenanceStepFn> g_maintenanceStep{nullptr};
std::atomic<CheckinAreasLoadFn> g_loadCheckinAreas{nullptr};

namespace {
std::atomic<Clock*> g_db_clock{nullptr};
std::atomic<DbHost*> g_db_host{nullptr};
}  // namespace

void SetDbClock(Clock* clock) { g_db_clock = clock; }

// Without a clock set, or after setting null, the system clock answers.
Clock& DbClock() {
  Clock* clock = g_db_clock.load();
  return clock != nullptr ? *clock : SystemClock();
}

void SetDbHost(DbHost* host) { g_db_host = host; }
DbHost* GetDbHost() { return g_db_host.load(); }

const char* DbConnFailedText() { return "Connection failed"; }

std::string DbMissingDatabaseText(const char* dbname) {
  return std::string("Did not create database[") + dbname + "]";
}

// The shift drops the lowest bit and clears the sign bit, so the result lies between 0 and 2^63 -
// 1.
int64_t DbRandom63() {
  static std::mutex mutex;  // guards engine
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int64_t>(engine() >> 1);
}

void DbServiceLog(const std::string& line) {
  // The host is read once, so the tested pointer is the one called; without a host the line is
  // dropped.
  if (DbHost* host = GetDbHost()) host->WriteServiceLog(line);
}
