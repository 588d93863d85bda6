/*
 * Checks the lookups that place a WGS-84 point in China or in Hong Kong, Macau or Taiwan. The
 * China answer comes from a box, a zlib-packed bit mask and three grids whose cells are taken out
 * of it. Some tests read the mask and grids directly and pin their layout and counts, others ask
 * IsInChina, IsInChinaWith and IsInHkMoTw about points. The two answers are independent: Kinmen is
 * in both, Seoul in neither.
 */
#include "objects/geo/china_region.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "objects/geo/coord_convert.h"

namespace {

// One place with both expected answers. in_china is an int because IsInChina is held to exactly 1
// or 0; the pair {1, true} is legal, as for Penghu.
struct Probe {
  const char* name;
  double lat, lng;
  int in_china;
  bool in_hk_mo_tw;
};

// Named places (WGS-84). The territory is the land and the seas Chinese map data
// is drawn over; foreign land and its coasts stay outside, as do Hong Kong,
// Macau and Taiwan's island, which the grids take out. Points within a cell or
// two of a land border follow the one-cell widening and are not asked here.
const Probe kProbes[] = {
    // The mainland, its border towns and Hainan.
    {"Beijing", 39.9042, 116.4074, 1, false},
    {"Shanghai", 31.2304, 121.4737, 1, false},
    {"Lhasa", 29.6520, 91.1721, 1, false},
    {"Urumqi", 43.8256, 87.6168, 1, false},
    {"Harbin", 45.8038, 126.5350, 1, false},
    {"Sanya", 18.2528, 109.5119, 1, false},
    {"Xiamen", 24.4798, 118.0894, 1, false},
    {"Zhuhai", 22.2710, 113.5767, 1, false},
    {"Heihe", 50.2453, 127.4880, 1, false},
    {"Dongxing", 21.5480, 107.9730, 1, false},
    {"Dandong", 40.1290, 124.3830, 1, false},
    {"Hekou", 22.5110, 103.9560, 1, false},
    {"Ruili", 24.0130, 97.8510, 1, false},
    {"Erenhot", 43.6500, 111.9770, 1, false},
    {"Manzhouli", 49.5970, 117.3790, 1, false},
    {"Horgos", 44.2140, 80.4100, 1, false},
    {"Suifenhe", 44.3980, 131.1530, 1, false},
    {"Hunchun", 42.8680, 130.3600, 1, false},
    // Inner seas and coastal waters.
    {"Bohai", 38.70, 119.80, 1, false},
    {"Bohai Strait", 38.30, 120.80, 1, false},
    {"Laizhou Bay", 37.40, 119.50, 1, false},
    {"Qiongzhou Strait", 20.20, 110.20, 1, false},
    {"Pearl River estuary", 22.40, 113.72, 1, false},
    {"Hangzhou Bay", 30.45, 121.15, 1, false},
    {"Yellow Sea off Qingdao", 35.80, 121.00, 1, false},
    {"Korea Bay off Dandong", 39.70, 124.00, 1, false},
    {"East China Sea off Zhoushan", 30.00, 123.50, 1, false},
    {"Taiwan Strait, mainland side", 24.80, 119.60, 1, true},  // the Taiwan polygon reaches here too
    {"Gulf of Tonkin, Chinese side", 20.50, 108.50, 1, false},
    // The islands: those near Taiwan lie in both tests.
    {"Kinmen", 24.4367, 118.3186, 1, true},
    {"Matsu", 26.1597, 119.9517, 1, true},
    {"Penghu", 23.5711, 119.5793, 1, true},
    {"Woody Island", 16.8340, 112.3380, 1, false},
    {"Scarborough Shoal", 15.1500, 117.7600, 1, false},
    {"Spratly Islands", 10.00, 114.00, 1, false},
    {"Mischief Reef", 9.90, 115.53, 1, false},
    {"James Shoal", 3.98, 112.33, 1, false},
    // The territories the grids take out.
    {"Hong Kong", 22.2819, 114.1582, 0, true},
    {"Victoria Harbour", 22.2890, 114.1710, 0, true},
    {"Lantau", 22.2540, 113.9450, 0, true},
    {"Macau", 22.1987, 113.5439, 0, true},
    {"Taipei", 25.0330, 121.5654, 0, true},
    {"Kaohsiung", 22.6273, 120.3014, 0, true},
    {"Off Taiwan's west coast", 24.20, 120.45, 0, true},
    {"Taiwan Strait, Taiwan side", 24.00, 119.95, 0, true},
    // Foreign neighbours, their border towns, coasts and waters.
    {"Blagoveshchensk", 50.2900, 127.5400, 0, false},
    {"Zabaykalsk", 49.6450, 117.3250, 0, false},
    {"Zamyn-Uud, north-west side", 43.7600, 111.8600, 0, false},
    {"Sinuiju, south side", 40.0500, 124.4500, 0, false},
    {"Lao Cai, south side", 22.4400, 103.9900, 0, false},
    {"Muse", 23.9800, 97.9000, 0, false},
    {"Vladivostok", 43.1198, 131.8869, 0, false},
    {"Pyongyang", 39.0392, 125.7625, 0, false},
    {"Nampo coast", 38.73, 125.38, 0, false},
    {"Seoul", 37.5665, 126.9780, 0, false},
    {"Incheon coast", 37.456, 126.59, 0, false},
    {"Off Korea's west coast", 37.00, 125.80, 0, false},
    {"Jeju", 33.40, 126.55, 0, false},
    {"Busan", 35.10, 129.04, 0, false},
    {"Nagasaki", 32.75, 129.87, 0, false},
    {"Naha", 26.21, 127.68, 0, false},
    {"Yonaguni", 24.46, 123.00, 0, false},
    {"Tokyo", 35.6762, 139.6503, 0, false},
    {"Batan Island", 20.45, 121.97, 0, false},
    {"Luzon west coast", 16.00, 119.90, 0, false},
    {"Manila", 14.5995, 120.9842, 0, false},
    {"Puerto Princesa", 9.74, 118.74, 0, false},
    {"Kota Kinabalu", 5.98, 116.07, 0, false},
    {"Brunei coast", 4.95, 114.90, 0, false},
    {"Off Sarawak", 3.20, 112.00, 0, false},
    {"Natuna Besar", 3.95, 108.20, 0, false},
    {"Ho Chi Minh City", 10.7769, 106.7009, 0, false},
    {"Off Vietnam's east coast", 12.00, 109.60, 0, false},
    {"Da Nang coast", 16.07, 108.23, 0, false},
    {"Haiphong coast", 20.86, 106.68, 0, false},
    {"Gulf of Tonkin, Vietnamese side", 20.50, 107.20, 0, false},
    {"Bach Long Vi", 20.13, 107.72, 0, false},
    {"Co To", 20.98, 107.77, 0, false},
    {"Hanoi", 21.0278, 105.8342, 0, false},
    {"Bangkok", 13.7563, 100.5018, 0, false},
    {"Kathmandu", 27.7172, 85.3240, 0, false},
    {"Almaty", 43.2220, 76.8512, 0, false},
    {"Ulaanbaatar", 47.8864, 106.9057, 0, false},
    {"Pacific east of Luzon", 15.00, 125.00, 0, false},
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The header fixes the cell size. 400 bytes hold 3200 columns, and the box spans 64 degrees of
// longitude and 51 of latitude, so 3200 columns by 2550 rows give cells of 0.02 degrees. Origins
// are in hundredths of a degree: 300 is latitude 3, 7200 is longitude 72.
TEST(ChinaRegion, MaskInflatesWithItsHeader) {
  ASSERT_TRUE(StaticInitChinaMask());
  const ChinaMask& m = GetChinaMask();
  EXPECT_EQ(m.bytes_per_row, 400);
  EXPECT_EQ(m.row_count, 2550);
  EXPECT_EQ(m.lat_origin, 300);
  EXPECT_EQ(m.lng_origin, 7200);
  // Bit 0x80 of byte 399 is column 3199, the easternmost, when bits count from the low end. It
  // must be clear in each row, and the whole of row 2549 must be blank too.
  for (int r = 0; r < m.row_count; ++r) EXPECT_EQ(m.mask[r * 400 + 399] & 0x80, 0) << "row " << r;
  for (int b = 0; b < 400; ++b) EXPECT_EQ(m.mask[2549 * 400 + b], 0) << "byte " << b;
}

// The committed rasters as the generator reported them, each within 2% of the
// raster this one replaces.
TEST(ChinaRegion, GeneratedDataCounts) {
  const ChinaMask& m = GetChinaMask();
  ASSERT_NE(m.mask, nullptr);
  int64_t bits = 0;
  for (int i = 0; i < 2550 * 400; ++i) bits += __builtin_popcount(m.mask[i]);
  // Counts non-zero cells instead of adding them up, so the total does not depend on the value
  // that marks a cell. The end indexes are exclusive.
  auto cells = [](const RegionGrid& g) {
    int set = 0;
    for (int i = 0; i < (g.lng_end - g.lng_first) * (g.lat_end - g.lat_first); ++i) set += g.cells[i] != 0;
    return set;
  };
  const struct {
    const char* name;
    int64_t got, generated, reference;
  } counts[] = {
      {"mask", bits, 2925552, 2925046},
      {"Taiwan", cells(TaiwanGrid()), 9216, 9299},
      {"Hong Kong", cells(HongKongGrid()), 2400, 2394},
      {"Macau", cells(MacauGrid()), 100, 99},
  };
  for (const auto& c : counts) {
    EXPECT_EQ(c.got, c.generated) << c.name;
    // The 2% limit without division: the difference times 50 may not exceed the reference. For
    // Taiwan |9216 - 9299| = 83, and 83 * 50 = 4150 is below 9299.
    EXPECT_LE(std::abs(c.got - c.reference) * 50, c.reference) << c.name;
  }
}

TEST(ChinaRegion, MaskOfTheWrongSizeIsRefused) {
  std::vector<uint8_t> bits;
  const std::vector<uint8_t> garbage = {1, 2, 3, 4};
  EXPECT_FALSE(InflateChinaMask(garbage, &bits));
  EXPECT_TRUE(bits.empty());
  // The right size is 2550 * 400 = 1020000. These are valid streams that unpack to one byte less,
  // one byte more and half a row more, so the length alone must cause the refusal.
  for (uLong size : {1019999ul, 1020001ul, 1020200ul}) {
    std::vector<uint8_t> raw(size, 0);
    std::vector<uint8_t> packed(compressBound(size));
    // compress takes packed_size as the room available and overwrites it with the bytes used. The
    // resize below then cuts the vector to the stream itself.
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress(packed.data(), &packed_size, raw.data(), size), Z_OK);
    packed.resize(packed_size);
    EXPECT_FALSE(InflateChinaMask(packed, &bits)) << size;
  }
  // A mask of set bits is accepted although its last row and column are not blank: the inflater
  // checks the length, not the content.
  std::vector<uint8_t> raw(1020000, 0xFF);
  std::vector<uint8_t> packed(compressBound(raw.size()));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(packed.data(), &packed_size, raw.data(), raw.size()), Z_OK);
  packed.resize(packed_size);
  EXPECT_TRUE(InflateChinaMask(packed, &bits));
  EXPECT_EQ(bits.size(), 1020000u);
}

