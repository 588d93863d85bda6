#include "foundation/sys/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "foundation/text/log_text.h"
#include "platform/files/fd_io.h"
#include "platform/threads/clock.h"
#include "platform/threads/event.h"
#include "platform/files/state_folder.h"

std::atomic<int32_t> g_LogMask{1};

namespace {

// Makes each line one uninterrupted write and guards the log state below.
DEvent& LogLock() {
  static DEvent* lock = new DEvent(true);  // lives until exit: logging may run in destructors
  return *lock;
}

// The open log file, kept between lines so that a busy server (or one out of
// descriptors) does not open and close the file for every line.
struct LogFile {
  std::string path;
  int fd = -1;
  uint64_t limit = kDefaultLogFileLimit;
};
LogFile* g_log = nullptr;  // guarded by LogLock()

LogFile& LogLocked() {
  if (g_log == nullptr) g_log = new LogFile{StatePath("DravikServiceDebug.txt")};
  return *g_log;
}

void CloseLocked(LogFile& log) {
  if (log.fd >= 0) close(log.fd);
  log.fd = -1;
}

// Appends one line: the file is created 0600, never through a symbolic link,
// reopened when it was removed or renamed away, and rotated at its cap. A
// file that cannot be opened loses the line.
void AppendLocked(LogFile& log, const std::string& line) {
  struct stat st{};
  if (log.fd >= 0 && (fstat(log.fd, &st) != 0 || st.st_nlink == 0)) CloseLocked(log);
  if (log.fd >= 0 && static_cast<uint64_t>(st.st_size) + line.size() > log.limit) {
    CloseLocked(log);
    const std::string old = log.path + ".1";
    rename(log.path.c_str(), old.c_str());
  }
  if (log.fd < 0) {
    log.fd = open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log.fd < 0) return;
  }
  WriteAll(log.fd, line.data(), line.size());
}

}  // namespace

std::string GetLogFilePath() {
  DEventLock lock(LogLock());
  return LogLocked().path;
}

void SetLogFilePath(const std::string& path) {
  DEventLock lock(LogLock());
  LogFile& log = LogLocked();
  CloseLocked(log);
  log.path = path;
}

void SetLogFileLimit(uint64_t bytes) {
  DEventLock lock(LogLock());
  LogLocked().limit = bytes != 0 ? bytes : kDefaultLogFileLimit;
}

void ApplyDebugMode(int debug_mode) {
  if (debug_mode == 1) g_LogMask = 35;
  else if (debug_mode == 0) g_LogMask = 1;
}

std::string LogTimeStamp(int64_t seconds) {
  tm parts{};
  time_t t = static_cast<time_t>(seconds);
  if (localtime_r(&t, &parts) == nullptr) parts = tm{};
  char stamp[64];
  snprintf(stamp, sizeof stamp, "[%04d/%02d/%02d %02d:%02d:%02d]  ", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return stamp;
}

std::string FormatLogLine(const char* format, va_list args) {
  std::string text;
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  // A trailing line end of the format is the line's own end, not text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return LogTimeStamp(WallSeconds()) + LogSafeLine(text) + '\n';
}

void PrintLog(uint32_t level, const char* format, ...) {
  if ((level & static_cast<uint32_t>(g_LogMask.load(std::memory_order_relaxed))) == 0) return;
  va_list args;
  va_start(args, format);
  const std::string line = FormatLogLine(format, args);
  va_end(args);
  DEventLock lock(LogLock());
  AppendLocked(LogLocked(), line);
}
