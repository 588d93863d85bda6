// DravikService: the map server's executable.
//   DravikService --service   run as the service (what a systemd unit's
//                             ExecStart runs): the server runs in the
//                             foreground until SIGTERM or SIGINT, readiness
//                             and the stop are reported to systemd when
//                             $NOTIFY_SOCKET is set
#include <cstdio>
#include <cstring>

#include "console/nt_service.h"
#include "console/service_dispatcher.h"
#include "console/settings_choice.h"
#include "database/core/engine_db_host.h"
#include "mapservice/tiles/map_service.h"
#include "mapservice/models/model_file.h"
#include "platform/process.h"
#include "platform/state_folder.h"
#include "platform/stop_signals.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"

namespace {

int RunService() {
  // Before any thread starts: every thread inherits the blocked stop signals.
  StopSignals signals;
  EnsurePrivateFolder(StateFolder());
  ChooseSettingsStore();
  InstallModelFileFree();  // model objects release their open model files
  static ServiceLog service_log;  // outlives the engine's last use of it
  g_dsCommu.SetServiceLog(&service_log);
  DbUserService user_service(g_dsCommu);
  DsMapService map_service(g_dsCommu, user_service);  // the rest goes on to the user service
  g_dsCommu.SetUpperServices(&map_service);

  CNTService service;
  service.m_bService = 1;
  const bool dispatched = StartServiceCtrlDispatcher(signals);
  // The engine is stopped; it no longer reaches the services above it.
  g_dsCommu.SetUpperServices(nullptr);
  if (!dispatched) {
    fprintf(stderr, "DravikService: cannot watch the stop signals\n");
    return 1;
  }
  // A failed start ends the process with an error, so that systemd marks it failed.
  return service.m_iStopFlag < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  bool service = argc > 1 && strcmp(argv[1], "--service") == 0;
  if (!service) {
    fprintf(stderr, "usage: %s --service\n", argv[0]);
    return 2;
  }
  return RunService();
}
