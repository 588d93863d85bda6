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

// The 64-bit id of a tile in its store. The map type is part of the keys of
// zoom 0 to 24 only.
int64_t TileKey(int32_t x, int32_t y, int32_t zoom, int32_t map_type);

// The store file of a tile under root (no trailing '/'): "%s/%03d" for the
// folder, then "%s/%03d_01_8.sdb" up to zoom 8 or "%s/%03d_%02d_%04d_%04d.sdb"
// (zoom, x >> 8, y >> 8) above it. Any numbers make a name: tilings whose
// x and y run past the zoom's square grid, or below 0, keep their tiles in
// the files those numbers name. Only digits, '-' and '_' come from them, so
// the path stays one folder below root.
std::string SdbTilePath(const std::string& root, int32_t x, int32_t y, int32_t zoom, int32_t map_type);
