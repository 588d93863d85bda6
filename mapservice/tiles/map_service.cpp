/*
 * Passes the engine's map calls on, tile and version reads to the map worker and source and
 * definition reads to free functions over the map-data folder. Results of the worker arrive as raw
 * buffers, which are copied into vectors and freed here. A failed read shows up as an empty
 * vector, so the worker's error codes stop at this layer.
 */
#include "mapservice/tiles/map_service.h"

#include <memory>
#include <span>

#include "foundation/sys/dm_alloc.h"
#include "mapservice/tiles/map_source_list.h"
#include "mapservice/tiles/map_type_dir.h"
#include "server/engine/ds_commu.h"
#include "server/settings/settings.h"

bool DsMapService::StartMapService() {
  // Key and path come before the start because the worker thread reads both as it opens the
  // stores.
  SetSdbStoreKey(GetSettingString("SdbStoreKey", ""));
  map_get_.SetPath(engine_.m_Settings.MapServicePath());
  map_get_.StartService();
  // StartService has waited for the worker's start signal by now. With an empty path it starts
  // none.
  return map_get_.ThreadRun() > 0;
}

void DsMapService::StopMapService() { map_get_.StopService(); }

void DsMapService::GetTile(int32_t x, int32_t y, int32_t zoom, int32_t type, std::vector<uint8_t>* out,
                           int32_t version, int32_t* time) {
  out->clear();
  uint8_t* data = nullptr;
  uint32_t tile_time = time != nullptr ? static_cast<uint32_t>(*time) : 0;
  const int length = map_get_.GetTile(x, y, zoom, type, &data, &version, &tile_time);
  // Owned before the copy, so the buffer is freed even if assign throws.
  std::unique_ptr<uint8_t, DmFreeDeleter> owned(data);
  if (time != nullptr) *time = static_cast<int32_t>(tile_time);
  if (length > 0 && data != nullptr) out->assign(data, data + length);
}

std::vector<int32_t> DsMapService::GetMapVersions(int32_t x, int32_t y, int32_t zoom, int32_t type) {
  int32_t* list = nullptr;
  const int bytes = map_get_.GetTileVersions(x, y, zoom, type, &list);
  std::unique_ptr<int32_t, DmFreeDeleter> owned(list);
  if (bytes <= 0 || list == nullptr) return {};
  // The length is in bytes: 12 bytes make 3 version times.
  return std::vector<int32_t>(list, list + bytes / 4);
}

int32_t DsMapService::MapDirToType(int32_t dir) { return ::MapDirToType(dir); }

int32_t DsMapService::LoadMapSourceList(const std::string& folder, const std::string& select, bool all_sources,
                                        MapSourceItem* rows) {
  return ::LoadMapSourceList(folder, select, all_sources,
                             std::span<MapSourceItem>(rows, ServiceConfig::kMaxMapSources));
}

void DsMapService::ReadMapSource(int32_t id, uint8_t* out) {
  ReadMapSourceById(engine_.m_Settings.MapServicePath(), id,
                    std::span<uint8_t, kMapSourceDefSize>(out, kMapSourceDefSize));
}
