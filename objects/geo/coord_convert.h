// Conversions between WGS-84, GCJ-02 and BD-09, and the Web-Mercator pixel of a
// point. Latitude comes before longitude except in LngLatToPixel. The point
// (0, 0) means "no position" for the region-tested conversions. A non-finite or
// out-of-range point (|lat| > 90, |lng| > 180) is never converted.
#pragma once

#include <cstdint>

// The coordinate-kind byte every located map object carries.
enum : uint8_t {
  kCoordGcj02 = 0,
  kCoordWgs84 = 1,
  kCoordAsIs = 99,  // never converted; any other value means BD-09
};

bool IsConvertibleLatLng(double lat, double lng);

// Always converts (no region test).
void Wgs84ToGcj02(double lat, double lng, double* out_lat, double* out_lng);
// In place, when force is set or IsInChina says yes; (0, 0) stays.
void Wgs84ToGcj02InChina(double* lat, double* lng, bool force);
// The inverse by three steps of fixed-point refinement; same rules.
void Gcj02ToWgs84(double* lat, double* lng, bool force);

void Gcj02ToBd09(double lat, double lng, double* out_lat, double* out_lng);
void Bd09ToGcj02(double lat, double lng, double* out_lat, double* out_lng);

// Between a point's stored system and BD-09, in place: stored points are
// GCJ-02 on the mainland and WGS-84 in Hong Kong, Macau and Taiwan.
void ToBd09(double* lat, double* lng);
void FromBd09(double* lat, double* lng);

// Web-Mercator pixel in a world 256 * 2^zoom pixels wide; returns y. With
// applyOffset, a WGS-84 point in China is offset to GCJ-02 first. Latitudes
// beyond the projection's +-85.0511 degrees are held at its edge and
// longitudes at +-180; a non-finite point or a zoom above 54 gives (0, 0).
int64_t LngLatToPixel(double lng, double lat, unsigned zoom, int64_t* x, int64_t* y, int applyOffset);
