// One map-source definition: the record a custom map source's definition
// file ("<number>.txt" in its numbered folder of the map-data folder) is read
// into. Clients receive it unchanged (716), and the source list carries a
// hash of its byte image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct MapSourceDef {
  int32_t map_id;
  int32_t big_layer;
  int32_t small_layer;
  int32_t zero_12[2];
  int32_t read_mark;    // 1 once the required tags were found
  int32_t max_zoom;
  int32_t coord_type;   // 0, 1 china, 2 latitude and longitude
  int32_t tile_format;  // 3, or 4 for PNG
  int32_t tile_size;    // 0 (default size) or 512
  int32_t version;
  uint8_t layer_range;  // 1 when smallLayer or bigLayer was given
  uint8_t tile_type;    // 1 satellite
  uint8_t zero_46[2];
  char name[64];
  char zero_112[64];
  char host[64];
  char url[512];  // URL pattern
  uint16_t port;
  uint8_t host_first;
  uint8_t host_last;
  int32_t https;
  uint8_t zero_760[264];
  uint8_t history_map;
  uint8_t history_time_type;
  uint8_t history_keep_months;
  uint8_t history_keep_days;
  int32_t history_start;
  int32_t history_end;
  int32_t base_map;
  uint8_t zero_1040[24];
};
static_assert(sizeof(MapSourceDef) == 1064);
static_assert(offsetof(MapSourceDef, name) == 48);
static_assert(offsetof(MapSourceDef, port) == 752);
static_assert(offsetof(MapSourceDef, history_map) == 1024);

inline constexpr size_t kMapSourceDefBytes = sizeof(MapSourceDef);

// Zeroes def, then reads the definition file at path. True when mapID, name,
// version, maxZoom and coordType were all found (the optional tags are read
// only then); false, with def left all zero, otherwise (a missing or empty
// file included).
bool ReadMapSourceTxt(const char* path, MapSourceDef* def);

// The little-endian byte image of def, as clients receive it.
void MapSourceDefToBytes(const MapSourceDef& def, std::span<uint8_t, kMapSourceDefBytes> out);
