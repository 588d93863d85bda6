// The links as the engine sees them: stacked over the map service (and what
// it stacks), this layer runs the company link while the map service runs,
// the GPS device server link while the user service runs and the public
// server's link while the database asks for it; it restarts them for the
// administrator commands, answers their states and carries what the
// database workers send and take through them; everything else goes on to
// the next services object.
#pragma once

#include <cstdint>
#include <mutex>

#include "mapservice/links/dm_socket_to_gps.h"
#include "mapservice/links/dm_to_dravik_srv.h"
#include "server/engine/upper_services_forward.h"

class DsCommu;

class DmLinkServices : public DsForwardServices {
 public:
  // next must outlive this object.
  DmLinkServices(DsCommu& engine, DsUpperServices& next);
  ~DmLinkServices() override;

  bool StartMapService() override;
  void StopMapService() override;
  bool StartUserService() override;
  void StopUserService() override;
  int32_t LinkState(UpperLink link) const override;
  void RestartCompanyLink() override;
  void RestartGpsLink() override;
  bool TakeGpsPacket(std::vector<uint8_t>* packet) override;
  int SendToGpsServer(uint16_t cmd, uint32_t value, std::span<const uint8_t> body) override;
  void StartPublicLink() override;
  void StopPublicLink() override;
  int SendPublicLoginCheck(int32_t socket, int32_t conn_id, std::span<const uint8_t> check) override;

  DmToCompSrv& company_link() { return company_; }
  DmSocketToGps& gps_link() { return gps_; }
  DmToDravikSrv& public_link() { return public_; }

 private:
  // Starts the GPS link with the engine's account; with need_db only while
  // the database workers run.
  void StartGps(bool need_db);
  // A verdict of the public server on a login check of session (socket,
  // conn_id): the login runs again in the database workers with it.
  void TakeVerdict(int32_t socket, int32_t conn_id, uint32_t result, std::span<const uint8_t> check);

  DsCommu& engine_;
  DmToCompSrv company_;
  DmSocketToGps gps_;
  DmToDravikSrv public_;
  // Serialises starting and stopping the public link (database workers and
  // the engine's stop may ask at once).
  std::mutex public_mutex_;
};
