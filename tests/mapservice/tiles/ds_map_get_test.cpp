/*
 * Runs DsMapGet, and the DsMapService built on it, against small tile stores in a temporary
 * folder. A path is set, the service is started, and callers then ask for tiles and version lists,
 * from several threads and across stops and restarts. ThreadRun gives the state these tests steer
 * by: 0 before a first start, 1 while running, -1 after a stop. A service that is not running
 * answers a tile request with 0 and no data, while a running one reports a missing tile as -2.
 */
#include "mapservice/tiles/ds_map_get.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sys/dm_alloc.h"
#include "mapservice/tiles/map_service.h"
#include "mapservice/tiles/map_type_dir.h"
#include "server/engine/ds_commu.h"
#include "tests/mapservice/sdb_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Every result of 0 or less comes back as an empty string, so a caller that must tell a missing
// tile from a service that is not running asks for result too.
std::string TileText(DsMapGet& maps, int32_t x, int32_t y, int32_t zoom, int32_t type, int* result = nullptr) {
  uint8_t* data = nullptr;
  const int length = maps.GetTile(x, y, zoom, type, &data, nullptr, nullptr);
  std::unique_ptr<uint8_t, DmFreeDeleter> owned(data);
  if (result != nullptr) *result = length;
  return length > 0 ? std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)) : std::string();
}

class MapWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Type 23 keeps dated versions; up to zoom 12 its tiles are type 48's.
    ASSERT_TRUE(WriteStore(SdbTilePath(dir_.path(), 100, 200, 12, 48),
                           {{TileKey(100, 200, 12, 48), 1, 1, 6, "from48"}}));
    // The text differs from type 48's at the same place, so the answer shows which store it was
    // read from.
    ASSERT_TRUE(WriteStore(SdbTilePath(dir_.path(), 100, 200, 12, 23),
                           {{TileKey(100, 200, 12, 23), 1, 1, 6, "own 23", 500},
                            {TileKey(100, 200, 12, 23), 1, 1, 6, "own 23", 700}},
                           true));
    ASSERT_TRUE(WriteStore(SdbTilePath(dir_.path(), 100, 200, 13, 23),
                           {{TileKey(100, 200, 13, 23), 1, 1, 6, "z13 23", 900}}, true));
  }
  TempDir dir_;
};

}  // namespace

TEST_F(MapWorkerTest, ServesTilesAndVersionLists) {
  DsMapGet maps;
  maps.SetPath(dir_.path());
  maps.StartService();
  ASSERT_EQ(maps.ThreadRun(), 1);
  EXPECT_EQ(TileText(maps, 100, 200, 12, 23), "from48");
  EXPECT_EQ(TileText(maps, 100, 200, 13, 23), "z13 23");
  int result = 0;
  TileText(maps, 101, 200, 12, 48, &result);
  EXPECT_EQ(result, -2);
  TileText(maps, -1, 200, 12, 48, &result);
  EXPECT_EQ(result, -2);

  // The version list of type 23 at zoom 12 comes from type 23's own store.
  int32_t* list = nullptr;
  // The result is a size in bytes, not a count: two versions of four bytes each make 8.
  ASSERT_EQ(maps.GetTileVersions(100, 200, 12, 23, &list), 8);
  std::unique_ptr<int32_t, DmFreeDeleter> owned(list);
  EXPECT_EQ(list[0], 500);
  EXPECT_EQ(list[1], 700);
  int32_t* none = nullptr;
  EXPECT_EQ(maps.GetTileVersions(100, 200, 14, 23, &none), 0);  // no store file
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(maps.GetTileVersions(100, 200, 12, 48, &none), -4);  // a store without vertm
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(maps.SendCommand(99, nullptr), 0);  // not a worker command
  maps.StopService();
  EXPECT_EQ(maps.ThreadRun(), -1);
  EXPECT_EQ(maps.SendCommand(DCMD_CLOSE, nullptr), -1);
  // The pointer starts out non-null to show that a stopped service clears it rather than leaving
  // it alone.
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(maps.GetTile(100, 200, 13, 23, &data, nullptr, nullptr), 0);
  EXPECT_EQ(data, nullptr);
}

// A stop before the first start changes nothing: the state stays 0 and does not become -1.
TEST_F(MapWorkerTest, NeverStartedWorkerAnswersEmpty) {
  DsMapGet maps;
  maps.StopService();
  EXPECT_EQ(maps.ThreadRun(), 0);
  int result = 1;
  EXPECT_EQ(TileText(maps, 100, 200, 13, 23, &result), "");
  EXPECT_EQ(result, 0);
  maps.StartService();  // no path: nothing starts
  EXPECT_EQ(maps.ThreadRun(), 0);
}

