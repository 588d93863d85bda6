/*
 * Holds the database layer's process-wide values and gives access to them through small functions.
 * The hooks, clock, host and idle wait are atomics, so one thread may set them while workers read.
 * A clock not set falls back to the system clock, and a service log line with no host set is
 * dropped.
 */
#include "database/core/db_state.h"

#include <cstdio>

#include "database/core/db_host.h"
#include "database/core/db_manager.h"

#include "foundation/text/message_table.h"
#include "foundation/sys/random.h"

DbSharedState g_dbShared;
std::atomic<MysqlErrorHookFn> g_MysqlErrorHook{nullptr};
std::atomic<MaintenanceStepFn> g_maintenanceStep{nullptr};
std::atomic<CheckinAreasLoadFn> g_loadCheckinAreas{nullptr};
std::atomic<CheckinEvaluateFn> g_evaluateCheckin{nullptr};

namespace {
std::atomic<Clock*> g_db_clock{nullptr};
std::atomic<int64_t> g_db_idle_wait_ms{kDbIdleWaitMs};
std::atomic<DbHost*> g_db_host{nullptr};
}  // namespace

void SetDbClock(Clock* clock) { g_db_clock = clock; }

Clock& DbClock() {
  Clock* clock = g_db_clock.load();
  return clock != nullptr ? *clock : SystemClock();
}

void SetDbIdleWaitMs(int64_t ms) { g_db_idle_wait_ms = ms; }
int64_t DbIdleWaitMs() { return g_db_idle_wait_ms.load(); }

void SetDbHost(DbHost* host) { g_db_host = host; }
DbHost* GetDbHost() { return g_db_host.load(); }

const char* DbConnFailedText() { return GetMessageTextOr("UTF8_CONN_FAILED"); }

std::string DbMissingDatabaseText(const char* dbname) {
  // The table's text has one %s for the name (never a format from outside).
  const char* format = GetMessageTextOr("UTF8_MYSQL_ERR_DATABASE");
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    // Looking at p[1] stays inside the text: after a '%' it is at worst the ending zero. With
    // dbname "abc", "no [%s]" gives "no [abc]"; a '%' before another character is copied as it is.
    if (p[0] == '%' && p[1] == 's') {
      text += dbname;
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

int64_t DbRandom63() { return g_Random.Next63(true); }

std::string RandomLowerString(size_t n) {
  std::string text(n, 'a');
  // The mask keeps the value non-negative, so the remainder is 0 to 25: low bits of 27 give 1, the
  // letter 'b'.
  for (char& c : text) c = static_cast<char>('a' + (DbRandom63() & 0x7fffffff) % 26);
  return text;
}

void DbServiceLog(const std::string& line) {
  if (DbHost* host = GetDbHost()) host->WriteServiceLog(line);
}

void DbTellOperator(const std::string& line) {
  fprintf(stderr, "DravikService: %s\n", line.c_str());
  DbServiceLog(line);
}
