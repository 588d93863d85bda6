// The road of a relay request from the map-source selection rows.
#include "mapservice/relay/relay_mode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<MapSourceItem> Rows(const std::vector<std::pair<int32_t, uint8_t>>& rows) {
  std::vector<MapSourceItem> out;
  for (const auto& [id, mode] : rows) {
    MapSourceItem item{};
    item.id = id;
    item.proxy_mode = mode;
    out.push_back(item);
  }
  return out;
}

}  // namespace

TEST(RelayMode, RowsChooseTheRoad) {
  struct Case {
    std::vector<std::pair<int32_t, uint8_t>> rows;
    int32_t map_id;
    int mode;
  };
  const Case cases[] = {
      // A row of its own wins, the last of several.
      {{{108, 0}, {107, 1}}, 107, 1},
      {{{107, 0}, {107, 2}}, 107, 2},
      // Map type 6 (folder 102) has no family and no row: HTTP.
      {{{108, 0}, {107, 1}}, 102, kRelayModeHttp},
      // Map type 36's folder 162 follows the row of type 38's folder 114.
      {{{114, 0}}, 162, 0},
      {{{141, 1}, {114, 2}}, 162, 2},
      // Type 2 (folder 107) belongs to type 9's family (folder 108).
      {{{108, 2}}, 107, 2},
      // The history sources follow folder 108.
      {{{108, 0}}, 10001, 0},
      {{{108, 2}}, 10002, 2},
      {{{108, 2}}, 10003, kRelayModeHttp},
      // Elevation families: 25 and 27 with 19, 17 with 16.
      {{{10, 0}}, 12, 0},
      {{{16, 2}}, 17, 2},
      {{}, 114, kRelayModeHttp},
  };
  for (const Case& c : cases) {
    const std::vector<MapSourceItem> rows = Rows(c.rows);
    EXPECT_EQ(RelayProxyMode(c.map_id, rows), c.mode) << "map id " << c.map_id;
  }
}

TEST(RelayMode, NormalisedIds) {
  EXPECT_EQ(NormalizeMapSourceId(162), 114);
  EXPECT_EQ(NormalizeMapSourceId(114), 114);
  EXPECT_EQ(NormalizeMapSourceId(107), 108);
  EXPECT_EQ(NormalizeMapSourceId(108), 108);
  EXPECT_EQ(NormalizeMapSourceId(102), 102);
  EXPECT_EQ(NormalizeMapSourceId(142), 140);  // type 66 with 65
  EXPECT_EQ(NormalizeMapSourceId(300), 300);
}
