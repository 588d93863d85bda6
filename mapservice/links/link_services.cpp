#include "mapservice/links/link_services.h"

#include "server/engine/ds_commu.h"

DmLinkServices::DmLinkServices(DsCommu& engine, DsUpperServices& next)
    : DsForwardServices(next), engine_(engine), company_(&engine), gps_(&engine) {}

DmLinkServices::~DmLinkServices() {
  company_.CloseConn();
  gps_.CloseConn();
}

bool DmLinkServices::StartMapService() {
  const bool running = next_.StartMapService();
  RestartCompanyLink();
  return running;
}

void DmLinkServices::StopMapService() {
  company_.Disconnect();
  next_.StopMapService();
}

bool DmLinkServices::StartUserService() {
  const bool running = next_.StartUserService();
  StartGps(false);
  return running;
}

void DmLinkServices::StopUserService() {
  gps_.StopGpsLink();
  next_.StopUserService();
}

void DmLinkServices::RestartCompanyLink() {
  const RemoteProxySetting proxy =
      engine_.m_Settings.Read([](const SettingsValues& v) { return v.remote_proxy; });
  company_.StartCompSrvLink(proxy.host, proxy.port, proxy.pwd_digest);
}

void DmLinkServices::RestartGpsLink() { StartGps(true); }

void DmLinkServices::StartGps(bool need_db) {
  struct Account {
    int64_t id;
    std::string pwd;
    bool alarm;
  };
  const Account account = engine_.m_Settings.Read([](const SettingsValues& v) {
    return Account{v.gps_srv_id, v.gps_srv_pwd, v.gps_alarm_flag > 0};
  });
  gps_.StopGpsLink();
  if (account.id == 0 || (need_db && next_.UserDbState() <= 0)) return;
  gps_.SetAlarmFlag(account.alarm);
  gps_.StartGpsLink(account.id, account.pwd, DmSocketToGps::DefaultHost());
}

int32_t DmLinkServices::LinkState(UpperLink link) const {
  switch (link) {
    case UpperLink::kCompany: return company_.HasSocket() ? company_.state() : 0;
    case UpperLink::kGps: return gps_.HasSocket() ? gps_.state() : 0;
    default: return 0;
  }
}
