// Where the Chinese coordinate offset applies: the China mask (0.02 degree
// cells) with the Hong Kong, Macau and Taiwan grids cut out of it, and the
// Hong Kong, Macau and Taiwan polygons. Latitude comes before longitude.
// Everything here is read-only after a thread-safe build on first use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A byte raster marking one territory; cell index = coordinate x cells per
// degree, truncated toward zero. Bounds are [first, end).
struct RegionGrid {
  int32_t lng_first;
  int32_t lat_first;
  int32_t lng_end;
  int32_t lat_end;
  int32_t cells_per_degree;
  const uint8_t* cells;  // rows south to north, (lng_end - lng_first) bytes a row

  bool Contains(double lat, double lng) const;
};

// Header of the mask bit raster; the bits themselves are inflated on first use.
struct ChinaMask {
  const uint8_t* mask;  // null when the stored stream did not inflate
  int32_t lat_origin;   // hundredths of a degree
  int32_t lat_end;
  int32_t lng_origin;
  int32_t lng_end;
  int32_t bytes_per_row;
  int32_t row_count;
};

// Inflates a stored mask stream; true only for exactly 2550 x 400 bytes (bits
// is emptied otherwise).
bool InflateChinaMask(std::span<const uint8_t> stream, std::vector<uint8_t>* bits);
// The inflated mask (built on the first call, from any thread).
const ChinaMask& GetChinaMask();
// Builds the mask now, e.g. at start-up; returns whether it inflated.
bool StaticInitChinaMask();

const RegionGrid& TaiwanGrid();
const RegionGrid& HongKongGrid();
const RegionGrid& MacauGrid();

// 1 when the GCJ-02 offset applies at the point, else 0.
int IsInChina(double lat, double lng);
// Same test against a given mask (null mask: 1 inside the box and outside the
// grids), for tests of the fallback.
int IsInChinaWith(const ChinaMask& mask, double lat, double lng);

// Whether the point lies in the Hong Kong, Macau or Taiwan polygon.
bool IsInHkMoTw(double lat, double lng);
