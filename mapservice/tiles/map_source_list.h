// The list of map sources offered to clients: five built-in sources, then
// the numbered folders of the map-data folder (known map types, or custom
// sources with a definition file), marked by the administrator's selection.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "server/settings/service_config.h"

// The display name of a known map type (a message text, or the message id
// when it has none, or a fixed name); null for other types.
const char* GetMapTypeName(int32_t map_type);

// Fills rows (cleared by the caller; at most 32 are used) from the map-data
// folder map_path and the selection text ("id level[ mode],..."). With
// all_sources every row is offered at level 0. The number of rows.
int32_t LoadMapSourceList(std::string_view map_path, std::string_view select, bool all_sources,
                          std::span<MapSourceItem> rows);

// The definition of map source id (0 to 999) as its 1064-byte image: the
// file "<map_path>/%03d/%d.txt". out is zeroed first and stays zero when
// there is no usable definition. True when one was read.
bool ReadMapSourceById(std::string_view map_path, int32_t id, std::span<uint8_t, 1064> out);
