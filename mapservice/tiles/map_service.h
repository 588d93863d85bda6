// The map service as the engine sees it: starts and stops the map worker and
// answers the sessions' tile and version-list commands through it. What is
// not the map service's (the user service, the relay, models, the web
// interface) goes on to the next services object, so app/ can stack them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapservice/tiles/ds_map_get.h"
#include "server/engine/upper_services_forward.h"

class DsCommu;

class DsMapService : public DsForwardServices {
 public:
  // next answers everything but the map worker's part; it must outlive this object.
  DsMapService(DsCommu& engine, DsUpperServices& next) : DsForwardServices(next), engine_(engine) {}
  ~DsMapService() override { StopMapService(); }

  // Reads the map-data path and the store key setting ("SdbStoreKey",
  // empty for the built-in key), then starts the worker.
  bool StartMapService() override;
  void StopMapService() override;
  void GetTile(int32_t x, int32_t y, int32_t zoom, int32_t type, std::vector<uint8_t>* out, int32_t version,
               int32_t* time) override;
  std::vector<int32_t> GetMapVersions(int32_t x, int32_t y, int32_t zoom, int32_t type) override;
  int32_t MapDirToType(int32_t dir) override;

  // The source list and the definitions come from the map-data folder, so
  // they are answered whether or not the worker runs.
  int32_t LoadMapSourceList(const std::string& folder, const std::string& select, bool all_sources,
                            MapSourceItem* rows) override;
  void ReadMapSource(int32_t id, uint8_t* out) override;

  DsMapGet& worker() { return map_get_; }

 private:
  DsCommu& engine_;
  DsMapGet map_get_;
};
