/*
 * Turns the tag text of a definition file into a MapSourceDef, and a MapSourceDef into its byte
 * image. ReadMapSourceTxt loads the file and passes the text to ReadTags, which looks for the
 * required tags before it stores anything and then lets ReadOptionalTags fill in the rest. The
 * readers rely on a zeroed record, since a field whose tag is absent is mostly just left alone.
 */
#include "mapservice/tiles/map_source_def.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/sys/dm_alloc.h"
#include "foundation/sys/file_util.h"
#include "foundation/text/text_number.h"
#include "foundation/text/xml_tag_value.h"

namespace {

// Values are kept to 255 characters, the URL pattern to its field's 511.
constexpr size_t kTagValueSize = 256;

// The found flag is kept beside the text so that a caller can leave a field's default in place
// when the tag is absent.
struct TagText {
  char value[kTagValueSize] = {};
  bool found = false;
};

TagText Tag(const char* text, const char* name) {
  TagText tag;
  tag.found = XmlTagValue(text, name, tag.value, sizeof tag.value);
  return tag;
}

// The leading number of a value, as "%d" reads it; 0 without digits.
int32_t Number(const char* value) {
  int32_t number = 0;
  const char* p = value;
  ReadScanInt32(&p, &number);
  return number;
}

// Clamps where a plain cast would wrap: 300 becomes 255, not 44, and -5 becomes 0, not 251.
uint8_t ByteOf(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The match is case-sensitive and may lie anywhere in the value, so "image/PNG" counts as PNG and
// "png" does not.
bool Contains(const char* value, const char* part) { return strstr(value, part) != nullptr; }

void ReadOptionalTags(const char* text, MapSourceDef* def) {
  def->tile_format = 3;
  if (TagText tag = Tag(text, "tileType"); tag.found && Contains(tag.value, "Satellite")) def->tile_type = 1;
  if (TagText tag = Tag(text, "tileFormat"); tag.found && Contains(tag.value, "PNG")) def->tile_format = 4;
  if (TagText tag = Tag(text, "tileSize"); tag.found && Contains(tag.value, "512")) def->tile_size = 512;
  if (TagText tag = Tag(text, "protocol"); tag.found && Contains(tag.value, "https")) def->https = 1;

  // The other history tags count only under a positive HistoryMap; without it all history fields
  // stay 0.
  if (TagText tag = Tag(text, "HistoryMap"); tag.found && Number(tag.value) > 0) {
    def->history_map = 1;
    if (TagText type = Tag(text, "HistoryTimeType"); type.found) def->history_time_type = ByteOf(Number(type.value));
    if (TagText start = Tag(text, "HistoryTimeStart"); start.found) def->history_start = ParseIntText(start.value);
    if (TagText end = Tag(text, "HistoryTimeEnd"); end.found) def->history_end = ParseIntText(end.value);
    // A kept window only stands in for a missing end date.
    if (def->history_end == 0) {
      if (TagText months = Tag(text, "HistoryTimeEndKeepM"); months.found) {
        def->history_keep_months = ByteOf(Number(months.value));
      }
      if (TagText days = Tag(text, "HistoryTimeEndKeepD"); days.found) {
        def->history_keep_days = ByteOf(Number(days.value));
      }
    }
  }

  // Port, host range and URL are looked for only when a host is given.
  if (TagText host = Tag(text, "host"); host.found) {
    StrCopyBounded(def->host, host.value, sizeof def->host);
    def->port = 80;
    if (TagText port = Tag(text, "port"); port.found) {
      int32_t number = Number(port.value);
      // A port outside the range keeps 80; a cast alone would turn 70000 into 4464.
      if (number > 0 && number <= 65535) def->port = static_cast<uint16_t>(number);
    }
    if (TagText range = Tag(text, "hostrange"); range.found) {
      int first = 0, last = 0;
      // Both ends are required: "0-3" stores 0 and 3, while "5" alone leaves both at 0.
      if (sscanf(range.value, "%d-%d", &first, &last) == 2) {
        def->host_first = ByteOf(first);
        def->host_last = ByteOf(last);
      }
    }
    // A TagText is too short for the URL, so it gets a buffer of the field's own size. The whole
    // buffer is copied, and only when the tag was found.
    char url[sizeof def->url] = {};
    if (XmlTagValue(text, "url", url, sizeof url)) memcpy(def->url, url, sizeof url);
  }

  if (TagText small = Tag(text, "smallLayer"); small.found) {
    def->small_layer = Number(small.value);
    // Lets a reader of the record tell a given layer 0 from a missing tag. The flag is shared, so
    // one tag alone sets it and leaves the other layer at 0.
    def->layer_range = 1;
  }
  if (TagText big = Tag(text, "bigLayer"); big.found) {
    def->big_layer = Number(big.value);
    def->layer_range = 1;
  }
  if (TagText base = Tag(text, "BaseMap"); base.found) def->base_map = Number(base.value);
}

bool ReadTags(const char* text, MapSourceDef* def) {
  TagText id = Tag(text, "mapID");
  TagText name = Tag(text, "name");
  TagText version = Tag(text, "version");
  TagText zoom = Tag(text, "maxZoom");
  TagText coord = Tag(text, "coordType");
  if (!id.found || !name.found || !version.found || !zoom.found || !coord.found) return false;
  def->map_id = Number(id.value);
  StrCopyBounded(def->name, name.value, sizeof def->name);
  def->version = Number(version.value);
  def->max_zoom = Number(zoom.value);
  def->read_mark = 1;
  // "china" is tested first and wins over the other forms. A value that matches none of them
  // leaves coord_type at 0.
  if (Contains(coord.value, "china")) {
    def->coord_type = 1;
  } else if (Number(coord.value) == 2 || Contains(coord.value, "LatLng")) {
    def->coord_type = 2;
  }
  ReadOptionalTags(text, def);
  return true;
}

}  // namespace

bool ReadMapSourceTxt(const char* path, MapSourceDef* def) {
  if (def == nullptr) return false;
  *def = MapSourceDef{};
  if (path == nullptr) return false;
  char* text = nullptr;
  // The buffer ends in zero bytes, so the tag search stops inside it.
  int size = FileReadAll(path, &text);
  // The text is parsed only when bytes were read, so an empty or unreadable file fails here.
  bool ok = size > 0 && ReadTags(text, def);
  DmFree(text);
  if (!ok) *def = MapSourceDef{};
  return ok;
}

void MapSourceDefToBytes(const MapSourceDef& def, std::span<uint8_t, kMapSourceDefBytes> out) {
  uint8_t* p = out.data();
  // The offsets below mirror the struct's layout and must change with it. This fill supplies the
  // reserved ranges from 12, 46, 112, 760 and 1040, which no store touches; the source list hashes
  // the image, so those bytes must be the same on each call.
  memset(p, 0, out.size());
  StoreI32(p + 0, def.map_id);
  StoreI32(p + 4, def.big_layer);
  StoreI32(p + 8, def.small_layer);
  StoreI32(p + 20, def.read_mark);
  StoreI32(p + 24, def.max_zoom);
  StoreI32(p + 28, def.coord_type);
  StoreI32(p + 32, def.tile_format);
  StoreI32(p + 36, def.tile_size);
  StoreI32(p + 40, def.version);
  p[44] = def.layer_range;
  p[45] = def.tile_type;
  memcpy(p + 48, def.name, sizeof def.name);
  memcpy(p + 176, def.host, sizeof def.host);
  memcpy(p + 240, def.url, sizeof def.url);
  StoreU16(p + 752, def.port);
  p[754] = def.host_first;
  p[755] = def.host_last;
  StoreI32(p + 756, def.https);
  p[1024] = def.history_map;
  p[1025] = def.history_time_type;
  p[1026] = def.history_keep_months;
  p[1027] = def.history_keep_days;
  StoreI32(p + 1028, def.history_start);
  StoreI32(p + 1032, def.history_end);
  StoreI32(p + 1036, def.base_map);
}
