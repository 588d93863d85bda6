// The map relay's settings: read when the relay starts and again when the
// running server rereads its settings.
#pragma once

#include "mapservice/http/http_signing.h"

struct RelaySettings {
  bool allow_private = false;  // "MapRelayAllowPrivate"
  HttpSigningHosts signing;    // "MapRelaySignKey" and the maker's hosts
};

RelaySettings ReadRelaySettings();
