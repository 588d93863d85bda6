/*
 * Pins the service record down as raw bytes: its fresh values at fixed offsets, the login
 * information block built from its front part, and its fixed-width text fields. The block is
 * copied back over a second record to be read by field name, which works only while both share one
 * layout.
 */
#include "server/settings/service_config.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ServiceConfig, FreshRecord) {
  ServiceConfig config;
  InitServiceConfig(config);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&config);
  // 405 is 0x195, so byte 8 holds 0x95 and byte 9 holds 1, low byte first.
  EXPECT_EQ(bytes[8], 405 & 0xff);
  EXPECT_EQ(bytes[9], 405 >> 8);
  EXPECT_EQ(bytes[12], 101);
  EXPECT_EQ(bytes[2572], 1);
  EXPECT_EQ(bytes[2578], 1);
  EXPECT_EQ(bytes[3984], 1);
}

TEST(ServiceConfig, LoginInfoBlockDropsUnselectedRows) {
  ServiceConfig config;
  InitServiceConfig(config);
  struct Case {
    std::vector<std::pair<int, bool>> rows;
    std::vector<int> kept;
  } cases[] = {
      {{{101, true}, {102, false}}, {101}},
      {{{101, false}, {102, false}, {103, true}}, {103}},  // moved-up row looked at again
      {{{1, true}, {2, true}}, {1, 2}},
      {{{5, false}}, {}},
  };
  for (const auto& c : cases) {
    // Clears the rows of the previous case, which may have had more of them.
    memset(config.map_sources, 0, sizeof config.map_sources);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      config.map_sources[i].id = c.rows[i].first;
      config.map_sources[i].selected = c.rows[i].second;
    }
    config.map_source_count = static_cast<int32_t>(c.rows.size());
    uint8_t block[ServiceConfig::kLoginInfoSize];
    BuildLoginInfoBlock(config, block);
    ServiceConfig view;
    // Only the block's bytes are filled in, so the checks read nothing of the view beyond them.
    memcpy(&view, block, sizeof block);
    ASSERT_EQ(view.map_source_count, static_cast<int32_t>(c.kept.size()));
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(view.map_sources[i].id, c.kept[i]);
    // Rows are dropped from the block alone; the record passed in keeps its count.
    EXPECT_EQ(config.map_source_count, static_cast<int32_t>(c.rows.size())) << "record keeps its rows";
  }
}

TEST(ServiceConfig, HostileRowCountIsBounded) {
  ServiceConfig config;
  InitServiceConfig(config);
  config.map_source_count = 1 << 30;
  uint8_t block[ServiceConfig::kLoginInfoSize];
  BuildLoginInfoBlock(config, block);  // must stay inside the 32 rows
  ServiceConfig view;
  memcpy(&view, block, sizeof block);
  // An upper bound rather than an exact count, since unselected rows are dropped as well.
  EXPECT_LE(view.map_source_count, 32);
}

TEST(ServiceConfig, Fields) {
  char field[8];
  CopyField(field, "abcdefghij");
  // Eight bytes hold seven characters and the terminator, so the text is cut after "g".
  EXPECT_STREQ(field, "abcdefg");
  EXPECT_EQ(FieldText(field), "abcdefg");
  memset(field, 'x', sizeof field);  // no terminator: whole width
  EXPECT_EQ(FieldText(field), "xxxxxxxx");
}
