// Tiles and version lists through the engine: a client asks over a real
// socket (281, 709, 711) and the map worker reads enciphered tile stores in
// the map-data folder; a stopped worker answers empty.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/tiles/map_service.h"
#include "mapservice/tiles/map_type_dir.h"
#include "tests/mapservice/sdb_fixture.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr int kLargeTile = 5000;

class MapWorkerE2eTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    const std::string maps = temp_.path() + "/maps";
    // Type 48 at zoom 12; type 19 with a marked elevation tile; type 23 with
    // two dated versions at zoom 13.
    ASSERT_TRUE(WriteStore(SdbTilePath(maps, 2100, 900, 12, 48),
                           {{TileKey(2100, 900, 12, 48), 1, 1, 10, "satellite!"},
                            {TileKey(2102, 900, 12, 48), 1, 1, kLargeTile, std::string(kLargeTile, 'a')}}));
    ASSERT_TRUE(WriteStore(SdbTilePath(maps, 5, 6, 7, 19), {{TileKey(5, 6, 7, 19), 1, 1, 15, "DMCPelevationTAIL"}}));
    ASSERT_TRUE(WriteStore(SdbTilePath(maps, 300, 400, 13, 23),
                           {{TileKey(300, 400, 13, 23), 1, 1, 4, "v500", 500},
                            {TileKey(300, 400, 13, 23), 2, 1, 4, "v700", 700}},
                           true));
    // Tiles outside the zoom's square grid, in the files their numbers name:
    // a column past 2^12 - 1 and one below 0 (the shift keeps the sign:
    // -300 >> 8 is -2), a latitude/longitude tiling's eastern half at zoom
    // 2 (8 columns where the square grid has 4), and a dated version of
    // type 23 left of column 0.
    ASSERT_TRUE(WriteStore(maps + "/115/115_12_0019_0003.sdb", {{TileKey(5000, 900, 12, 48), 1, 1, 4, "east"}}));
    ASSERT_TRUE(WriteStore(maps + "/115/115_12_-002_-004.sdb", {{TileKey(-300, -900, 12, 48), 1, 1, 4, "west"}}));
    ASSERT_TRUE(WriteStore(maps + "/102/102_01_8.sdb", {{TileKey(7, 1, 2, 6), 1, 1, 7, "lat-lng"}}));
    ASSERT_TRUE(WriteStore(maps + "/110/110_13_-001_0001.sdb", {{TileKey(-1, 400, 13, 23), 1, 1, 4, "v900", 900}},
                           true));
    engine_.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.map_service_path, maps); });
    engine_.SetUpperServices(&maps_);
    Start();
    ASSERT_TRUE(maps_.StartMapService());
    Greet(client_);
    ReceivedPacket a = Login(client_, LoginOptions{});
    ASSERT_EQ(a.cmd, 702);
    ASSERT_TRUE(client_.ReadUntil(714, &a));
  }
  void TearDown() override {
    SessionFixture::TearDown();
    maps_.StopMapService();
  }

  std::string Tile281(uint16_t x, uint16_t y, int32_t zoom, int32_t type, uint8_t* mode = nullptr) {
    std::vector<uint8_t> request(16, 0);
    StoreU16(request.data(), y);
    StoreU16(request.data() + 2, x);
    StoreI32(request.data() + 4, zoom);
    StoreI32(request.data() + 8, type);
    ReceivedPacket a;
    EXPECT_TRUE(client_.Ask(281, 0, request, &a));
    EXPECT_GE(a.body.size(), 16u);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), a.body.begin()));
    if (mode != nullptr) *mode = a.mode;
    return std::string(a.body.begin() + 16, a.body.end());
  }
  std::vector<uint8_t> MapRequest(int32_t x, int32_t y, int32_t zoom, int32_t type, int32_t mode = 0,
                                  int32_t time = 0) {
    std::vector<uint8_t> request(36, 0);
    StoreI32(request.data(), x);
    StoreI32(request.data() + 4, y);
    StoreI32(request.data() + 8, zoom);
    StoreI32(request.data() + 12, type);
    StoreI32(request.data() + 20, mode);
    StoreI32(request.data() + 24, time);
    return request;
  }
  std::vector<int32_t> Versions(int32_t x, int32_t y, int32_t zoom, int32_t type) {
    ReceivedPacket a;
    EXPECT_TRUE(client_.Ask(709, 0, MapRequest(x, y, zoom, type), &a));
    std::vector<int32_t> out;
    for (size_t at = 36; at + 4 <= a.body.size(); at += 4) out.push_back(LoadI32(a.body.data() + at));
    return out;
  }
  // The tile of 711 and the length the answer gives at offset 16.
  std::string TileEx(int32_t dir, int32_t mode, int32_t time, int32_t* length, uint8_t* data_mode = nullptr,
                     int32_t x = 300, int32_t y = 400, int32_t zoom = 13) {
    ReceivedPacket a;
    EXPECT_TRUE(client_.Ask(711, 0, MapRequest(x, y, zoom, dir, mode, time), &a));
    if (data_mode != nullptr) *data_mode = a.mode;
    EXPECT_GE(a.body.size(), 36u);
    *length = LoadI32(a.body.data() + 16);
    return std::string(a.body.begin() + 36, a.body.end());
  }

  DsMapService maps_{engine_, NoUpperServices()};
  PacketClient client_;
};

