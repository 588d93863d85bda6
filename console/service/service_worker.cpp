// The server's worker thread: the same in the service and in the console's
// application mode.
#include "console/service/nt_service.h"
#include "console/service/start_checks.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/settings_load.h"

namespace {

constexpr int32_t kStopBudgetMs = 100000000;
constexpr uint32_t kPollMs = 10;
constexpr uint32_t kPassesPerSettingsCheck = 100;  // about once a second

// The settings a running server takes: the debug-log mode, the allowed
// administrator machines and the map relay's settings.
void RereadLiveSettings(DsCommu& engine, ServiceHooks& hooks) {
  ApplyDebugMode(hooks.get_setting_int("DebugMode", -1));
  hooks.parse_remote_allow_list(engine);
  engine.upper().RereadSettings();
}

}  // namespace

int CNTService::WorkerThread(CNTService* service) {
  DsCommu& engine = service->engine();
  ServiceHooks& hooks = service->hooks();
  // Every way out of the start releases the thread waiting on the hand-shake.
  auto failed_start = [service] {
    service->m_iRunning = 0;
    service->m_iStopFlag = -1;
    service->m_hStartEvent.Set();
    return 0;
  };

  service->m_strStartError.clear();
  if (!hooks.load_mysql_api()) {
    PrintLog(1, "Service start error,version=%d, Error loading MySQL module", kServiceVersion);
    if (ServiceLog* log = engine.service_log()) {
      log->Write("Service start error,version=%d, Error loading MySQL module", kServiceVersion);
    }
    service->m_strStartError = "Error loading MySQL module";
    // The settings are not loaded yet: the port named is the configured one.
    service->m_nStartPort = ListenPortSetting(hooks.get_setting_int("ListenPort", kDefaultListenPort));
    return failed_start();
  }
  engine.InitClientTable();
  hooks.load_all_settings(engine);
  const int mode = service->m_bService != 0 ? 1 : 0;
  PrintLog(0x20, "Service start,version=%d,mode=%d", kServiceVersion, mode);
  if (ServiceLog* log = engine.service_log()) {
    log->Write("Service start,version=%d,mode=%d", kServiceVersion, mode);
  }
  // What the operator wrote wrongly, each with the value used instead.
  for (const std::string& line : hooks.check_settings()) service->ReportStartLine(line);

  service->m_iRunning = 1;
  if (!engine.StartService()) {
    const uint16_t port = engine.config().listen_port;
    service->m_nStartPort = port;
    service->m_strStartError = "cannot listen on port " + std::to_string(port) + ": " + DescribeListenFailure(port) +
                               "; free the port or change \"ListenPort\"";
    return failed_start();
  }
  service->m_hStartEvent.Set();

  for (uint32_t pass = 1; service->m_iStopFlag == 0; ++pass) {
    SleepMs(kPollMs);
    if (service->m_iRereadFlag.exchange(0) != 0) {
      RereadLiveSettings(engine, hooks);
      if (ServiceLog* log = engine.service_log()) {
        log->Write("Settings reread on request: DebugMode, the allowed machines and the map relay; other changes take effect at the next start");
      }
      for (const std::string& line : hooks.check_settings()) service->ReportStartLine(line);
      continue;
    }
    if (pass % kPassesPerSettingsCheck != 0) continue;
    if (hooks.get_setting_int("RemoteAllowListChange", 0) == 0) continue;
    RereadLiveSettings(engine, hooks);
    hooks.set_setting_int("RemoteAllowListChange", 0);
  }

  service->m_iRunning = 0;
  engine.StopService(kStopBudgetMs);
  if (ServiceLog* log = engine.service_log()) log->Write("Service stop");
  return 0;
}
