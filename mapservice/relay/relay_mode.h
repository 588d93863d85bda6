// Which road a relay request takes, from the administrator's map-source
// selection: the local tile store, the remote company server, or HTTP.
#pragma once

#include <cstdint>
#include <span>

#include "server/settings/service_config.h"

inline constexpr int kRelayModeLocal = 0;
inline constexpr int kRelayModeCompany = 2;
inline constexpr int kRelayModeHttp = -1;  // no row chose a road

// A map source id as its family's storage folder: the folder of the family's
// representative map type, or the id itself when its type has no family or
// is its own representative.
int32_t NormalizeMapSourceId(int32_t id);

// The proxy byte of the row that serves map_id (the last row with that very
// id, else the first whose normalised id matches), or kRelayModeHttp.
int RelayProxyMode(int32_t map_id, std::span<const MapSourceItem> rows);