std::string Dvtm(const std::string& tile, int32_t time) {
  std::string out = tile + "DVTM" + std::string(4, '\0');
  StoreI32(reinterpret_cast<uint8_t*>(out.data()) + out.size() - 4, time);
  return out;
}

}  // namespace

TEST_F(MapWorkerE2eTest, TilesAndVersionsThroughTheEngine) {
  EXPECT_EQ(Tile281(2100, 900, 12, 48), "satellite!");
  EXPECT_EQ(Tile281(2101, 900, 12, 48), "");
  // Type 0 asks for type 19; the elevation mark is replaced by the tile's last 4 bytes.
  EXPECT_EQ(Tile281(5, 6, 7, 0), "TAILelevation");

  EXPECT_EQ(Versions(300, 400, 13, 23), (std::vector<int32_t>{500, 700}));
  EXPECT_TRUE(Versions(300, 401, 13, 23).empty());

  const int32_t dir23 = MapTypeToDir(23);
  int32_t length = 0;
  EXPECT_EQ(TileEx(dir23, 0, 0, &length), "v700");  // the newest
  EXPECT_EQ(length, 4);
  // Mode 1: the newest not later than the time, with its time behind it.
  EXPECT_EQ(TileEx(dir23, 1, 600, &length), Dvtm("v500", 500));
  EXPECT_EQ(length, 12);
  // Other modes: exactly that version time.
  EXPECT_EQ(TileEx(dir23, 2, 700, &length), "v700");
  EXPECT_EQ(TileEx(dir23, 2, 600, &length), "");
  EXPECT_EQ(length, 0);

  // A stopped worker answers empty; started again it serves.
  maps_.StopMapService();
  EXPECT_EQ(Tile281(2100, 900, 12, 48), "");
  EXPECT_TRUE(Versions(300, 400, 13, 23).empty());
  ASSERT_TRUE(maps_.StartMapService());
  EXPECT_EQ(Tile281(2100, 900, 12, 48), "satellite!");
}

// Tile bytes are enciphered images that do not compress: their answers go
// enciphered with their digest but never compressed, whatever their length.
TEST_F(MapWorkerE2eTest, TileAnswersAreNotCompressed) {
  const std::string large(kLargeTile, 'a');
  uint8_t mode = 0;
  EXPECT_EQ(Tile281(2102, 900, 12, 48, &mode), large);
  EXPECT_EQ(mode, 1);
  int32_t length = 0;
  EXPECT_EQ(TileEx(MapTypeToDir(48), 0, 0, &length, &mode, 2102, 900, 12), large);
  EXPECT_EQ(length, kLargeTile);
  EXPECT_EQ(mode, 1);
}

// A tile is read wherever the store holds it, whatever its numbers: past
// the zoom's grid, below 0, or in a latitude/longitude tiling.
TEST_F(MapWorkerE2eTest, TilesOutsideTheSquareGridAreRead) {
  struct Case {
    const char* what;
    int32_t x, y, zoom, type;
    const char* tile;
  } cases[] = {
      {"x past 2^12 - 1", 5000, 900, 12, 48, "east"},
      {"x and y below 0", -300, -900, 12, 48, "west"},
      {"x past 2^2 - 1 at zoom 2", 7, 1, 2, 6, "lat-lng"},
      {"a version left of column 0", -1, 400, 13, 23, "v900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t length = 0;
    EXPECT_EQ(TileEx(MapTypeToDir(c.type), 0, 0, &length, nullptr, c.x, c.y, c.zoom), c.tile);
    EXPECT_EQ(length, static_cast<int32_t>(strlen(c.tile)));
  }
  EXPECT_EQ(Versions(-1, 400, 13, 23), (std::vector<int32_t>{900}));
  // Next to a stored tile, nothing.
  int32_t length = -1;
  EXPECT_EQ(TileEx(MapTypeToDir(48), 0, 0, &length, nullptr, -301, -900, 12), "");
  EXPECT_EQ(length, 0);
}
