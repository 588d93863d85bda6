/*
 * Maps map types to folder numbers and back, packs a tile's position into a 64-bit key and builds
 * the path of its store file. Both lookups walk one table up to its -1 row, which must stay last.
 * The path uses the folder number, but the key uses the map type itself.
 */
#include "mapservice/tiles/map_type_dir.h"

#include <cstdio>

const MapTypeDirPair MapTypeDirTable[42] = {
    {19, 10},  {20, 11},  {25, 12},  {26, 13},  {27, 14},  {28, 15},  {16, 16},  {17, 17},  {18, 18},
    {29, 19},  {42, 20},  {56, 23},  {55, 24},  {58, 25},  {1, 101},  {6, 102},  {10, 103}, {21, 104},
    {2, 107},  {9, 108},  {23, 110}, {35, 113}, {38, 114}, {48, 115}, {57, 139}, {65, 140}, {60, 141},
    {66, 142}, {67, 143}, {68, 144}, {69, 145}, {36, 162}, {37, 163}, {39, 164}, {40, 165}, {47, 166},
    {43, 167}, {45, 168}, {46, 169}, {59, 172}, {61, 190}, {-1, -1},
};

int32_t MapTypeToDir(int32_t map_type) {
  for (const MapTypeDirPair* row = MapTypeDirTable; row->map_type != -1; ++row) {
    if (row->map_type == map_type) return row->dir;
  }
  // An unlisted type is its own folder number, and this need not reverse: type 11 gives folder 11,
  // which MapDirToType turns into type 20.
  return map_type;
}

int32_t MapDirToType(int32_t dir) {
  for (const MapTypeDirPair* row = MapTypeDirTable; row->map_type != -1; ++row) {
    if (row->dir == dir) return row->map_type;
  }
  return dir;
}

int64_t TileKey(int32_t x, int32_t y, int32_t zoom, int32_t map_type) {
  // x fills bits 24 to 47 and y bits 0 to 23; higher bits are masked off.
  const uint64_t low = (static_cast<uint64_t>(static_cast<uint32_t>(x) & 0xFFFFFF) << 24) |
                       (static_cast<uint32_t>(y) & 0xFFFFFF);
  if (zoom <= 24) {
    // Five bits hold the zoom: type 38 at zoom 10 gives 38 * 32 + 10 = 1226.
    const uint64_t head = (static_cast<uint64_t>(static_cast<uint32_t>(map_type)) << 5) |
                          static_cast<uint32_t>(zoom);
    return static_cast<int64_t>((head << 48) | low);
  }
  // Arithmetic shifts of the signed coordinates, as the stores were written.
  const uint64_t x_high = static_cast<uint64_t>(static_cast<int64_t>(x >> 24));
  const uint64_t y_high = static_cast<uint64_t>(static_cast<int64_t>(y >> 24));
  // Here the bits above 24 of x and y go in from bits 57 and 53, and the map type is not part of
  // the key.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(zoom)) << 48) | (x_high << 57) |
                              (y_high << 53) | low);
}

std::string SdbTilePath(const std::string& root, int32_t x, int32_t y, int32_t zoom, int32_t map_type) {
  const int32_t dir = MapTypeToDir(map_type);
  // Room for five numbers of 11 characters each ("-2147483648").
  char name[96];
  if (zoom <= 8) {
    snprintf(name, sizeof name, "/%03d/%03d_01_8.sdb", dir, dir);
  } else {
    // Each file spans 256 by 256 tiles: type 38, zoom 10, x 800, y 300 gives
    // "/114/114_10_0003_0001.sdb".
    snprintf(name, sizeof name, "/%03d/%03d_%02d_%04d_%04d.sdb", dir, dir, zoom, x >> 8, y >> 8);
  }
  return root + name;
}
