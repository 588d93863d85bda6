// Starting a test's engine on a port that no other test can be given.
#pragma once

#include <cstdint>

#include "server/engine/ds_commu.h"

// Starts engine with config on a port of the system's choice (port 0),
// waiting as long as a loaded machine may need for the listening socket.
// The port it listens on; 0 when it did not start.
uint16_t StartOnSystemPort(DsCommu& engine, DsEngineConfig config);

// The settings an anonymous client's login with the map right needs.
void AllowAnonymousMapLogins(DsCommu& engine);
