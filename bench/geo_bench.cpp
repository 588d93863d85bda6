// Region tests, polygon tests and object JSON: the per-point costs that the
// JSON form and the check-in areas pay.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "objects/geo/china_region.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/obj_types.h"
#include "objects/geo/polygon.h"
#include "objects/records/track_obj.h"

namespace {

// Times single calls on synthetic input with Google Benchmark. Setup runs before each timed loop,
// so building the mask, ring or track is not measured. Results go through DoNotOptimize, without
// which the compiler could drop the calls.
void BM_IsInChina(benchmark::State& state) {
  StaticInitChinaMask();
  double lat = 20, lng = 100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(IsInChina(lat, lng));
    // Unequal steps make the axes wrap at different times: 83 latitudes against 58 longitudes give
    // 4814 pairs before a repeat.
    lat = lat > 50 ? 20 : lat + 0.37;
    lng = lng > 130 ? 100 : lng + 0.53;
  }
}
BENCHMARK(BM_IsInChina);

void BM_IsInHkMoTw(benchmark::State& state) {
  double lat = 21, lng = 112;
  for (auto _ : state) {
    benchmark::DoNotOptimize(IsInHkMoTw(lat, lng));
    lat = lat > 27 ? 21 : lat + 0.013;
    lng = lng > 125 ? 112 : lng + 0.029;
  }
}
BENCHMARK(BM_IsInHkMoTw);

void BM_Wgs84ToGcj02(benchmark::State& state) {
  double lat = 39.915, lng = 116.404;
  for (auto _ : state) {
    double a = 0, b = 0;
    Wgs84ToGcj02(lat, lng, &a, &b);
    // Summing uses both outputs, so neither computation can be discarded.
    benchmark::DoNotOptimize(a + b);
  }
}
BENCHMARK(BM_Wgs84ToGcj02);

// A wavy ring of n vertices; with more than 224 the block boxes apply.
void BM_PolygonContains(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<int32_t> xy;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * 3.141592653589793 * i / n;
    // The radius swings between 95000 and 105000.
    const double r = 100000 + 5000 * std::sin(a * 40);
    xy.push_back(static_cast<int32_t>(r * std::cos(a)));
    xy.push_back(static_cast<int32_t>(r * std::sin(a)));
  }
  DPolygon poly;
  poly.AssignPoints32(xy);
  int64_t k = 0;
  for (auto _ : state) {
    // Both coordinates stay within -100000..99999 and hits mix with misses: k=0 gives the corner
    // (-100000, -100000), outside the ring, and k=1 gives (-92081, 4729), inside.
    benchmark::DoNotOptimize(poly.ContainsInt((k * 7919) % 200000 - 100000, (k * 104729) % 200000 - 100000));
    ++k;
  }
}
// 224 and 225 straddle the block-box threshold.
BENCHMARK(BM_PolygonContains)->Arg(100)->Arg(224)->Arg(225)->Arg(10000)->Arg(100000);

void BM_TrackJson(benchmark::State& state) {
  TrackObj track{};
  track.CoordKind = 0;
  for (int i = 0; i < state.range(0); ++i) {
    track.Points.push_back({31 + i * 1e-5, 121 + i * 1e-5, 1700000000 + i, 0, {}});
  }
  const ObjJsonOptions options{static_cast<int>(state.range(1))};
  for (auto _ : state) benchmark::DoNotOptimize(WriteObjectJson(&track, kObjTrack, options));
  // Counts points, not calls, so the reported rate is per track point.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TrackJson)->Args({10000, 1})->Args({10000, 2});

}  // namespace
