// How long a relayed request may take, in one place: the fetcher pool ends a
// fetch by these, and the company link keeps a request it passed on for as
// long as its answer may still come back.
#pragma once

#include <cstdint>

// A fetch's overall time-out, counted from its last activity.
inline constexpr int64_t kRelayFetchTimeoutMs = 10000;
// A fetch is ended this long after it started...
inline constexpr uint64_t kRelayFetchLifeMs = 60000;
// ...or, for a request with the long-fetch byte, this long while its
// connection is open.
inline constexpr uint64_t kRelayLongFetchLifeMs = 200000;
// Beyond the fetch's life, what its answer may take to come back through
// every server the request went through.
inline constexpr uint64_t kRelayAnswerWayMs = 60000;

// How long a request passed on to another server waits for its answer.
constexpr uint64_t RelayAnswerWaitMs(bool long_fetch) {
  return (long_fetch ? kRelayLongFetchLifeMs : kRelayFetchLifeMs) + kRelayAnswerWayMs;
}
