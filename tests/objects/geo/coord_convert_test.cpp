/*
 * Checks the conversions between WGS-84, GCJ-02 and BD-09 and the projection to world pixels. The
 * plain conversions write to separate outputs, while Wgs84ToGcj02InChina, Gcj02ToWgs84, ToBd09 and
 * FromBd09 change the point in place and look at its region first. The tests combine them: forward
 * then back, in place against step by step, and with input that has to come through unchanged.
 */
#include "objects/geo/coord_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "objects/geo/china_region.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct LatLng {
  double lat, lng;
};
const LatLng kSamples[] = {{39.915, 116.404}, {29.652, 91.1721}, {18.2528, 109.5119}, {45.8038, 126.535},
                           {22.2819, 114.1582}, {25.033, 121.5654}, {24.4367, 118.3186}};
}  // namespace

// Published reference pairs: the widely used implementations give exactly these
// doubles for (116.404, 39.915) read as WGS-84 and as GCJ-02.
TEST(CoordConvert, ReferencePairs) {
  double lat = 0, lng = 0;
  Wgs84ToGcj02(39.915, 116.404, &lat, &lng);
  // EXPECT_DOUBLE_EQ allows 4 units in the last place, which leaves room for small differences
  // between math libraries.
  EXPECT_DOUBLE_EQ(lat, 39.91640428150164);
  EXPECT_DOUBLE_EQ(lng, 116.41024449916938);
  double bd_lat = 0, bd_lng = 0;
  Gcj02ToBd09(39.915, 116.404, &bd_lat, &bd_lng);
  EXPECT_DOUBLE_EQ(bd_lat, 39.92133699351021);
  EXPECT_DOUBLE_EQ(bd_lng, 116.41036949371029);
}

// Gcj02ToWgs84 inverts the forward offset within 1e-7 degrees (about 1 cm);
// Bd09ToGcj02 inverts Gcj02ToBd09 within 1e-5 degrees (about 1 m); FromBd09
// inverts ToBd09 within 1e-5 degrees.
TEST(CoordConvert, RoundTripsWithinTolerance) {
  for (const LatLng& p : kSamples) {
    double lat = 0, lng = 0;
    Wgs84ToGcj02(p.lat, p.lng, &lat, &lng);
    // Without this check a forward conversion that did nothing would pass the round trip.
    EXPECT_GT(std::hypot(lat - p.lat, lng - p.lng), 1e-4);  // it does move
    Gcj02ToWgs84(&lat, &lng, true);
    EXPECT_NEAR(lat, p.lat, 1e-7);
    EXPECT_NEAR(lng, p.lng, 1e-7);

    double bd_lat = 0, bd_lng = 0, g_lat = 0, g_lng = 0;
    Gcj02ToBd09(p.lat, p.lng, &bd_lat, &bd_lng);
    Bd09ToGcj02(bd_lat, bd_lng, &g_lat, &g_lng);
    EXPECT_NEAR(g_lat, p.lat, 1e-5);
    EXPECT_NEAR(g_lng, p.lng, 1e-5);

    lat = p.lat;
    lng = p.lng;
    ToBd09(&lat, &lng);
    EXPECT_GT(std::hypot(lat - p.lat, lng - p.lng), 1e-4);
    FromBd09(&lat, &lng);
    EXPECT_NEAR(lat, p.lat, 1e-5);
    EXPECT_NEAR(lng, p.lng, 1e-5);
  }
}

TEST(CoordConvert, RegionRulesAndNoPosition) {
  double lat = 0, lng = 0;
  // (0, 0) means no position, so it must stay put even when the last argument forces the
  // conversion.
  Wgs84ToGcj02InChina(&lat, &lng, true);
  Gcj02ToWgs84(&lat, &lng, true);
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(lng, 0);

  // Seoul: unchanged without force, moved with it.
  lat = 37.5665;
  lng = 126.978;
  Wgs84ToGcj02InChina(&lat, &lng, false);
  Gcj02ToWgs84(&lat, &lng, false);
  EXPECT_EQ(lat, 37.5665);
  EXPECT_EQ(lng, 126.978);
  Gcj02ToWgs84(&lat, &lng, true);
  EXPECT_NE(lng, 126.978);

  for (const LatLng& p : {LatLng{37.5665, 126.978}, LatLng{21.0278, 105.8342}}) {
    double a = p.lat, b = p.lng;
    ToBd09(&a, &b);
    EXPECT_EQ(a, p.lat);
    EXPECT_EQ(b, p.lng);
    FromBd09(&a, &b);
    EXPECT_EQ(a, p.lat);
    EXPECT_EQ(b, p.lng);
  }

  // Kinmen is in both tests, so ToBd09 treats it as WGS-84.
  lat = 24.4367;
  lng = 118.3186;
  // The expected value goes through GCJ-02 explicitly. Had ToBd09 taken Kinmen as GCJ-02 already,
  // it would skip the first step and end at another point, so exact equality shows the route
  // taken.
  double g_lat = 0, g_lng = 0, want_lat = 0, want_lng = 0;
  Wgs84ToGcj02(lat, lng, &g_lat, &g_lng);
  Gcj02ToBd09(g_lat, g_lng, &want_lat, &want_lng);
  ToBd09(&lat, &lng);
  EXPECT_EQ(lat, want_lat);
  EXPECT_EQ(lng, want_lng);
}

