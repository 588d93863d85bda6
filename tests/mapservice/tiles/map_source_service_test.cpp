// The engine reaches the map-source list and definitions through the map service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/codec/bytes.h"
#include "mapservice/tiles/map_service.h"
#include "server/engine/ds_commu.h"
#include "tests/support/processes/temp_dir.h"

TEST(MapSourceService, EngineAsksThroughTheMapService) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("300").c_str(), 0700), 0);
  WriteFileText(dir.File("300/300.txt"),
                "<mapID>300</mapID><name>Custom</name><version>2</version><maxZoom>18</maxZoom>"
                "<coordType>LatLng</coordType>");
  // ReadMapSource takes no folder argument and finds it through this setting, while the list is
  // handed its folder directly. Neither needs the map service to be started.
  g_dsCommu.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.map_service_path, dir.path().c_str()); });
  DsMapService service(g_dsCommu, NoUpperServices());
  DsUpperServices& upper = service;

  MapSourceItem rows[ServiceConfig::kMaxMapSources] = {};
  // Five built-in rows come first, so folder 300 becomes row 5 of 6. The selection reads as id,
  // level and proxy mode.
  ASSERT_EQ(upper.LoadMapSourceList(dir.path(), "300 4 2", false, rows), 6);
  EXPECT_EQ(rows[5].id, 300);
  EXPECT_EQ(rows[5].selected, 1);
  EXPECT_EQ(rows[5].level, 4);
  EXPECT_EQ(rows[5].proxy_mode, 2);

  uint8_t def[kMapSourceDefSize];
  upper.ReadMapSource(300, def);
  EXPECT_EQ(LoadI32(def), 300);
  // Offset 28 is the coordinate type, 2 for LatLng; the version, also 2 here, lies at offset 40.
  EXPECT_EQ(LoadI32(def + 28), 2);
  memset(def, 0xAB, sizeof def);
  upper.ReadMapSource(301, def);  // no definition: an all-zero record
  EXPECT_EQ(LoadI32(def), 0);
  EXPECT_EQ(def[sizeof def - 1], 0);
  g_dsCommu.m_Settings.Write([](SettingsValues& v) { CopyField(v.config.map_service_path, ""); });
}
