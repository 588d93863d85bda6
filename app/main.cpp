// DravikService: the map server's executable.
//   DravikService --service   run as the service (what a systemd unit's
//                             ExecStart runs): the server runs in the
//                             foreground until SIGTERM or SIGINT, readiness
//                             and the stop are reported to systemd when
//                             $NOTIFY_SOCKET is set, SIGHUP rereads the
//                             settings a running server takes
//   DravikService --help      usage
//   DravikService --version   the version
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/nt_service.h"
#include "console/service_dispatcher.h"
#include "console/settings_choice.h"
#include "console/start_checks.h"
#include "database/core/engine_db_host.h"
#include "foundation/store/settings_file.h"
#include "mapservice/links/link_services.h"
#include "mapservice/tiles/map_service.h"
#include "mapservice/models/model_file.h"
#include "mapservice/models/model_service.h"
#include "platform/process.h"
#include "platform/state_folder.h"
#include "platform/stop_signals.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/settings_load.h"

namespace {

constexpr char kUsage[] =
    "usage: DravikService --service | --help | --version\n"
    "  --service   run the server in the foreground as the service (what a\n"
    "              systemd unit's ExecStart runs); SIGTERM or SIGINT stops it,\n"
    "              SIGHUP rereads DebugMode and the allowed administrator machines\n"
    "  --help      print this text\n"
    "  --version   print the version\n"
    "The state folder is $DRAVIK_HOME, else /var/lib/DravikService; the settings\n"
    "file dmservice.txt is looked for beside the executable, then there.\n";

// A start that cannot go on: the reason on stderr and, once the service log
// is known, there too.
int RefuseStart(ServiceLog* log, const std::string& reason) {
  fprintf(stderr, "DravikService: cannot start: %s\n", reason.c_str());
  if (log != nullptr) log->WriteText("Service start refused: " + reason);
  return 1;
}

void ReportNotes(ServiceLog* log, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    fprintf(stderr, "DravikService: %s\n", note.c_str());
    if (log != nullptr) log->WriteText(note);
  }
}

int RunService() {
  // Before any thread starts: every thread inherits the blocked signals.
  StopSignals signals;
  const std::string folder = StateFolder();
  std::vector<std::string> notes;
  std::string error = PrepareStateFolder(folder, &notes);
  if (!error.empty()) return RefuseStart(nullptr, error);
  ChooseSettingsStore();
  if (g_UseSettingsFile.load() != 0) error = TightenSettingsFile(GetSettingsPath(), &notes);
  // The service log's place comes from the settings; a refused start is
  // written there too.
  static ServiceLog service_log;  // outlives the engine's last use of it
  LoadLogSettings(service_log);
  if (!error.empty()) return RefuseStart(&service_log, error);
  // A log that cannot be written is no reason to refuse, but nobody would
  // learn of it otherwise.
  if (std::string log_error = CheckLogWritable(service_log.path()); !log_error.empty()) {
    notes.push_back("Warning: " + log_error);
  }
  // One instance per state folder: a second one leaves the first one's
  // files ("RunError" among them) alone.
  StateFolderLock lock(folder);
  if (!lock.locked()) return RefuseStart(&service_log, lock.error());
  ReportNotes(&service_log, notes);

  InstallModelFileFree();  // model objects release their open model files
  g_dsCommu.SetServiceLog(&service_log);
  DbUserService user_service(g_dsCommu);
  DsModelService model_service(g_dsCommu, user_service);  // the rest goes on to the user service
  DsMapService map_service(g_dsCommu, model_service);    // the rest goes on to the model service
  DmLinkServices links(g_dsCommu, map_service);          // the links, over the map service
  g_dsCommu.SetUpperServices(&links);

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
  // Under journald stdout is a pipe: whole lines, as they happen.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setvbuf(stderr, nullptr, _IOLBF, 0);
  PrepareProcess();
  bool service = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("DravikService version %d\n", kServiceVersion);
      return 0;
    }
    if (strcmp(argv[i], "--service") == 0) {
      service = true;
      continue;
    }
    fprintf(stderr, "DravikService: unknown option '%s'\n%s", argv[i], kUsage);
    return 2;
  }
  if (!service) {
    fputs(kUsage, stderr);
    return 2;
  }
  return RunService();
}
