// The check-in sites of the check-in benchmarks: 1000 wavy rings of 400
// vertices on a 40-column grid over a city, far enough apart that a point
// 0.002 degrees north of a centre lies in no site.
#pragma once

#include <cmath>

inline constexpr int kBenchSites = 1000, kBenchRingPoints = 400;
inline constexpr double kBenchLat0 = 48.80, kBenchLng0 = 2.25;

inline double BenchSiteLat(int site) { return kBenchLat0 + (site / 40) * 0.004; }
inline double BenchSiteLng(int site) { return kBenchLng0 + (site % 40) * 0.006; }

// Vertex k of site's ring (latitude and longitude in degrees).
inline void BenchRingPoint(int site, int k, double* lat, double* lng) {
  const double a = 2 * M_PI * k / kBenchRingPoints;
  const double r = 0.0015 * (1 + 0.1 * std::sin(7 * a));
  *lat = BenchSiteLat(site) + r * std::sin(a);
  *lng = BenchSiteLng(site) + 1.5 * r * std::cos(a);
}
