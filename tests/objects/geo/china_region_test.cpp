#include "objects/geo/china_region.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "objects/geo/coord_convert.h"

namespace {

struct City {
  const char* name;
  double lat, lng;
  int in_china;
  bool in_hk_mo_tw;
};

// Points well inside or well outside the territories (WGS-84).
const City kCities[] = {
    {"Beijing", 39.9042, 116.4074, 1, false},
    {"Shanghai", 31.2304, 121.4737, 1, false},
    {"Lhasa", 29.6520, 91.1721, 1, false},
    {"Urumqi", 43.8256, 87.6168, 1, false},
    {"Harbin", 45.8038, 126.5350, 1, false},
    {"Sanya", 18.2528, 109.5119, 1, false},
    {"Xiamen", 24.4798, 118.0894, 1, false},
    {"Zhuhai", 22.2710, 113.5767, 1, false},
    {"Kinmen", 24.4367, 118.3186, 1, true},
    {"Hong Kong", 22.2819, 114.1582, 0, true},
    {"Victoria Harbour", 22.2890, 114.1710, 0, true},
    {"Lantau", 22.2540, 113.9450, 0, true},
    {"Macau", 22.1987, 113.5439, 0, true},
    {"Taipei", 25.0330, 121.5654, 0, true},
    {"Kaohsiung", 22.6273, 120.3014, 0, true},
    {"Seoul", 37.5665, 126.9780, 0, false},
    {"Pyongyang", 39.0392, 125.7625, 0, false},
    {"Hanoi", 21.0278, 105.8342, 0, false},
    {"Almaty", 43.2220, 76.8512, 0, false},
    {"Kathmandu", 27.7172, 85.3240, 0, false},
    {"Ulaanbaatar", 47.8864, 106.9057, 0, false},
    {"Vladivostok", 43.1198, 131.8869, 0, false},
    {"Tokyo", 35.6762, 139.6503, 0, false},
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(ChinaRegion, MaskInflatesWithItsHeader) {
  ASSERT_TRUE(StaticInitChinaMask());
  const ChinaMask& m = GetChinaMask();
  EXPECT_EQ(m.bytes_per_row, 400);
  EXPECT_EQ(m.row_count, 2550);
  EXPECT_EQ(m.lat_origin, 300);
  EXPECT_EQ(m.lng_origin, 7200);
  for (int r = 0; r < m.row_count; ++r) EXPECT_EQ(m.mask[r * 400 + 399] & 0x80, 0) << "row " << r;
  for (int b = 0; b < 400; ++b) EXPECT_EQ(m.mask[2549 * 400 + b], 0) << "byte " << b;
}

// The committed rasters as the generator reported them.
TEST(ChinaRegion, GeneratedDataCounts) {
  const ChinaMask& m = GetChinaMask();
  ASSERT_NE(m.mask, nullptr);
  int64_t bits = 0;
  for (int i = 0; i < 2550 * 400; ++i) bits += __builtin_popcount(m.mask[i]);
  EXPECT_EQ(bits, 2397166);
  auto cells = [](const RegionGrid& g) {
    int set = 0;
    for (int i = 0; i < (g.lng_end - g.lng_first) * (g.lat_end - g.lat_first); ++i) set += g.cells[i] != 0;
    return set;
  };
  EXPECT_EQ(cells(TaiwanGrid()), 8589);
  EXPECT_EQ(cells(HongKongGrid()), 2385);
  EXPECT_EQ(cells(MacauGrid()), 55);
}

TEST(ChinaRegion, MaskOfTheWrongSizeIsRefused) {
  std::vector<uint8_t> bits;
  const std::vector<uint8_t> garbage = {1, 2, 3, 4};
  EXPECT_FALSE(InflateChinaMask(garbage, &bits));
  EXPECT_TRUE(bits.empty());
  for (uLong size : {1019999ul, 1020001ul, 1020200ul}) {
    std::vector<uint8_t> raw(size, 0);
    std::vector<uint8_t> packed(compressBound(size));
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress(packed.data(), &packed_size, raw.data(), size), Z_OK);
    packed.resize(packed_size);
    EXPECT_FALSE(InflateChinaMask(packed, &bits)) << size;
  }
  std::vector<uint8_t> raw(1020000, 0xFF);
  std::vector<uint8_t> packed(compressBound(raw.size()));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, raw.data(), raw.size()), Z_OK);
  packed.resize(packed_size);
  EXPECT_TRUE(InflateChinaMask(packed, &bits));
  EXPECT_EQ(bits.size(), 1020000u);
}

TEST(ChinaRegion, CityTable) {
  for (const City& c : kCities) {
    EXPECT_EQ(IsInChina(c.lat, c.lng), c.in_china) << c.name;
    EXPECT_EQ(IsInHkMoTw(c.lat, c.lng), c.in_hk_mo_tw) << c.name;
  }
}

TEST(ChinaRegion, GridsCutTerritoriesOutOfTheMask) {
  EXPECT_TRUE(HongKongGrid().Contains(22.2819, 114.1582));
  EXPECT_TRUE(MacauGrid().Contains(22.1987, 113.5439));
  EXPECT_TRUE(TaiwanGrid().Contains(25.0330, 121.5654));
  EXPECT_FALSE(TaiwanGrid().Contains(24.4367, 118.3186));  // Kinmen lies outside the grid
  for (double bad : {kNaN, kInf, -kInf, 1e300}) {
    EXPECT_FALSE(TaiwanGrid().Contains(bad, 121.5));
    EXPECT_FALSE(HongKongGrid().Contains(22.3, bad));
  }
}

TEST(ChinaRegion, BoxBoundsAndUnusedLastRowAndColumn) {
  const ChinaMask no_mask{nullptr, 300, 5400, 7200, 13600, 400, 2550};
  // The box is inclusive; without a mask all of it but the grids counts.
  EXPECT_EQ(IsInChinaWith(no_mask, 3, 72), 1);
  EXPECT_EQ(IsInChinaWith(no_mask, 54, 136), 1);
  EXPECT_EQ(IsInChinaWith(no_mask, 10, 130), 1);  // open sea
  EXPECT_EQ(IsInChinaWith(no_mask, 25.0330, 121.5654), 0);
  EXPECT_EQ(IsInChinaWith(no_mask, 2.999, 100), 0);
  EXPECT_EQ(IsInChinaWith(no_mask, 30, 136.001), 0);
  EXPECT_EQ(IsInChina(10, 130), 0);
  EXPECT_EQ(IsInChina(53.98, 123), 0);
  EXPECT_EQ(IsInChina(45, 135.98), 0);
  EXPECT_EQ(IsInChina(52.97, 122.54), 1);  // Mohe, in the far north
}

TEST(ChinaRegion, NonFiniteAndOutOfRangePointsAreOutside) {
  const double bad[][2] = {{kNaN, 116}, {39, kNaN}, {kInf, 116}, {39, -kInf}, {1e300, 1e300}, {95, 116}, {39, 500}};
  for (const auto& p : bad) {
    EXPECT_EQ(IsInChina(p[0], p[1]), 0);
    EXPECT_FALSE(IsInHkMoTw(p[0], p[1]));
  }
}

TEST(ChinaRegion, ConcurrentFirstUseBuildsOnce) {
  std::vector<std::thread> threads;
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&answers, i] { answers[i] = IsInHkMoTw(25.0330, 121.5654) && IsInChina(39.9, 116.4); });
  }
  for (auto& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 1);
}