TEST(ChinaRegion, ProbeTable) {
  for (const Probe& p : kProbes) {
    EXPECT_EQ(IsInChina(p.lat, p.lng), p.in_china) << p.name;
    EXPECT_EQ(IsInHkMoTw(p.lat, p.lng), p.in_hk_mo_tw) << p.name;
  }
}

TEST(ChinaRegion, GridsCutTerritoriesOutOfTheMask) {
  EXPECT_TRUE(HongKongGrid().Contains(22.2819, 114.1582));
  EXPECT_TRUE(MacauGrid().Contains(22.1987, 113.5439));
  EXPECT_TRUE(TaiwanGrid().Contains(25.0330, 121.5654));
  EXPECT_FALSE(TaiwanGrid().Contains(24.4367, 118.3186));  // Kinmen lies outside the grid
  // Converting a double outside an integer's range is undefined in C++, so Contains has to turn
  // these down before it works out a cell index. The other coordinate is an ordinary one.
  for (double bad : {kNaN, kInf, -kInf, 1e300}) {
    EXPECT_FALSE(TaiwanGrid().Contains(bad, 121.5));
    EXPECT_FALSE(HongKongGrid().Contains(22.3, bad));
  }
}

TEST(ChinaRegion, BoxBoundsAndUnusedLastRowAndColumn) {
  const ChinaMask no_mask{nullptr, 300, 5400, 7200, 13600, 400, 2550};
  // The box is inclusive; without a mask all of it but the grids counts.
  EXPECT_EQ(IsInChinaWith(no_mask, 3, 72), 1);
  // The box's far corner works out as row (54 - 3) / 0.02 = 2550 and column 3200, one past the
  // raster's last. Passing the box test therefore does not make a point a valid mask index.
  EXPECT_EQ(IsInChinaWith(no_mask, 54, 136), 1);
  EXPECT_EQ(IsInChinaWith(no_mask, 10, 130), 1);  // open sea
  EXPECT_EQ(IsInChinaWith(no_mask, 25.0330, 121.5654), 0);
  EXPECT_EQ(IsInChinaWith(no_mask, 2.999, 100), 0);
  EXPECT_EQ(IsInChinaWith(no_mask, 30, 136.001), 0);
  EXPECT_EQ(IsInChina(10, 130), 0);
  // This point falls in row 2549 and the next one in column 3199, the blank edge cells.
  EXPECT_EQ(IsInChina(53.98, 123), 0);
  EXPECT_EQ(IsInChina(45, 135.98), 0);
  EXPECT_EQ(IsInChina(52.97, 122.54), 1);  // Mohe, in the far north
}

TEST(ChinaRegion, NonFiniteAndOutOfRangePointsAreOutside) {
  // The single-axis cases pair the bad value with 116 or 39, which are ordinary, so the bad one
  // alone must decide.
  const double bad[][2] = {{kNaN, 116}, {39, kNaN}, {kInf, 116}, {39, -kInf}, {1e300, 1e300}, {95, 116}, {39, 500}};
  for (const auto& p : bad) {
    EXPECT_EQ(IsInChina(p[0], p[1]), 0);
    EXPECT_FALSE(IsInHkMoTw(p[0], p[1]));
  }
}

TEST(ChinaRegion, ConcurrentFirstUseBuildsOnce) {
  std::vector<std::thread> threads;
  // Each thread writes its own int without a lock. A vector<bool> would not do, since its
  // neighbouring elements can share a byte.
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it while threads start. An answer
    // is 1 when both lookups succeed.
    threads.emplace_back([&answers, i] { answers[i] = IsInHkMoTw(25.0330, 121.5654) && IsInChina(39.9, 116.4); });
  }
  for (auto& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 1);
}
