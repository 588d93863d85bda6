/*
 * Asks one static gate, shared by all callers, whether a line may be written; the summary of
 * held-back lines is printed without asking it.
 */
#include "server/engine/conn_log.h"

#include "foundation/sys/debug_log.h"
#include "foundation/sys/rate_limit.h"
#include "platform/threads/clock.h"

namespace {
constexpr uint32_t kLinesPerSecond = 200;
}  // namespace

bool ConnLogAllowed() {
  static RateLimit gate(kLinesPerSecond, 1000);
  uint32_t held_back = 0;
  const bool allowed = gate.Allow(MonotonicMs(), &held_back);
  if (held_back > 0) PrintLog(1, "Connection lines held back in the last second: %u", held_back);
  return allowed;
}
