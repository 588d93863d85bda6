#include "server/web/ws_library_log.h"

#include <libwebsockets.h>

#include <cstdint>
#include <string>

#include "foundation/sys/debug_log.h"
#include "foundation/sys/rate_limit.h"
#include "platform/threads/clock.h"

void WsLibraryLog(int level, const char* line) {
  std::string text(line != nullptr ? line : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Any rate of outside events can make the library complain: a few lines a
  // second reach the log, the rest are counted.
  static RateLimit gate(kWsLibraryLogLines, kWsLibraryLogWindowMs);
  uint32_t held_back = 0;
  const bool show = gate.Allow(MonotonicMs(), &held_back);
  if (held_back > 0) PrintLog(1, "libwebsockets: %u more lines in the last second", held_back);
  if (show) PrintLog(1, "libwebsockets: %s: %s", (level & LLL_ERR) != 0 ? "E" : "W", text.c_str());
}
