/*
 * Connects to MySQL by running the client library's non-blocking connect as a loop. The library
 * answers with the events it waits for, poll waits for them in slices of 20 ms, and what happened
 * is handed back until the library reports 0. Between slices the stop flag and the deadlines are
 * checked. Where the non-blocking functions are not available, one blocking call does the work.
 */
#include "database/core/mysql_connect.h"

#include <poll.h>

#include <algorithm>

#include "database/core/db_manager.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

namespace {

// How often a waiting connect looks at the stop flag.
constexpr int kStopPollMs = 20;

short PollEvents(int status) {
  short events = 0;
  if (status & MYSQL_WAIT_READ) events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  return events;
}

// Turns what poll saw back into the library's wait bits; 0 means nothing to report, and the caller
// polls again.
int StatusFromPoll(short revents, int status) {
  int ready = 0;
  if (revents & POLLIN) ready |= MYSQL_WAIT_READ;
  if (revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
  // An error or hang-up wakes whatever was waited for; the library reads it.
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  return ready;
}

}  // namespace

ConnectOutcome ConnectStoppable(MYSQL* db, const DbLoginSettings& login, const char* dbname,
                                const std::atomic<bool>& stop, uint64_t timeout_ms) {
  const MysqlApiTable& api = g_mysqlApi;
  if (stop.load()) return ConnectOutcome::kStopped;
  // The option must be set on the handle before mysql_real_connect_start. When a function is
  // absent or the option is refused, the blocking connect is used, and stop has then been looked
  // at only beforehand.
  const bool nonblocking = api.mysql_real_connect_start != nullptr && api.mysql_real_connect_cont != nullptr &&
                           api.mysql_get_socket != nullptr && api.mysql_options != nullptr &&
                           api.mysql_options(db, MYSQL_OPT_NONBLOCK, nullptr) == 0;
  if (!nonblocking) {
    MYSQL* ok = api.mysql_real_connect(db, login.host.c_str(), login.user.c_str(), login.password.c_str(), dbname,
                                       login.port, nullptr, 0);
    return ok != nullptr ? ConnectOutcome::kConnected : ConnectOutcome::kFailed;
  }
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  MYSQL* result = nullptr;
  int status = api.mysql_real_connect_start(&result, db, login.host.c_str(), login.user.c_str(),
                                            login.password.c_str(), dbname, login.port, nullptr, 0);
  bool stopped = false;
  while (status != 0) {
    // The library's own time-out for this step, when it asks for one.
    uint64_t step_deadline = deadline;
    // The earlier limit wins: with 10000 ms left overall and 3000 ms asked for by the library,
    // this step ends after 3000 ms.
    if ((status & MYSQL_WAIT_TIMEOUT) && api.mysql_get_timeout_value_ms != nullptr) {
      step_deadline = std::min(step_deadline, MonotonicMs() + api.mysql_get_timeout_value_ms(db));
    }
    int ready = 0;
    while (ready == 0) {
      // Latched, so later rounds time out at once too. The loop still runs until the library
      // returns 0, which lets it finish its own attempt.
      if (stop.load()) stopped = true;
      if (stopped || MonotonicMs() >= step_deadline) {
        // A time-out ends the library's attempt with an error at once.
        ready = MYSQL_WAIT_TIMEOUT;
        break;
      }
      const short events = PollEvents(status);
      const int fd = static_cast<int>(api.mysql_get_socket(db));
      // With no socket or no event to poll for, sleeping one slice keeps the loop from spinning.
      if (events == 0 || fd < 0) {
        SleepMs(kStopPollMs);
        continue;
      }
      pollfd p{fd, events, 0};
      const int n = poll(&p, 1, kStopPollMs);
      // A slice that ran out (0) or an interrupted poll (-1) leaves ready at 0, so the flag and
      // deadline are checked again.
      if (n > 0) ready = StatusFromPoll(p.revents, status);
    }
    status = api.mysql_real_connect_cont(&result, db, ready);
  }
  // Tested before result, so a stop that was seen outweighs a connect that still succeeded.
  if (stopped) return ConnectOutcome::kStopped;
  return result != nullptr ? ConnectOutcome::kConnected : ConnectOutcome::kFailed;
}