TEST(CoordConvert, NonFiniteAndOutOfRangeStayUnchanged) {
  const LatLng bad[] = {{kNaN, 116}, {39, kNaN}, {kInf, 116}, {39, -kInf}, {91, 116}, {39, 181}, {-1e308, 5}};
  for (const LatLng& p : bad) {
    // The outputs start at 0, so a match shows that refused input is copied to them and not just
    // ignored. NaN differs from itself, hence the isnan branch.
    double lat = 0, lng = 0;
    Wgs84ToGcj02(p.lat, p.lng, &lat, &lng);
    EXPECT_TRUE(lat == p.lat || (std::isnan(lat) && std::isnan(p.lat)));
    EXPECT_TRUE(lng == p.lng || (std::isnan(lng) && std::isnan(p.lng)));
    Gcj02ToBd09(p.lat, p.lng, &lat, &lng);
    EXPECT_TRUE(lng == p.lng || (std::isnan(lng) && std::isnan(p.lng)));
    Bd09ToGcj02(p.lat, p.lng, &lat, &lng);
    EXPECT_TRUE(lat == p.lat || (std::isnan(lat) && std::isnan(p.lat)));
    lat = p.lat;
    lng = p.lng;
    Gcj02ToWgs84(&lat, &lng, true);
    ToBd09(&lat, &lng);
    FromBd09(&lat, &lng);
    EXPECT_TRUE(lat == p.lat || (std::isnan(lat) && std::isnan(p.lat)));
    EXPECT_TRUE(lng == p.lng || (std::isnan(lng) && std::isnan(p.lng)));
  }
}

TEST(CoordConvert, LngLatToPixel) {
  int64_t x = -1, y = -1;
  // At zoom 0 the world is 256 pixels wide: longitude -180 is x = 0, and the returned 128 is the
  // equator's row.
  EXPECT_EQ(LngLatToPixel(-180, 0, 0, &x, &y, 0), 128);
  EXPECT_EQ(x, 0);
  LngLatToPixel(180, 0, 0, &x, &y, 0);
  EXPECT_EQ(x, 256);
  LngLatToPixel(0, 60, 0, &x, &y, 0);
  EXPECT_LT(y, 128);  // y grows southwards
  EXPECT_EQ(x, 128);

  // Zoom 20 as the check-in areas use it; the offset moves the point.
  int64_t ox = 0, oy = 0;
  LngLatToPixel(116.404, 39.915, 20, &x, &y, 0);
  // 268435456 is 256 * 2^20, the world's width at zoom 20; the fraction of a pixel is cut off.
  EXPECT_EQ(x, static_cast<int64_t>(268435456.0 * (116.404 + 180) / 360));
  LngLatToPixel(116.404, 39.915, 20, &ox, &oy, 1);
  EXPECT_NE(ox, x);
  EXPECT_NE(oy, y);
  // The offset leaves (0, 0) alone, so it lands on the exact centre, 268435456 / 2.
  LngLatToPixel(0, 0, 20, &ox, &oy, 1);
  EXPECT_EQ(ox, 134217728);
  EXPECT_EQ(oy, 134217728);

  // The poles are held at the world's edge; nonsense input gives (0, 0).
  LngLatToPixel(10, 90, 1, &x, &y, 0);
  EXPECT_EQ(y, 0);
  LngLatToPixel(10, -90, 1, &x, &y, 0);
  EXPECT_EQ(y, 512);
  for (double bad : {kNaN, kInf}) {
    x = y = 7;
    EXPECT_EQ(LngLatToPixel(bad, 10, 5, &x, &y, 1), 0);
    EXPECT_EQ(x, 0);
    LngLatToPixel(10, bad, 5, &x, &y, 1);
    EXPECT_EQ(y, 0);
  }
  // At zoom 60 the world would be 2^68 pixels wide, more than int64_t holds, and the result is 0.
  // Zoom 54 gives 2^62, which still fits.
  LngLatToPixel(10, 10, 60, &x, &y, 0);
  EXPECT_EQ(x, 0);
  LngLatToPixel(179.9999999, 85, 54, &x, &y, 0);
  EXPECT_GT(x, 0);
}
