#include "foundation/sys/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "foundation/text/log_text.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/state_folder.h"

volatile int32_t g_LogMask = 1;

namespace {

// Makes each line one uninterrupted write and guards the path below.
DEvent& LogLock() {
  static DEvent* lock = new DEvent(true);  // lives until exit: logging may run in destructors
  return *lock;
}

std::string* g_log_path = nullptr;  // guarded by LogLock()

std::string& LogPathLocked() {
  if (g_log_path == nullptr) g_log_path = new std::string(StatePath("DravikServiceDebug.txt"));
  return *g_log_path;
}

}  // namespace

std::string GetLogFilePath() {
  DEventLock lock(LogLock());
  return LogPathLocked();
}

void SetLogFilePath(const std::string& path) {
  DEventLock lock(LogLock());
  LogPathLocked() = path;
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

void LogLineAppend(const char* path, const char* format, va_list args) {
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
  const std::string line = LogTimeStamp(WallSeconds()) + LogSafeLine(text) + '\n';
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  close(fd);
}

void PrintLog(uint32_t level, const char* format, ...) {
  if ((level & static_cast<uint32_t>(g_LogMask)) == 0) return;
  DEventLock lock(LogLock());
  va_list args;
  va_start(args, format);
  LogLineAppend(LogPathLocked().c_str(), format, args);
  va_end(args);
}
