/*
 * Shifts points between three coordinate systems and projects them to map pixels. Wgs84ToGcj02
 * holds the main arithmetic; its inverse runs it repeatedly, while the BD-09 step is a separate
 * small twist and shift. ToBd09 and FromBd09 pick the chain by region, testing Hong Kong, Macau
 * and Taiwan first. Inputs are taken by value, so a caller may pass the same variables as outputs.
 */
#include "objects/geo/coord_convert.h"

#include <algorithm>
#include <cmath>

#include "objects/geo/china_region.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kKrasovskyA = 6378245;
constexpr double kEe = 0.006693421622965943;
constexpr double kAOneMinusEe = 6335552.717000426;
constexpr double kXPi = 52.35987755982988;  // pi * 3000 / 180
constexpr double kMercatorMaxLat = 85.05112877980659;

bool IsNoPosition(double lat, double lng) { return lat == 0 && lng == 0; }

}  // namespace

bool IsConvertibleLatLng(double lat, double lng) {
  return lat >= -90 && lat <= 90 && lng >= -180 && lng <= 180;  // false for NaN
}

void Wgs84ToGcj02(double lat, double lng, double* out_lat, double* out_lng) {
  if (!IsConvertibleLatLng(lat, lng)) {
    *out_lat = lat;
    *out_lng = lng;
    return;
  }
  // The offset is a polynomial plus sines around 105 E, 35 N, in metres. At that centre only the
  // constants remain, -100 north and 300 east, which the last lines turn into about -0.0009
  // degrees of latitude and 0.0033 of longitude.
  const double x = lng - 105, y = lat - 35;
  // Operand order as in the published reference formulas, so results match to the last bit.
  const double sx = std::sqrt(std::fabs(x));
  const double shared = (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
  double d_lat = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * sx;
  d_lat += shared;
  d_lat += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
  d_lat += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
  double d_lng = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * sx;
  d_lng += shared;
  d_lng += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
  d_lng += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
  const double rad_lat = lat / 180 * kPi;
  const double s = std::sin(rad_lat);
  const double m = 1 - kEe * s * s;
  const double sm = std::sqrt(m);
  *out_lat = lat + d_lat * 180 / ((kAOneMinusEe / (m * sm)) * kPi);
  *out_lng = lng + d_lng * 180 / ((kKrasovskyA / sm) * std::cos(rad_lat) * kPi);
}

void Wgs84ToGcj02InChina(double* lat, double* lng, bool force) {
  if (IsNoPosition(*lat, *lng)) return;
  if (force || IsInChina(*lat, *lng)) Wgs84ToGcj02(*lat, *lng, lat, lng);
}

void Gcj02ToWgs84(double* lat, double* lng, bool force) {
  const double c_lat = *lat, c_lng = *lng;
  if (IsNoPosition(c_lat, c_lng) || !IsConvertibleLatLng(c_lat, c_lng)) return;
  double w_lat = c_lat, w_lng = c_lng;
  // Seeks the point whose forward shift lands on the input: each step subtracts from the input the
  // shift measured at the latest guess. Without force the region is tested at the guess, and a
  // guess outside it has no shift, which gives back the input.
  for (int step = 0; step < 3; ++step) {
    double t_lat = w_lat, t_lng = w_lng;
    Wgs84ToGcj02InChina(&t_lat, &t_lng, force);
    const double next_lat = c_lat - (t_lat - w_lat);
    const double next_lng = c_lng - (t_lng - w_lng);
    w_lat = next_lat;
    w_lng = next_lng;
  }
  *lat = w_lat;
  *lng = w_lng;
}

void Gcj02ToBd09(double lat, double lng, double* out_lat, double* out_lng) {
  if (!IsConvertibleLatLng(lat, lng)) {
    *out_lat = lat;
    *out_lng = lng;
    return;
  }
  const double z = std::sqrt(lat * lat + lng * lng) + 0.00002 * std::sin(lat * kXPi);
  const double theta = std::atan2(lat, lng) + 0.000003 * std::cos(lng * kXPi);
  *out_lng = z * std::cos(theta) + 0.0065;
  *out_lat = z * std::sin(theta) + 0.006;
}

void Bd09ToGcj02(double lat, double lng, double* out_lat, double* out_lng) {
  if (!IsConvertibleLatLng(lat, lng)) {
    *out_lat = lat;
    *out_lng = lng;
    return;
  }
  // Undoes Gcj02ToBd09 in reverse order, the shift first. The small waves are evaluated at the
  // twisted point, not the original one, so a round trip is close but not exact.
  const double y = lat - 0.006, x = lng - 0.0065;
  const double z = std::sqrt(x * x + y * y) - 0.00002 * std::sin(y * kXPi);
  const double theta = std::atan2(y, x) - 0.000003 * std::cos(x * kXPi);
  *out_lng = z * std::cos(theta);
  *out_lat = z * std::sin(theta);
}

void ToBd09(double* lat, double* lng) {
  if (IsInHkMoTw(*lat, *lng)) {
    if (!IsNoPosition(*lat, *lng)) Wgs84ToGcj02(*lat, *lng, lat, lng);
    Gcj02ToBd09(*lat, *lng, lat, lng);
  } else if (IsInChina(*lat, *lng)) {
    Gcj02ToBd09(*lat, *lng, lat, lng);
  }
}

void FromBd09(double* lat, double* lng) {
  if (IsInHkMoTw(*lat, *lng)) {
    Bd09ToGcj02(*lat, *lng, lat, lng);
    // Forced, because the China test has these territories cut out and could leave the point in
    // GCJ-02.
    Gcj02ToWgs84(lat, lng, true);
  } else if (IsInChina(*lat, *lng)) {
    Bd09ToGcj02(*lat, *lng, lat, lng);
  }
}

int64_t LngLatToPixel(double lng, double lat, unsigned zoom, int64_t* x, int64_t* y, int applyOffset) {
  *x = *y = 0;
  // 256 << 54 is 2^62; one zoom level more would overflow the signed 64-bit world width.
  if (!std::isfinite(lng) || !std::isfinite(lat) || zoom > 54) return 0;
  lng = std::clamp(lng, -180.0, 180.0);
  lat = std::clamp(lat, -90.0, 90.0);
  if (applyOffset && !IsNoPosition(lat, lng) && IsInChina(lat, lng)) Wgs84ToGcj02(lat, lng, &lat, &lng);
  lat = std::clamp(lat, -kMercatorMaxLat, kMercatorMaxLat);
  const double world = static_cast<double>(int64_t{256} << zoom);
  const double half_world = static_cast<double>(int64_t{128} << zoom);
  *x = static_cast<int64_t>(world * (lng + 180) / 360);
  // y grows southward: at zoom 0 the point (0, 0) gives (128, 128) and the northern edge about 0.
  // Longitude 180 gives x = 256, one past the last column.
  const double s = std::sin(lat * kPi / 180);
  *y = static_cast<int64_t>((1 - std::log((1 + s) / (1 - s)) / (2 * kPi)) * half_world);
  return *y;
}
