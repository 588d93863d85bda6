/*
 * Builds the list of map sources and reads single definitions by number. LoadMapSourceList adds
 * the built-in types, then the folders it finds, and applies the selection last, because a
 * selection only marks rows that are already listed. A SourceRows carries the caller's rows and
 * the running count through these steps and refuses duplicates and overflow. The list and
 * ReadMapSourceById find definition files through the same DefinitionPath.
 */
#include "mapservice/tiles/map_source_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/sys/dir_util.h"
#include "foundation/sys/dm_alloc.h"
#include "foundation/text/message_table.h"
#include "foundation/text/text_number.h"
#include "mapservice/tiles/map_source_def.h"
#include "mapservice/tiles/map_type_dir.h"
#include "objects/records/obj_hash.h"

namespace {

struct MapTypeName {
  int32_t map_type;
  const char* name;
  bool is_message;  // a message id, else a fixed name
};

// A type with a name here is listed under that name, and its folder's definition file is not read.
// Adding a type therefore also stops a custom source whose folder maps to it.
constexpr MapTypeName kMapTypeNames[] = {
    {0, "UTF8ID_GOOGLE_MAP", true},
    {2, "UTF8ID_GOOGLE_EARTH_MAP", true},
    {9, "UTF8ID_GOOGLE_EARTH_MAP_HIS", true},
    {16, "CUSTOM DEM", false},
    {17, "CUSTOM DEM", false},
    {18, "CUSTOM DEM", false},
    {19, "SRTM3", false},
    {25, "SRTM3", false},
    {27, "SRTM3", false},
    {20, "ASTER GDEM V3", false},
    {26, "ASTER GDEM V3", false},
    {28, "ASTER GDEM V3", false},
    {23, "UTF8_CRESDA_HIS_MAP", true},
    {35, "UTF8ID_TIANDITU_SATELLITE_MAP", true},
    {36, "UTF8ID_TIANDITU_SLMAP_TXT", true},
    {37, "UTF8ID_TIANDITU_SLMAP_TXT", true},
    {40, "UTF8ID_TIANDITU_SLMAP_TXT", true},
    {45, "UTF8ID_TIANDITU_SLMAP_TXT", true},
    {38, "UTF8ID_TIANDITU_VEC_MAP", true},
    {39, "UTF8ID_TIANDITU_VEC_TXT", true},
    {46, "UTF8ID_TIANDITU_VEC_TXT", true},
    {41, "UTF8_TDT_SAT_ALT_MAP", true},
    {42, "Tianditu 3D text", false},
    {47, "UTF8_TDT_ALT_MAP", true},
    {48, "UTF8_SIWEI_SATELLITE_MAP", true},
    {57, "UTF8_GEOVIS_SATELLITE_MAP", true},
    {60, "UTF8_SJKJ_SATELLITE_MAP", true},
    {65, "UTF8_CG_SAT_MAP", true},
    {68, "UTF8_TENCENT_MAP", true},
    {100, "UTF8ID_ALL_MAP", true},
};

// The built-in sources, by map type: the list always starts with them.
constexpr int32_t kBuiltInMapTypes[] = {38, 48, 60, 65, 68};

constexpr int32_t kMaxSourceId = 999;  // folders are three digits

// The first count rows are in use. Rows after them stay as the caller passed them.
struct SourceRows {
  std::span<MapSourceItem> rows;
  int32_t count = 0;

