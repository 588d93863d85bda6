// Check-in evaluation alone: a user's position judged against its relations
// through the area table (each site found by id, its polygon tested with
// its block boxes), beside a brute-force test of the position against every
// one of the 1000 site polygons. Sites are wavy rings of 400 vertices
// spread over a city; the user is related to five of them.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/checkin_sites.h"
#include "database/commands/checkin/checkin.h"
#include "objects/geo/coord_convert.h"
#include "objects/geo/polygon.h"
#include "server/engine/ds_commu.h"

namespace {

constexpr int kSites = kBenchSites, kRingPoints = kBenchRingPoints, kRelations = 5;
constexpr double kLat0 = kBenchLat0, kLng0 = kBenchLng0;

struct Sites {
  DsCommu engine;
  std::vector<DPolygon*> polygons;  // owned by the engine's table
  std::vector<CheckinRelate> relations;

  Sites() {
    for (int i = 0; i < kSites; ++i) {
      std::vector<int32_t> xy;
      for (int k = 0; k < kRingPoints; ++k) {
        double lat = 0, lng = 0;
        BenchRingPoint(i, k, &lat, &lng);
        int64_t x = 0, y = 0;
        CheckinPixel(lat, lng, &x, &y);
        xy.push_back(static_cast<int32_t>(x));
        xy.push_back(static_cast<int32_t>(y));
      }
      CheckinArea area{};
      area.site_id = 100000 + i;
      area.flag = kCoordWgs84;
      area.polygon = new DPolygon;
      area.polygon->SetPoints(xy.data(), kRingPoints);
      polygons.push_back(area.polygon);
      engine.CheckinAreaTable.Add(&area, true);
    }
    for (int i = 0; i < kRelations; ++i) {
      CheckinRelate r;
      r.idkey = i + 1;
      r.cpid = 100000 + i * 97;
      r.kind = 1;
      r.tmday = 1704067200;
      r.tmend = r.tmday + 86399;
      r.type = kCheckinSiteArea;
      r.lat = kLat0;
      r.lng = kLng0;
      relations.push_back(r);
    }
  }
  ~Sites() { engine.ClearCheckinAreas(); }
};

Sites& TheSites() {
  static Sites sites;
  return sites;
}

UserSta Position(int i) {
  UserSta s;
  s.lat = kLat0 + (i % 997) * 0.0001;
  s.lng = kLng0 + (i % 991) * 0.00024;
  s.time = 1704067200 + 86400 * 3 + 43200;
  return s;
}

void BM_JudgeRelationsWithAreaTable(benchmark::State& state) {
  Sites& sites = TheSites();
  EngineSiteTest test(&sites.engine);
  int i = 0;
  for (auto _ : state) {
    const UserSta s = Position(i++);
    int inside = 0;
    for (const CheckinRelate& r : sites.relations) inside += JudgeCheckin(s.time, s.time, 0, r, &test, &s) >= 0;
    benchmark::DoNotOptimize(inside);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JudgeRelationsWithAreaTable);

void BM_BruteForceEverySite(benchmark::State& state) {
  Sites& sites = TheSites();
  int i = 0;
  for (auto _ : state) {
    const UserSta s = Position(i++);
    int64_t x = 0, y = 0;
    CheckinPixel(s.lat, s.lng, &x, &y);
    int inside = 0;
    for (const DPolygon* p : sites.polygons) inside += p->ContainsInt(x, y);
    benchmark::DoNotOptimize(inside);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BruteForceEverySite);

}  // namespace
