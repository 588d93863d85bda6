// Points of tracks, areas and routes, and their compact delta code: the first
// point in full, then each further point as the difference to the previous
// one in a variable number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Element of a route unit's point list and of the plain code.
struct RoutePoint {
  double Lat;
  double Lng;
};

// The three per-point CAD values (only carried).
struct CadDetails {
  double Value1;
  int32_t Value2;
  double Value3;
};

// Element of track and area point arrays.
struct ObjPoint {
  double Lat;
  double Lng;
  int32_t Time;      // seconds since 1970, 0 when unknown
  // Bits 0-15 whole metres, bit 16 first point of a new segment, bits 20-29
  // thousandths of a metre.
  int32_t Altitude;
  CadDetails Cad;
};

// Bit 16 of a packed altitude: the point starts a new track segment.
inline constexpr int32_t kAltitudeSegmentStart = 0x10000;

// Point counts a list may declare.
inline constexpr int32_t kMaxCodedPoints = 10000000;
// Digits of the high-precision code; 5 or less selects the plain code.
inline constexpr int kPlainDigits = 5;
inline constexpr int kMaxDigits = 15;

// Each encoder appends to out and returns the bytes written, 0 on failure
// (out is then unchanged). Each decoder replaces out and returns the number
// of points, 0 on failure (out is then empty); *used gets the bytes consumed.

// Plain code: fixed precision of 1e-5 degree.
int EncodePointList(std::span<const RoutePoint> points, std::vector<uint8_t>& out);
int DecodePointList(std::span<const uint8_t> buf, std::vector<RoutePoint>& out, size_t* used);

// High-precision code with digits decimals (6 to 15; 5 or less: plain code).
int EncodePointListHp(std::span<const RoutePoint> points, std::vector<uint8_t>& out, int digits);
int DecodePointListHp(std::span<const uint8_t> buf, std::vector<RoutePoint>& out, size_t* used,
                      int digits);

// Object point code: the point list followed by the optional time, altitude
// and CAD sections.
int EncodeObjPoints(std::span<const ObjPoint> points, std::vector<uint8_t>& out, int digits);
int DecodeObjPoints(std::span<const uint8_t> buf, std::vector<ObjPoint>& out, int digits);

// round(v * 10^digits), halves away from zero, as the code stores a coordinate.
int64_t QuantizeCoord(double v, int digits);
