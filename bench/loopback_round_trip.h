// The least one socket hop adds to every answer on this machine: closed-loop
// round trips over loopback TCP between threads of this process, each client
// sending a request and reading back an answer of the sizes given, from a
// server thread that does nothing but answer. Beside the protocol-bound
// ceiling it tells how much of that ceiling any server reached through a
// socket could show.
#pragma once

#include <cstddef>

#include "bench/rate_runner.h"

// A packet's header and digest around its body.
inline constexpr size_t kPacketOverhead = 12 + 16;

// threads client and server pairs for seconds.
RateResult MeasureLoopbackRoundTrips(int threads, int seconds, size_t request_bytes, size_t answer_bytes);

// The total rate of closed-loop askers whose every ask costs both an ask at
// total rate a and one at total rate b (same number of threads): the time of
// the two one after the other.
inline double OneAfterTheOther(double a_per_s, double b_per_s) {
  return a_per_s > 0 && b_per_s > 0 ? 1.0 / (1.0 / a_per_s + 1.0 / b_per_s) : 0;
}
