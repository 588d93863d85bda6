// What the engine asks of the layers above it (user and map services, the
// database hand-off, the model service, the links); the web interface is the
// engine's own. app/ wires the real implementations; until a subsystem exists
// its slot answers "not running".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/settings/service_config.h"

class DsConnect;
struct SkbNode;

// One map-source definition as command 716 sends it.
inline constexpr size_t kMapSourceDefSize = 1064;

// The attachment store's figures that the administrators' statistics (315)
// report; the database workers keep them. All 0 without a user service.
struct ServiceStatistics {
  int32_t atta_db_idx = 0;     // current data table (0: the single table)
  int32_t atta_table_mb = 0;   // size limit of a data table
  int32_t rows_total = 0;      // attachments to convert
  int32_t rows_done = 0;
  int64_t bytes_total = 0;     // bytes to convert
  int64_t bytes_done = 0;
  int32_t convert_state = 0;   // 0 idle, 1 converting, 2 requested
  int32_t convert_start = 0;   // when the running conversion began, seconds
  int32_t server_time = 0;     // filled by the engine
  int32_t sign_atta_count = 0; // attachments the favourites' signs refer to
  uint8_t reserved[16] = {};
};
static_assert(sizeof(ServiceStatistics) == 64);

// The server's outgoing links, as the administrator commands see them.
enum class UpperLink { kGps, kPublic, kCompany };

class DsUpperServices {
 public:
  virtual ~DsUpperServices() = default;
  // Each start returns true when the service runs afterwards.
  virtual bool StartMapService() { return false; }
  virtual void StopMapService() {}
  virtual bool StartUserService() { return false; }
  virtual void StopUserService() {}
  virtual bool StartModelService() { return false; }
  virtual void StopModelService() {}
  // The database workers' state: below 2 the database cannot take requests.
  virtual int32_t UserDbState() const { return 0; }
  // The attachment store's figures (server_time left 0).
  virtual ServiceStatistics AttaStatistics() const { return {}; }

  // Map service (answered empty while it does not run).
  // A tile into out (empty when there is none); version and time as the
  // map worker takes them, time may be null.
  virtual void GetTile(int32_t /*x*/, int32_t /*y*/, int32_t /*zoom*/, int32_t /*type*/,
                       std::vector<uint8_t>* out, int32_t /*version*/, int32_t* /*time*/) {
    out->clear();
  }
  virtual std::vector<int32_t> GetMapVersions(int32_t /*x*/, int32_t /*y*/, int32_t /*zoom*/,
                                              int32_t /*type*/) {
    return {};
  }
  virtual int32_t MapDirToType(int32_t type) { return type; }
  // Fills up to 32 cleared map-source rows from the map-data folder and the
  // selection text; their count, or -1 without a map service (rows untouched).
  virtual int32_t LoadMapSourceList(const std::string& /*folder*/, const std::string& /*select*/,
                                    bool /*all_sources*/, MapSourceItem* /*rows*/) {
    return -1;
  }
  // Fills a zeroed kMapSourceDefSize record for map source id.
  virtual void ReadMapSource(int32_t /*id*/, uint8_t* /*out*/) {}
  // The relay of an HTTP map request (837, or 327 from another server).
  // REQUIRES: slot locked.
  virtual void DealHttpMapReq(DsConnect& /*session*/, const SkbNode& /*packet*/) {}
  // The relay's pool cleaner runs while the engine listens: started after
  // the engine threads, stopped (every fetcher ended) at the engine's stop.
  virtual void StartRelayService() {}
  virtual void StopRelayService() {}
  // The running server rereads the settings it takes while it runs (SIGHUP).
  virtual void RereadSettings() {}
  // Links: a link's state (0 down, 1 connected, 2 logged in); the company
  // link restarted with the engine's "ToRemoteProxy" values (325); the GPS
  // link restarted with the engine's account (255).
  virtual int32_t LinkState(UpperLink /*link*/) const { return 0; }
  virtual void RestartCompanyLink() {}
  virtual void RestartGpsLink() {}
  // What the database workers ask of the links. The oldest packet the GPS
  // device server link forwarded (false when none waits); a packet to the
  // device server (-1 while the link is not logged in).
  virtual bool TakeGpsPacket(std::vector<uint8_t>* /*packet*/) { return false; }
  virtual int SendToGpsServer(uint16_t /*cmd*/, uint32_t /*value*/, std::span<const uint8_t> /*body*/) {
    return -1;
  }
  // The public server's link: started when it has no socket, or closed; a
  // user-login check (701) for session (socket, conn_id), whose verdict
  // hands the login back to the workers (-1 when it cannot go).
  virtual void StartPublicLink() {}
  virtual void StopPublicLink() {}
  virtual int SendPublicLoginCheck(int32_t /*socket*/, int32_t /*conn_id*/, std::span<const uint8_t> /*check*/) {
    return -1;
  }
  // 1 while user logins are checked by the public server (command 319).
  virtual int32_t PublicAuthFlag() const { return 0; }
  // Model service: the answer to a model request (871) of the session in
  // slot, whose slot is not locked; empty when none.
  virtual std::string GetModelUrl(const char* /*request*/, int32_t /*slot*/) { return {}; }
};

// The stand-in used until the real services are wired: nothing runs.
DsUpperServices& NoUpperServices();
