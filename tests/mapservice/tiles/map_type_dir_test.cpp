#include "mapservice/tiles/map_type_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

TEST(MapTypeDir, TableAndInverse) {
  EXPECT_EQ(MapTypeDirTable[41].map_type, -1);
  EXPECT_EQ(MapTypeDirTable[41].dir, -1);
  struct Case {
    int32_t type, dir;
  } cases[] = {{19, 10}, {48, 115}, {23, 110}, {61, 190}, {16, 16}, {300, 300}, {0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(MapTypeToDir(c.type), c.dir) << c.type;
    EXPECT_EQ(MapDirToType(c.dir), c.type) << c.dir;
  }
  EXPECT_EQ(MapDirToType(999), 999);
}

TEST(MapTypeDir, StoreFileNames) {
  struct Case {
    int32_t x, y, zoom, type;
    const char* path;
  } cases[] = {
      {3, 5, 8, 48, "/m/115/115_01_8.sdb"},
      {0, 0, 0, 48, "/m/115/115_01_8.sdb"},
      {2100, 900, 12, 48, "/m/115/115_12_0008_0003.sdb"},
      {511, 256, 9, 19, "/m/010/010_09_0001_0001.sdb"},
      {1023, 0, 10, 300, "/m/300/300_10_0003_0000.sdb"},
      {5, 5, 4, 7, "/m/007/007_01_8.sdb"},
      // "%04d" is a minimum width: wider numbers are written whole.
      {(1 << 30) - 1, 0, 30, 48, "/m/115/115_30_4194303_0000.sdb"},
  };
  for (const Case& c : cases) EXPECT_EQ(SdbTilePath("/m", c.x, c.y, c.zoom, c.type), c.path) << c.path;
}

// Tiles past the zoom's grid or below 0 are named by their numbers as they
// are: the shifts keep the sign, and no number leaves the type's folder.
TEST(MapTypeDir, AnyTileNumbersNameAFileInTheTypesFolder) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Case {
    int32_t x, y, zoom, type;
    const char* path;
  } cases[] = {
      {-1, 0, 10, 48, "/m/115/115_10_-001_0000.sdb"},
      {-300, 900, 12, 48, "/m/115/115_12_-002_0003.sdb"},
      {0, -257, 9, 19, "/m/010/010_09_0000_-002.sdb"},
      {1024, 0, 10, 48, "/m/115/115_10_0004_0000.sdb"},
      {7, 1, 2, 48, "/m/115/115_01_8.sdb"},
      {0, 0, 31, 48, "/m/115/115_31_0000_0000.sdb"},
      {0, 0, -1, 48, "/m/115/115_01_8.sdb"},
      {0, 0, 5, -1, "/m/-01/-01_01_8.sdb"},
      {0, 0, 5, 1000, "/m/1000/1000_01_8.sdb"},
      {kMin, kMax, kMax, kMin,
       "/m/-2147483648/-2147483648_2147483647_-8388608_8388607.sdb"},
  };
  for (const Case& c : cases) {
    const std::string path = SdbTilePath("/m", c.x, c.y, c.zoom, c.type);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(path.find_first_not_of("/m0123456789-_.sdb"), std::string::npos) << path;
    EXPECT_EQ(path.find(".."), std::string::npos) << path;
    EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 3) << path;
  }
}

TEST(MapTypeDir, TileKeys) {
  // zoom 0..24: ((type << 5 | zoom) << 48) | x << 24 | y
  EXPECT_EQ(TileKey(3, 5, 8, 48), (int64_t{48 << 5 | 8} << 48) | (int64_t{3} << 24) | 5);
  EXPECT_EQ(TileKey((1 << 24) - 1, 1, 24, 999),
            (int64_t{999 << 5 | 24} << 48) | (int64_t{0xFFFFFF} << 24) | 1);
  // zoom 25 and above: the high bits of x and y move up and the type drops out.
  const int32_t x = (5 << 24) | 7, y = (3 << 24) | 9;
  const int64_t key = (int64_t{25} << 48) | (int64_t{5} << 57) | (int64_t{3} << 53) | (int64_t{7} << 24) | 9;
  EXPECT_EQ(TileKey(x, y, 25, 48), key);
  EXPECT_EQ(TileKey(x, y, 25, 19), key);
  EXPECT_GT(TileKey((1 << 30) - 1, (1 << 30) - 1, 30, 0), 0);
}
