/*
 * Picks the road for a map source from the administrator's rows. Related map types are folded into
 * one representative, so a row for one member of a family also serves the others.
 */
#include "mapservice/relay/relay_mode.h"

#include "mapservice/tiles/map_type_dir.h"

namespace {

// The map type that stands for t's family of stores, or t itself.
int32_t FamilyRepresentative(int32_t t) {
  if (t == 2) return 9;
  if (t == 66) return 65;
  if (t == 69) return 68;
  if (t >= 35 && t <= 47) return 38;
  if (t == 19 || t == 25 || t == 27) return 19;
  if (t >= 16 && t <= 18) return 16;
  if (t == 20 || t == 26 || t == 28) return 20;
  return t;
}

}  // namespace

int32_t NormalizeMapSourceId(int32_t id) {
  const int32_t type = MapDirToType(id);
  const int32_t representative = FamilyRepresentative(type);
  // An id whose type stands for itself comes back unchanged, without a trip through MapTypeToDir.
  // Type 40, for example, gives the folder of type 38.
  return representative == type ? id : MapTypeToDir(representative);
}

int RelayProxyMode(int32_t map_id, std::span<const MapSourceItem> rows) {
  int mode = kRelayModeHttp;
  bool own_row = false;
  for (const MapSourceItem& row : rows) {
    if (row.id == map_id) {
      // The loop runs on, so a later row with the same id overrides this one.
      mode = row.proxy_mode;
      own_row = true;
    }
  }
  if (own_row) return mode;
  const int32_t wanted = NormalizeMapSourceId(map_id);
  // The history sources 10001 and 10002 are served like map type 9's folder.
  const bool history = wanted == 10001 || wanted == 10002;
  const int32_t history_dir = MapTypeToDir(9);
  for (const MapSourceItem& row : rows) {
    const int32_t normalised = NormalizeMapSourceId(row.id);
    // Here the first match wins, in row order.
    if (normalised == wanted || (history && normalised == history_dir)) return row.proxy_mode;
  }
  return kRelayModeHttp;
}
