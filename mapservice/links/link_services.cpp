#include "mapservice/links/link_services.h"

#include <mutex>

#include "server/engine/ds_commu.h"

DmLinkServices::DmLinkServices(DsCommu& engine, DsUpperServices& next)
    : DsForwardServices(next), engine_(engine), company_(&engine) {}

DmLinkServices::~DmLinkServices() { company_.CloseConn(); }

bool DmLinkServices::StartMapService() {
  const bool running = next_.StartMapService();
  RestartCompanyLink();
  return running;
}

void DmLinkServices::StopMapService() {
  company_.Disconnect();
  next_.StopMapService();
}

void DmLinkServices::RestartCompanyLink() {
  RemoteProxySetting proxy;
  {
    std::lock_guard<std::mutex> guard(engine_.m_Settings.mutex);
    proxy = engine_.m_Settings.remote_proxy;
  }
  company_.StartCompSrvLink(proxy.host, proxy.port, proxy.pwd_digest);
}

int32_t DmLinkServices::LinkState(UpperLink link) const {
  switch (link) {
    case UpperLink::kCompany: return company_.HasSocket() ? company_.state() : 0;
    default: return 0;
  }
}
