// Administrators: their ids, and the fields of an area administrator's
// record that the server reads (its rights bits are AreaRight).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "server/engine/protocol_ids.h"

// AreaAdminRec: 2640 bytes; the rights word and the organisation groups.
inline constexpr size_t kAreaAdminRecSize = 2640;
inline constexpr size_t kAreaAdminGroupsOffset = 220;
inline constexpr size_t kAreaAdminGroupCountOffset = 620;
inline constexpr size_t kAreaAdminRightsOffset = 2232;
inline constexpr int32_t kAreaAdminMaxGroups = 100;

// The rights word of a record (0 when the record is short).
int64_t AreaAdminRights(std::span<const uint8_t> rec);
