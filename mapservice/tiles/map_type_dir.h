// Map types and where their tiles are stored: the type-to-directory table,
// its inverse, the tile keys of the stores and the store file names.
#pragma once

#include <cstdint>
#include <string>

struct MapTypeDirPair {
  int32_t map_type;
  int32_t dir;
};

// 41 pairs (map type, directory number) ended by (-1, -1), searched from the top.
extern const MapTypeDirPair MapTypeDirTable[42];

// The storage directory number of a map type: its row's number, or the type itself.
int32_t MapTypeToDir(int32_t map_type);
// The map type of the first row holding dir, or dir itself.
int32_t MapDirToType(int32_t dir);

// The ranges a tile request must lie in before a path or a key is built
// from it: map types 0..999 (three-digit folders), zoom 0..30, and x and y
// within the zoom's grid.
inline constexpr int32_t kMaxMapType = 999;
inline constexpr int32_t kMaxTileZoom = 30;
bool IsValidTile(int32_t x, int32_t y, int32_t zoom, int32_t map_type);

// The 64-bit id of a tile in its store. The map type is part of the keys of
// zoom 0 to 24 only.
int64_t TileKey(int32_t x, int32_t y, int32_t zoom, int32_t map_type);

// The store file of a tile under root (no trailing '/'): "%s/%03d" for the
// folder, then "%s/%03d_01_8.sdb" up to zoom 8 or "%s/%03d_%02d_%04d_%04d.sdb"
// (zoom, x >> 8, y >> 8) above it. Empty for a tile outside the valid ranges.
std::string SdbTilePath(const std::string& root, int32_t x, int32_t y, int32_t zoom, int32_t map_type);