  bool Full() const { return static_cast<size_t>(count) >= rows.size(); }
  bool Has(int32_t id) const {
    return std::any_of(rows.begin(), rows.begin() + count, [id](const MapSourceItem& row) { return row.id == id; });
  }
  void Add(int32_t id, const char* name, int32_t def_hash) {
    // An id that is already listed keeps its first row, and a full list drops the new one
    // silently.
    if (Full() || Has(id)) return;
    // Only id, name and hash are written. The selection fields keep the caller's cleared values
    // until the selection step.
    MapSourceItem& row = rows[static_cast<size_t>(count++)];
    row.id = id;
    StrCopyBounded(row.name, name, sizeof row.name);
    row.def_hash = def_hash;
  }
};

// The number of a candidate folder: exactly three digits, 10 to 20 or 200
// and above; -1 for any other entry.
int32_t CandidateNumber(const DirListEntry& entry) {
  if (entry.is_dir != 1) return -1;
  const char* name = entry.name;
  // The length test comes first, so the three digit reads stay inside the name.
  if (strlen(name) != 3 || !IsTextDigit(name[0]) || !IsTextDigit(name[1]) || !IsTextDigit(name[2])) return -1;
  int32_t number = (name[0] - '0') * 100 + (name[1] - '0') * 10 + (name[2] - '0');
  // "012" gives 12 and "200" gives 200, while "150" is refused.
  return (number >= 10 && number <= 20) || number >= 200 ? number : -1;
}

std::string DefinitionPath(std::string_view map_path, int32_t id) {
  char tail[32];
  // The folder is padded and the file name is not: id 12 gives "/012/12.txt".
  snprintf(tail, sizeof tail, "/%03d/%d.txt", id, id);
  return std::string(map_path) + tail;
}

void AddFolderSources(std::string_view map_path, SourceRows& list) {
  DirListEntry* raw = nullptr;
  const int count = ListDirU8(std::string(map_path).c_str(), &raw);
  std::unique_ptr<DirListEntry, DmFreeDeleter> entries(raw);
  for (int i = 0; i < count && !list.Full(); ++i) {
    const int32_t number = CandidateNumber(entries.get()[i]);
    if (number < 0) continue;
    // Folder 10 maps to type 19, which has a name, so it is listed without a file. Folder 19 maps
    // to type 29, which has none, and folder 200 has no pair and stays 200; both need a definition
    // file.
    const char* type_name = GetMapTypeName(MapDirToType(number));
    if (type_name != nullptr && type_name[0] != 0) {
      list.Add(number, type_name, 0);
      continue;
    }
    MapSourceDef def;
    // The file's mapID must equal the folder number, so a folder copied under another number is
    // not listed.
    if (!ReadMapSourceTxt(DefinitionPath(map_path, number).c_str(), &def) || def.map_id != number) continue;
    uint8_t image[kMapSourceDefBytes];
    MapSourceDefToBytes(def, image);
    // The hash covers the same bytes that ReadMapSourceById returns, so it changes with the
    // definition. Rows of named types carry 0 instead.
    list.Add(number, def.name, HashBuf31(image));
  }
}

// A leading number as "%d" reads it, kept within a byte.
uint8_t ByteNumber(const char* text) {
  int32_t value = 0;
  ReadScanInt32(&text, &value);
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// One selection item "id[ level[ mode]]" marks every row with that id.
void ApplySelectionItem(std::string_view item, SourceRows& list) {
  const std::string text(item);  // terminated copy for the number reader
  const char* p = text.c_str();
  int32_t id = 0;
  if (!ReadScanInt32(&p, &id)) return;
  uint8_t level = 0, mode = 0;
  if (const char* first = strchr(p, ' '); first != nullptr) {
    // The level counts only for ids from 200, but it still holds its place before the mode: "200 5
    // 1" gives level 5 and mode 1, "114 5 1" gives level 0 and mode 1.
    if (id >= 200) level = ByteNumber(first + 1);
    if (const char* second = strchr(first + 1, ' '); second != nullptr) mode = ByteNumber(second + 1);
  }
  // An id that is not listed marks nothing. When an id is repeated in the selection, the later
  // item overwrites the level and mode of the earlier one.
  for (int32_t i = 0; i < list.count; ++i) {
    MapSourceItem& row = list.rows[static_cast<size_t>(i)];
    if (row.id != id) continue;
    row.selected = 1;
    row.level = level;
    row.proxy_mode = mode;
  }
}

void ApplySelection(std::string_view select, SourceRows& list) {
  while (!select.empty()) {
    const size_t comma = select.find(',');
    // Without a comma left, find gives npos and substr takes the whole rest, which is the last
    // item.
    ApplySelectionItem(select.substr(0, comma), list);
    if (comma == std::string_view::npos) break;
    select.remove_prefix(comma + 1);
  }
}

}  // namespace

const char* GetMapTypeName(int32_t map_type) {
  for (const MapTypeName& row : kMapTypeNames) {
    if (row.map_type == map_type) return row.is_message ? GetMessageTextOr(row.name) : row.name;
  }
  return nullptr;
}

int32_t LoadMapSourceList(std::string_view map_path, std::string_view select, bool all_sources,
                          std::span<MapSourceItem> rows) {
  // Takes the smaller of the span and the limit, so a short span is never overrun.
  SourceRows list{rows.first(std::min<size_t>(rows.size(), ServiceConfig::kMaxMapSources))};
  for (int32_t map_type : kBuiltInMapTypes) list.Add(MapTypeToDir(map_type), GetMapTypeName(map_type), 0);
  if (!map_path.empty()) AddFolderSources(map_path, list);
  if (all_sources) {
    for (int32_t i = 0; i < list.count; ++i) {
      list.rows[static_cast<size_t>(i)].selected = 1;
      list.rows[static_cast<size_t>(i)].level = 0;
    }
  } else {
    ApplySelection(select, list);
  }
  return list.count;
}

bool ReadMapSourceById(std::string_view map_path, int32_t id, std::span<uint8_t, 1064> out) {
  // Zeroed before the checks, so each failing return leaves a blank image.
  std::fill(out.begin(), out.end(), uint8_t{0});
  if (map_path.empty() || id < 0 || id > kMaxSourceId) return false;
  MapSourceDef def;
  if (!ReadMapSourceTxt(DefinitionPath(map_path, id).c_str(), &def)) return false;
  MapSourceDefToBytes(def, out);
  return true;
}
