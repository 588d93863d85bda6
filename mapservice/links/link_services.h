// The links as the engine sees them: stacked over the map service (and what
// it stacks), this layer runs the company link while the map service runs
// and answers the administrators' link states; everything else goes on to
// the next services object.
#pragma once

#include <cstdint>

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
  int32_t LinkState(UpperLink link) const override;
  void RestartCompanyLink() override;

  DmToCompSrv& company_link() { return company_; }

 private:
  DsCommu& engine_;
  DmToCompSrv company_;
};
