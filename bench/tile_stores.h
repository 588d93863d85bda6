// The tile stores of the tile benchmarks: tiles of random bytes, written once
// enciphered (where the map-data folder holds them) and once as a plain
// SQLite copy with the same page size, so both roads read the same tiles.
#pragma once

#include <string>

inline constexpr int kBenchZoom = 12;
inline constexpr int kBenchMapType = 48;

// Writes tiles tiles of tile_size bytes into the enciphered store under root
// (tile i at x = i % 256, y = i / 256) and into the plain copy at
// PlainStorePath(root); aborts when a write fails.
void MakeTileStores(const std::string& root, int tiles, int tile_size);
inline std::string PlainStorePath(const std::string& root) { return root + "/plain.db"; }