// A new path is set while the service is stopped and counts from the next start. The rounds before
// it show that a restart alone keeps the old folder.
TEST_F(MapWorkerTest, RestartWithANewPathServesTheNewFolder) {
  TempDir other;
  ASSERT_TRUE(WriteStore(SdbTilePath(other.path(), 100, 200, 13, 23),
                         {{TileKey(100, 200, 13, 23), 1, 1, 5, "other", 900}}, true));
  DsMapGet maps;
  maps.SetPath(dir_.path());
  for (int round = 0; round < 3; ++round) {
    maps.StartService();
    int result = 0;
    EXPECT_EQ(TileText(maps, 100, 200, 13, 23, &result), "z13 23") << round << " " << result << " " << maps.ThreadRun();
    maps.StopService();
  }
  maps.SetPath(other.path());
  maps.StartService();
  EXPECT_EQ(TileText(maps, 100, 200, 13, 23), "other");
}

TEST_F(MapWorkerTest, CallersOnManyThreadsTakeTurns) {
  DsMapGet maps;
  maps.SetPath(dir_.path());
  maps.StartService();
  std::vector<std::thread> callers;
  // Each thread adds only to its own element, so the counts need no lock; they are read after the
  // joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Adding t makes threads with even and odd numbers start on different zooms, so type 48's
        // store and type 23's are both in demand at once. With i = 0, thread 0 asks for zoom 12
        // and thread 1 for zoom 13.
        if (TileText(maps, 100, 200, 12 + (i + t) % 2, 23) != ((i + t) % 2 == 0 ? "from48" : "z13 23")) ++wrong[t];
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Reads run on the callers' threads: a stop waits for the reads under way,
// and meanwhile every caller gets the tile or nothing, never a closed store.
TEST_F(MapWorkerTest, StopsAndStartsWhileCallersRead) {
  DsMapGet maps;
  maps.SetPath(dir_.path());
  maps.StartService();
  constexpr int kCallers = 6;  // more than the stores, so callers also wait for one
  std::atomic<bool> done{false};
  // Atomic because the main thread reads served while the callers are still counting.
  std::vector<std::atomic<int>> served(kCallers), wrong(kCallers);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      while (!done.load()) {
        int result = 0;
        const std::string tile = TileText(maps, 100, 200, 13, 23, &result);
        if (tile == "z13 23") {
          ++served[t];
        } else if (result != 0) {
          ++wrong[t];
        }
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    maps.StopService();
    EXPECT_EQ(maps.ThreadRun(), -1);
    maps.StartService();
    ASSERT_EQ(maps.ThreadRun(), 1);
    // Every caller is served again after the start.
    std::vector<int> before(kCallers);
    for (int t = 0; t < kCallers; ++t) before[t] = served[t].load();
    for (int t = 0; t < kCallers; ++t) {
      while (served[t].load() <= before[t]) std::this_thread::yield();
    }
  }
  done = true;
  for (std::thread& caller : callers) caller.join();
  for (int t = 0; t < kCallers; ++t) EXPECT_EQ(wrong[t].load(), 0) << t;
}

TEST_F(MapWorkerTest, MapServiceAnswersTheEngine) {
  // The service finds its folder through the shared engine settings. The path is emptied again at
  // the end, because the temporary folder goes away with the test.
  g_dsCommu.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.map_service_path, dir_.path().c_str()); });
  DsMapService service(g_dsCommu, NoUpperServices());
  // Filled beforehand to show that the service empties the vector when it has no tile to give.
  std::vector<uint8_t> tile{1, 2};
  service.GetTile(100, 200, 13, 23, &tile, 0, nullptr);
  EXPECT_TRUE(tile.empty());  // not started
  ASSERT_TRUE(service.StartMapService());
  int32_t time = 0;
  service.GetTile(100, 200, 13, 23, &tile, 0, &time);
  EXPECT_EQ(std::string(tile.begin(), tile.end()), "z13 23");
  // The time is the row's vertm of 900, not its lasttm of 1.
  EXPECT_EQ(time, 900);
  EXPECT_EQ(service.GetMapVersions(100, 200, 12, 23), (std::vector<int32_t>{500, 700}));
  EXPECT_EQ(service.MapDirToType(115), 48);
  EXPECT_EQ(service.UserDbState(), 0);
  service.StopMapService();
  g_dsCommu.m_Settings.Write([](SettingsValues& v) { CopyField(v.config.map_service_path, ""); });
}
