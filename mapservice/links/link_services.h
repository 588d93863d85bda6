// The links as the engine sees them: stacked over the map service (and what
// it stacks), this layer runs the company link while the map service runs
// and the GPS device server link while the user service runs, restarts them
// for the administrator commands and answers their states; everything else
// goes on to the next services object.
#pragma once

#include <cstdint>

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

  DmToCompSrv& company_link() { return company_; }
  DmSocketToGps& gps_link() { return gps_; }

 private:
  // Starts the GPS link with the engine's account; with need_db only while
  // the database workers run.
  void StartGps(bool need_db);

  DsCommu& engine_;
  DmToCompSrv company_;
  DmSocketToGps gps_;
};
