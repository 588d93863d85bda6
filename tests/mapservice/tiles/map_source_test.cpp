/*
 * Tests how a map source's tagged text becomes a record of fixed layout, and how the numbered
 * folders of a map directory become the list of sources. The parsing tests write a text, read it
 * with ReadMapSourceTxt and look at the fields or at the byte image from MapSourceDefToBytes. The
 * list tests build folders, load the rows and mostly find them by id. The byte image joins the two
 * halves: its hash is stored in a custom source's row, and a lookup by id returns the same bytes.
 * A definition that cannot be read leaves an all-zero record, not a partly filled one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/text/message_table.h"
#include "mapservice/tiles/map_source_def.h"
#include "mapservice/tiles/map_source_list.h"
#include "objects/records/obj_hash.h"
#include "tests/support/processes/temp_dir.h"

namespace {

std::string Tagged(const std::string& tag, const std::string& value) {
  return "<" + tag + ">" + value + "</" + tag + ">";
}

// These five tags are enough for a definition to be accepted. Tests add further tags behind them,
// and since the first of two equal tags counts, a second name added later changes nothing.
std::string Required(int id, const std::string& name = "Custom", const std::string& coord = "LatLng") {
  return Tagged("mapID", std::to_string(id)) + Tagged("name", name) + Tagged("version", "7") +
         Tagged("maxZoom", "18") + Tagged("coordType", coord);
}

bool AllZero(const MapSourceDef& def) {
  uint8_t image[kMapSourceDefBytes];
  MapSourceDefToBytes(def, image);
  return std::all_of(std::begin(image), std::end(image), [](uint8_t b) { return b == 0; });
}

class MapSourceFolder : public ::testing::Test {
 protected:
  std::string Folder(const std::string& name) {
    std::string path = dir_.File(name);
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << name;
    return path;
  }
  // A numbered folder holding a definition file for id.
  void Custom(const std::string& folder, int number, int id, const std::string& name) {
    WriteFileText(Folder(folder) + "/" + std::to_string(number) + ".txt", Required(id, name));
  }
  // Hands over a full-size table of zeroed rows, then cuts it to the count that came back, so
  // size() is the number of sources found.
  std::vector<MapSourceItem> Load(const std::string& select, bool all) {
    std::vector<MapSourceItem> rows(ServiceConfig::kMaxMapSources);
    int32_t count = LoadMapSourceList(dir_.path(), select, all, rows);
    rows.resize(static_cast<size_t>(count));
    return rows;
  }
  TempDir dir_;
};

// The result points into rows and is valid only as long as that vector is; null when no row has
// the id.
const MapSourceItem* Row(const std::vector<MapSourceItem>& rows, int32_t id) {
  for (const MapSourceItem& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace

TEST(MapSourceDefFile, SampleFileFillsEveryField) {
  TempDir dir;
  const std::string text = Required(300, "My source", "china") + Tagged("tileType", "Satellite") +
                           Tagged("tileFormat", "PNG") + Tagged("tileSize", "512") +
                           Tagged("protocol", "https") + Tagged("HistoryMap", "1") +
                           Tagged("HistoryTimeType", "2") + Tagged("HistoryTimeStart", "20190101") +
                           Tagged("HistoryTimeEndKeepM", "3") + Tagged("HistoryTimeEndKeepD", "4") +
                           Tagged("host", "t{n}.example.org") + Tagged("port", "8080") +
                           Tagged("hostrange", "1-6") + Tagged("url", "/tile?x={x}&y={y}&z={z}") +
                           Tagged("smallLayer", "3") + Tagged("bigLayer", "17") + Tagged("BaseMap", "38") +
                           Tagged("name", "second name is ignored");
  WriteFileText(dir.File("300.txt"), text);
  MapSourceDef def;
  ASSERT_TRUE(ReadMapSourceTxt(dir.File("300.txt").c_str(), &def));

  uint8_t b[kMapSourceDefBytes];
  MapSourceDefToBytes(def, b);
  // Each entry is an offset into the image, the expected value and its width in bytes. Words
  // arrive as numbers, such as PNG as 4 at offset 32, and the host range 1-6 is split into the
  // single bytes 754 and 755. The order is not that of the text: bigLayer is at 4, before
  // smallLayer at 8.
  struct Field {
    size_t offset;
    int64_t value;
    int width;
  } fields[] = {{0, 300, 4},  {4, 17, 4},     {8, 3, 4},       {20, 1, 4},   {24, 18, 4},  {28, 1, 4},
                {32, 4, 4},   {36, 512, 4},   {40, 7, 4},      {44, 1, 1},   {45, 1, 1},   {752, 8080, 2},
                {754, 1, 1},  {755, 6, 1},    {756, 1, 4},     {1024, 1, 1}, {1025, 2, 1}, {1026, 3, 1},
                {1027, 4, 1}, {1028, 20190101, 4}, {1032, 0, 4}, {1036, 38, 4}};
  for (const Field& f : fields) {
    int64_t got = f.width == 4 ? LoadI32(b + f.offset) : f.width == 2 ? LoadU16(b + f.offset) : b[f.offset];
    EXPECT_EQ(got, f.value) << "offset " << f.offset;
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 48), "My source");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 176), "t{n}.example.org");
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 240), "/tile?x={x}&y={y}&z={z}");
}

// Each case has a text, whether it is accepted, and an optional look at the parsed fields. An
// unclosed tag does harm only where it is needed: a second coordType left open is ignored, while a
// mapID that never closes makes the whole text fail.
TEST(MapSourceDefFile, TagVariants) {
  struct Case {
    const char* label;
    std::string text;
    bool ok;
    void (*check)(const MapSourceDef&);
  } cases[] = {
      {"china", Required(1, "n", "china"), true, [](const MapSourceDef& d) { EXPECT_EQ(d.coord_type, 1); }},
      {"coord 2", Required(1, "n", "2"), true, [](const MapSourceDef& d) { EXPECT_EQ(d.coord_type, 2); }},
      {"coord other", Required(1, "n", "mercator"), true,
       [](const MapSourceDef& d) {
         // An unknown word is not an error: the coordinate type becomes 0. A tileFormat that is
         // absent or not matched gives 3, where the exact PNG gives 4.
         EXPECT_EQ(d.coord_type, 0);
         EXPECT_EQ(d.tile_format, 3);
       }},
      {"png is case-sensitive", Required(1) + Tagged("tileFormat", "png"), true,
       [](const MapSourceDef& d) { EXPECT_EQ(d.tile_format, 3); }},
      {"no host: port, range and url unread",
       Required(1) + Tagged("port", "81") + Tagged("hostrange", "1-4") + Tagged("url", "/x"), true,
       [](const MapSourceDef& d) {
         // The tags are there, but without a host they are skipped, so the port stays 0 instead of
         // taking the default of 80 that a host alone gets.
         EXPECT_EQ(d.port, 0);
         EXPECT_EQ(d.host_last, 0);
         EXPECT_EQ(d.url[0], 0);
       }},
      {"host alone: port 80", Required(1) + Tagged("host", "h"), true,
       [](const MapSourceDef& d) { EXPECT_EQ(d.port, 80); }},
      {"end date wins over kept window",
       Required(1) + Tagged("HistoryMap", "1") + Tagged("HistoryTimeEnd", "20201231") +
           Tagged("HistoryTimeEndKeepM", "3"),
       true,
       [](const MapSourceDef& d) {
         // Both ways of ending the history are in the text; the date is kept and the months are
         // dropped to 0.
         EXPECT_EQ(d.history_end, 20201231);
         EXPECT_EQ(d.history_keep_months, 0);
       }},
      {"history tags need HistoryMap", Required(1) + Tagged("HistoryMap", "0") + Tagged("HistoryTimeStart", "5"),
       true, [](const MapSourceDef& d) { EXPECT_EQ(d.history_start, 0); }},
      {"long values are cut",
       Required(1, std::string(300, 'n')) + Tagged("host", std::string(300, 'h')) +
           Tagged("url", std::string(700, 'u')),
       true,
       [](const MapSourceDef& d) {
         // Host and url use all their room in the image but for the closing zero: 240 - 176 is 64,
         // which leaves 63 letters, and 752 - 240 is 512, which leaves 511. The name is cut at 63
         // as well, although 128 bytes lie between its offset and the host's.
         EXPECT_EQ(strnlen(d.name, sizeof d.name), 63u);
         EXPECT_EQ(strnlen(d.host, sizeof d.host), 63u);
         EXPECT_EQ(strnlen(d.url, sizeof d.url), 511u);
       }},
      {"out-of-range bytes are kept within range",
       Required(1) + Tagged("host", "h") + Tagged("port", "70000") + Tagged("hostrange", "-3-900"), true,
       [](const MapSourceDef& d) {
         // 70000 does not fit in 16 bits and gives the default port, not the 4464 it would wrap
         // to. In the range, the first minus belongs to the number, so -3 is raised to 0 and 900
         // is lowered to 255.
         EXPECT_EQ(d.port, 80);
         EXPECT_EQ(d.host_first, 0);
         EXPECT_EQ(d.host_last, 255);
       }},
      {"missing required tag", Tagged("mapID", "1") + Tagged("name", "n") + Tagged("version", "1") +
                                   Tagged("maxZoom", "1") + Tagged("host", "h"),
       false, nullptr},
      {"unclosed tag", Required(1) + "<coordType>2", true, nullptr},
      {"required tag never closed", "<mapID>1<name>n</name><version>1</version><maxZoom>1</maxZoom>"
                                    "<coordType>2</coordType>", false, nullptr},
      {"empty file", "", false, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileText(dir.File("d.txt"), c.text);
    MapSourceDef def;
    EXPECT_EQ(ReadMapSourceTxt(dir.File("d.txt").c_str(), &def), c.ok);
    if (!c.ok) {
      // By the time a tag is found missing, others in the same text may have been read already;
      // none of their values may remain.
      EXPECT_TRUE(AllZero(def));
    }
    if (c.check != nullptr) c.check(def);
  }
  MapSourceDef def;
  EXPECT_FALSE(ReadMapSourceTxt(dir.File("missing.txt").c_str(), &def));
  EXPECT_TRUE(AllZero(def));
}

// Some types take their name from the message table and others have a fixed text. A type with no
// known name, custom ones such as 300 included, gives null, so callers have to check.
TEST(MapSourceNames, KnownTypes) {
  EXPECT_STREQ(GetMapTypeName(0), GetMessageTextOr("UTF8ID_GOOGLE_MAP"));
  EXPECT_STREQ(GetMapTypeName(45), GetMessageTextOr("UTF8ID_TIANDITU_SLMAP_TXT"));
  EXPECT_STREQ(GetMapTypeName(17), "CUSTOM DEM");
  EXPECT_STREQ(GetMapTypeName(27), "SRTM3");
  EXPECT_STREQ(GetMapTypeName(42), "Tianditu 3D text");
  EXPECT_EQ(GetMapTypeName(1), nullptr);
  EXPECT_EQ(GetMapTypeName(300), nullptr);
}

// Of all the entries made here only 015 and 300 may add rows to the five built-in ones. The others
// each break one rule, as noted beside them.
TEST_F(MapSourceFolder, FoldersGiveRows) {
  Folder("015");                            // map type 28: a known name
  Folder("114");                            // already a built-in row
  Folder("021");                            // outside 10..20
  Folder("150");                            // below 200
  Folder("2000");                           // four digits
  Folder("abc");
  Custom("300", 300, 300, "Custom 300");    // a custom source
  Folder("301");                            // no definition file
  Custom("302", 302, 303, "Wrong id");      // names another id
  WriteFileText(dir_.File("305"), Required(305));  // a file, not a folder
  // The definition is valid and fits the number 310, so the symbolic link alone is what keeps this
  // source out.
  Custom("target", 310, 310, "Behind a link");
  ASSERT_EQ(symlink(dir_.File("target").c_str(), dir_.File("310").c_str()), 0);

  std::vector<MapSourceItem> rows = Load("", false);
  ASSERT_EQ(rows.size(), 7u);
  const int32_t built_in[] = {114, 115, 141, 140, 144};
  const char* names[] = {"UTF8ID_TIANDITU_VEC_MAP", "UTF8_SIWEI_SATELLITE_MAP", "UTF8_SJKJ_SATELLITE_MAP",
                         "UTF8_CG_SAT_MAP", "UTF8_TENCENT_MAP"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i].id, built_in[i]);
    EXPECT_STREQ(rows[i].name, GetMessageTextOr(names[i]));
    EXPECT_EQ(rows[i].def_hash, 0);
  }
  // Folders are listed in no fixed order, so the two extra rows are compared as a set, while the
  // built-in rows above have fixed places.
  std::set<int32_t> extra = {rows[5].id, rows[6].id};
  EXPECT_EQ(extra, (std::set<int32_t>{15, 300}));

  const MapSourceItem* dem = Row(rows, 15);
  EXPECT_STREQ(dem->name, "ASTER GDEM V3");
  EXPECT_EQ(dem->def_hash, 0);
  const MapSourceItem* custom = Row(rows, 300);
  EXPECT_STREQ(custom->name, "Custom 300");
  MapSourceDef def;
  ASSERT_TRUE(ReadMapSourceTxt(dir_.File("300/300.txt").c_str(), &def));
  uint8_t image[kMapSourceDefBytes];
  MapSourceDefToBytes(def, image);
  // The hash covers the byte image, not the text file. Rows without a definition of their own,
  // built-in or known by type, keep 0.
  EXPECT_EQ(custom->def_hash, HashBuf31(image));
  EXPECT_NE(custom->def_hash, 0);
  for (const MapSourceItem& row : rows) EXPECT_EQ(row.selected, 0);

  // The record a client asks for by id is the same image.
  uint8_t asked[1064];
  EXPECT_TRUE(ReadMapSourceById(dir_.path(), 300, asked));
  EXPECT_EQ(memcmp(asked, image, sizeof image), 0);
}

TEST_F(MapSourceFolder, SelectionMarksRows) {
  Custom("300", 300, 300, "Custom 300");
  Custom("400", 400, 400, "Custom 400");
  // A selection is a list of entries split by commas, each an id with an optional level and mode.
  // In "x,,400 999 -4, 300 6" the x and the empty entry are skipped, 400 gets level 255 and mode
  // 0, and the space before 300 does no harm. Below 200 the level is dropped but the mode is kept,
  // so "114 7 3" gives 0 and 3.
  struct Case {
    const char* select;
    bool all;
    int32_t id;
    uint8_t selected, level, mode;
  } cases[] = {
      {"300 5 2,114 7", false, 300, 1, 5, 2},
      {"300 5 2,114 7", false, 114, 1, 0, 0},  // no level below 200
      {"300 5 2,114 7", false, 400, 0, 0, 0},
      {"114 7 3", false, 114, 1, 0, 3},
      {"400", false, 400, 1, 0, 0},
      {"x,,400 999 -4, 300 6", false, 400, 1, 255, 0},  // kept within a byte
      {"x,,400 999 -4, 300 6", false, 300, 1, 6, 0},
      {"300 5 2", true, 300, 1, 0, 0},  // the all flag offers every row at level 0
      {"", true, 141, 1, 0, 0},
      {"", false, 141, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.select) + (c.all ? " all" : "") + " id " + std::to_string(c.id));
    std::vector<MapSourceItem> rows = Load(c.select, c.all);
    // Five built-in rows and two custom ones in every case: a selection marks rows but does not
    // add or remove any.
    ASSERT_EQ(rows.size(), 7u);
    const MapSourceItem* row = Row(rows, c.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->selected, c.selected);
    EXPECT_EQ(row->level, c.level);
    EXPECT_EQ(row->proxy_mode, c.mode);
  }
}

// 40 folders and 5 built-in rows make 45 candidates for 32 places. The table has 40 entries, so a
// write past the limit would show in rows[32].
TEST_F(MapSourceFolder, AtMost32Rows) {
  for (int id = 200; id < 240; ++id) Custom(std::to_string(id), id, id, "S" + std::to_string(id));
  std::vector<MapSourceItem> rows(40);
  EXPECT_EQ(LoadMapSourceList(dir_.path(), "", true, rows), 32);
  EXPECT_EQ(rows[32].id, 0);
  EXPECT_EQ(rows[32].selected, 0);
}

// A folder that cannot be listed is not a failure: the built-in rows are still returned and the
// selection is still applied to them.
TEST(MapSourceList, UnreadableFolderLeavesBuiltIns) {
  MapSourceItem rows[32] = {};
  EXPECT_EQ(LoadMapSourceList("/nonexistent/map/data", "114 1 2", false, rows), 5);
  EXPECT_EQ(rows[0].selected, 1);
  EXPECT_EQ(rows[0].proxy_mode, 2);
  EXPECT_EQ(LoadMapSourceList("", "", false, rows), 5);
}

TEST(MapSourceList, DefinitionByIdIsBounded) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("015").c_str(), 0700), 0);
  // The folder name is padded to three digits and the file name is not, so id 15 is looked up as
  // 015/15.txt.
  WriteFileText(dir.File("015/15.txt"), Required(15));
  uint8_t out[1064];
  EXPECT_TRUE(ReadMapSourceById(dir.path(), 15, out));
  EXPECT_EQ(LoadI32(out), 15);
  for (int32_t id : {-1, 1000, 2147483647, 16}) {
    // The fill shows that a refused id wipes the whole record. 16 is refused because it has no
    // folder here, the other ids because they lie outside 0 to 999.
    memset(out, 0xAB, sizeof out);
    EXPECT_FALSE(ReadMapSourceById(dir.path(), id, out)) << id;
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](uint8_t b) { return b == 0; })) << id;
  }
}
