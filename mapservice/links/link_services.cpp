/*
 * Ties three outgoing links to the start and stop calls of the services stacked below. Starts go
 * to the next object first and stops reach it last, so a link does not outlast the service it
 * belongs to. The company and GPS links take their account from the engine's settings at each
 * start, while the public link loads its own. Verdicts from the public link come back through a
 * handler that locks the client session and posts its login to the database workers again.
 */
#include "mapservice/links/link_services.h"

#include <cstring>

#include "foundation/sys/debug_log.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {
constexpr uint16_t kCmdCompLogin = 701;
}  // namespace

DmLinkServices::DmLinkServices(DsCommu& engine, DsUpperServices& next)
    : DsForwardServices(next), engine_(engine), company_(&engine), gps_(&engine), public_(&engine) {
  // The handler keeps a pointer to this object, so the destructor closes the links while all
  // members still exist.
  public_.SetVerdictHandler([this](int32_t socket, int32_t conn_id, uint32_t result, std::span<const uint8_t> check) {
    TakeVerdict(socket, conn_id, result, check);
  });
}

DmLinkServices::~DmLinkServices() {
  company_.CloseConn();
  gps_.CloseConn();
  public_.CloseConn();
}

bool DmLinkServices::StartMapService() {
  const bool running = next_.StartMapService();
  // The link is started whatever the map service reported; the caller gets that service's result
  // alone.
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
  StopPublicLink();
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
  // The values are copied out inside Read, so the link is stopped and started without holding on
  // to the settings.
  const Account account = engine_.m_Settings.Read([](const SettingsValues& v) {
    return Account{v.gps_srv_id, v.gps_srv_pwd, v.gps_alarm_flag > 0};
  });
  // Stopping comes before the checks, so an account id of 0, or a restart without database
  // workers, leaves the link down.
  gps_.StopGpsLink();
  if (account.id == 0 || (need_db && next_.UserDbState() <= 0)) return;
  gps_.SetAlarmFlag(account.alarm);
  gps_.StartGpsLink(account.id, account.pwd, DmSocketToGps::DefaultHost());
}

int32_t DmLinkServices::LinkState(UpperLink link) const {
  switch (link) {
    // A link without a socket reports 0, whatever state it last stored.
    case UpperLink::kCompany: return company_.HasSocket() ? company_.state() : 0;
    case UpperLink::kGps: return gps_.HasSocket() ? gps_.state() : 0;
    case UpperLink::kPublic: return public_.HasSocket() ? public_.state() : 0;
    default: return 0;
  }
}

bool DmLinkServices::TakeGpsPacket(std::vector<uint8_t>* packet) { return gps_.TakeForwarded(packet); }

int DmLinkServices::SendToGpsServer(uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  return gps_.SendCmd(cmd, value, body);
}

void DmLinkServices::StartPublicLink() {
  // Held over both the check and the start, so two callers cannot each find the link idle and
  // start it twice.
  std::lock_guard<std::mutex> guard(public_mutex_);
  // A link that runs (connected, or waiting to redial) is left as it is.
  if (public_.Running()) return;
  const DravikSrvSettings settings = DravikSrvSettings::Load();
  public_.SetServerSettings(settings);
  public_.Start(settings.host, settings.port);
}

void DmLinkServices::StopPublicLink() {
  std::lock_guard<std::mutex> guard(public_mutex_);
  public_.Disconnect();
}

int DmLinkServices::SendPublicLoginCheck(int32_t socket, int32_t conn_id, std::span<const uint8_t> check) {
  return public_.SendLoginCheck(socket, conn_id, check);
}

void DmLinkServices::TakeVerdict(int32_t socket, int32_t conn_id, uint32_t result, std::span<const uint8_t> check) {
  // Asking for the connection id as well keeps a late verdict from reaching a newer client on the
  // same socket number. The session stays locked until the method returns.
  const ClientLock session = engine_.LockClient(socket, conn_id);
  if (!session) return;  // the client has gone
  // A session that has handed the workers another request meanwhile has
  // moved on: its new request is not overwritten.
  if (session->m_iWaitEventID != 0) {
    PrintLog(1, "DmLinkServices::TakeVerdict,fd=%d busy,verdict dropped", socket);
    return;
  }
  SkbPtr login = NewDvSkb(static_cast<int32_t>(check.size()));
  if (login != nullptr) {
    login->SetCmd(kCmdCompLogin);
    memcpy(login->Body(), check.data(), check.size());
    // Set before posting, so the login runs with the verdict in place: 1 for a result of 1, 2 for
    // anything else. A failed post puts it back to 0.
    session->m_nPublicVerdict = result == 1 ? 1 : 2;
    if (!session->PostToDbManager(*login)) session->m_nPublicVerdict = 0;
  }
}
