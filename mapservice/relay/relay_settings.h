// The map relay's settings: read when the relay starts and again when the
// running server rereads its settings.
#pragma once

#include <cstdint>

#include "mapservice/http/http_signing.h"
#include "mapservice/relay/relay_pool.h"

struct RelaySettings {
  bool allow_private = false;  // "MapRelayAllowPrivate"
  HttpSigningHosts signing;    // "MapRelaySignKey" and the maker's hosts
  // "MapRelaySessionFetches": one session's fetches in flight.
  int32_t session_fetches = static_cast<int32_t>(HttpMapPool::kSessionFetches);
  // "MapRelaySessionPoolPercent": the share of the pool's places one session may hold.
  int32_t session_pool_percent = static_cast<int32_t>(HttpMapPool::kSessionPoolPercent);
  // "MapRelaySessionBodyMiB" and "MapRelayPoolBodyMiB": what the bodies of
  // fetches in flight may hold, one session's and all of them.
  RelayBodyBudget::Limits body_limits;
};

RelaySettings ReadRelaySettings();
