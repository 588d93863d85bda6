#include "mapservice/links/link_services.h"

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
  const RemoteProxySetting proxy =
      engine_.m_Settings.Read([](const SettingsValues& v) { return v.remote_proxy; });
  company_.StartCompSrvLink(proxy.host, proxy.port, proxy.pwd_digest);
}

int32_t DmLinkServices::LinkState(UpperLink link) const {
  switch (link) {
    case UpperLink::kCompany: return company_.HasSocket() ? company_.state() : 0;
    default: return 0;
  }
}
