// DravikService: the map server's executable.
//   DravikService --service   run as the service (what a systemd unit's
//                             ExecStart runs): the server runs in the
//                             foreground until SIGTERM or SIGINT, readiness
//                             and the stop are reported to systemd when
//                             $NOTIFY_SOCKET is set, SIGHUP rereads the
//                             settings a running server takes
//   DravikService             the management console in this terminal
//   DravikService -t          the console, testing the listening port once
//   DravikService -i N        the second half of an upgrade: 1 reinstalls
//                             and starts the service, 0 opens the console and
//                             starts the server in it, other numbers exit
//   DravikService --help      usage
//   DravikService --version   the version
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/dialogs/service_dlg.h"
#include "console/dialogs/service_log_dlg.h"
#include "console/dialogs/web_socket_set_dlg.h"
#include "console/dialogs/service_setting_dlg.h"
#include "console/dialogs/srv_mysql_set_dlg.h"
#include "console/lang/console_language.h"
#include "console/service/nt_service.h"
#include "console/service/service_install.h"
#include "console/terminal/terminal_host.h"
#include "console/service/service_dispatcher.h"
#include "console/service/settings_choice.h"
#include "console/service/start_checks.h"
#include "console/service/upgrade_start.h"
#include "database/core/engine_db_host.h"
#include "foundation/store/settings_file.h"
#include "foundation/store/settings_registry.h"
#include "mapservice/links/link_services.h"
#include "mapservice/relay/relay_service.h"
#include "mapservice/tiles/map_service.h"
#include "mapservice/models/model_file.h"
#include "mapservice/models/model_service.h"
#include "platform/process/process.h"
#include "platform/files/state_folder.h"
#include "platform/process/stop_signals.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/settings_load.h"

namespace {

constexpr char kUsage[] =
    "usage: DravikService [-t] [-i N] | --service | --help | --version\n"
    "  (none)      open the management console in this terminal\n"
    "  -t          open the console and test the listening port once\n"
    "  -i N        finish an upgrade: 1 reinstall and start the service,\n"
    "              0 open the console and start the server in it\n"
    "  --service   run the server in the foreground as the service (what a\n"
    "              systemd unit's ExecStart runs); SIGTERM or SIGINT stops it,\n"
    "              SIGHUP rereads DebugMode, the allowed administrator machines\n"
    "              and the map relay's settings\n"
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

// The services above the engine, wired the same for the service and the
// console's application mode; the engine reaches them only while this lives.
struct UpperServices {
  UpperServices()
      : user(g_dsCommu),
        model(g_dsCommu, user),  // the rest goes on to the user service
        map(g_dsCommu, model),   // the rest goes on to the model service
        links(g_dsCommu, map),   // the links, over the map service
        relay(g_dsCommu, links, &map.worker(), &links.company_link()) {  // the relay over them all
    g_dsCommu.SetUpperServices(&relay);
  }
  ~UpperServices() { g_dsCommu.SetUpperServices(nullptr); }
  UpperServices(const UpperServices&) = delete;
  UpperServices& operator=(const UpperServices&) = delete;

  DbUserService user;
  DsModelService model;
  DsMapService map;
  DmLinkServices links;
  DsRelayService relay;
};

// Replaces this process by the program a relaunch names; returns only when
// that fails.
int ExecRelaunch(const ConsoleRelaunch& relaunch) {
  std::vector<char*> argv{const_cast<char*>(relaunch.program.c_str())};
  for (const std::string& arg : relaunch.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  fflush(nullptr);  // buffered output would be lost with this image
  execv(relaunch.program.c_str(), argv.data());
  fprintf(stderr, "DravikService: cannot start %s\n", relaunch.program.c_str());
  return 1;
}

// arguments: the command line after the program, which an upgrade of a
// service started by hand runs the new program with.
int RunService(const std::vector<std::string>& arguments) {
  // Before any thread starts: every thread inherits the blocked signals.
  StopSignals signals;
  // Whole lines as they come, also into a pipe (a journal, or scripts/run).
  setvbuf(stdout, nullptr, _IOLBF, 0);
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
  UpperServices upper;

  CNTService service;
  service.m_bService = 1;
  ProcessUpgradeHandOff handoff(true, service.control_options(), arguments);
  SetUpgradeHandOff(&handoff);
  const bool dispatched = StartServiceCtrlDispatcher(signals);
  SetUpgradeHandOff(nullptr);
  if (!dispatched) {
    fprintf(stderr, "DravikService: cannot watch the stop signals\n");
    return 1;
  }
  // Leaving for the upgraded program: systemd's Restart= starts it.
  if (UpgradeExitRequested()) return kUpgradeExitCode;
  // A failed start ends the process with an error, so that systemd marks it failed.
  return service.m_iStopFlag < 0 ? 1 : 0;
}

// The copy an upgrade moved aside; it may still be in use by the old process
// for a while. Its path when it is still there after ten tries, else empty.
std::string DeleteOldCopy() {
  std::error_code error;
  const std::string self = SelfExecutablePath();
  if (self.empty()) return {};
  const std::string old_copy = self + ".tmp.exe";
  for (int i = 0; i < 10; ++i) {
    std::filesystem::remove(old_copy, error);
    if (!std::filesystem::exists(old_copy, error)) return {};
    SleepMs(1000);
  }
  return old_copy;
}

// The management console: the main dialog in this terminal. In application
// mode it runs the server in this process, wired as the service's is.
int RunConsole(bool auto_start, bool test_listen) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    fprintf(stderr, "DravikService: the console needs a terminal\n%s", kUsage);
    return 1;
  }
  const std::string folder = StateFolder();
  std::vector<std::string> notes;
  std::string error = PrepareStateFolder(folder, &notes);
  if (!error.empty()) return RefuseStart(nullptr, error);
  ChooseSettingsStore();
  static ServiceLog service_log;  // outlives the engine's last use of it
  LoadLogSettings(service_log);
  InstallModelFileFree();
  g_dsCommu.SetServiceLog(&service_log);
  UpperServices upper;
  ProcessUpgradeHandOff handoff(false, ServiceControlOptions{});
  SetUpgradeHandOff(&handoff);
  int result = 0;
  {
    StartUiLanguage();
    TerminalHost host;
    if (!host.Ready()) {
      fprintf(stderr, "DravikService: the console needs a terminal\n");
      result = 1;
    } else {
      ServiceDlgEnv env;
      env.login_settings = [](DWindow*) {
        auto settings = std::make_shared<DlgServiceSetting>();
        return settings->DoModal() == kIdOk && settings->Changed();
      };
      env.db_settings = [](DWindow*) { std::make_shared<DlgSrvMysqlSet>()->DoModal(); };
      env.web_settings = [](DWindow*) { std::make_shared<DlgWebSocketSet>()->DoModal(); };
      env.view_log = [](DWindow*) { std::make_shared<DlgServiceLogMgr>()->DoModal(); };
      auto dialog = std::make_shared<CDravikServiceDlg>(std::move(env), auto_start, test_listen);
      dialog->DoModal();
    }
  }
  // The application-mode server is down once the dialog has gone.
  g_AppService.m_iStopFlag = 1;
  g_AppService.JoinWorker();
  SetUpgradeHandOff(nullptr);
  // An upgrade or an install closed the console: the new program, or the
  // installed copy, opens it again.
  const ConsoleRelaunch relaunch = PendingConsoleRelaunch();
  if (!relaunch.program.empty()) return ExecRelaunch(relaunch);
  return result;
}

// "-i 1": the upgraded executable reinstalls the service and starts it.
int FinishServiceUpgrade() {
  const std::string folder = StateFolder();
  std::vector<std::string> notes;
  std::string error = PrepareStateFolder(folder, &notes);
  if (!error.empty()) return RefuseStart(nullptr, error);
  CNTService service;
  // The upgrade replaced the installed program in place: this is it.
  const std::string self = SelfExecutablePath();
  if (!self.empty()) service.m_szInstallDir = std::filesystem::path(self).parent_path().string();
  int installed = InstallOrUpgradeService(service, nullptr, true);
  if (installed == 1) service.StartStopService(false);
  DeleteOldCopy();
  return installed == 1 ? 0 : 1;
}

// The number of "-i": decimal digits only.
bool ParseUpgradeNumber(const char* text, int* number) {
  if (text == nullptr || *text == '\0' || strlen(text) > 9) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  *number = atoi(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Under journald stdout is a pipe: whole lines, as they happen.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setvbuf(stderr, nullptr, _IOLBF, 0);
  PrepareProcess();
  bool service = false;
  bool test_listen = false;
  bool upgrade = false;
  int upgrade_number = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-t") == 0) {
      test_listen = true;
      continue;
    }
    if (strcmp(argv[i], "-i") == 0) {
      if (i + 1 >= argc || !ParseUpgradeNumber(argv[i + 1], &upgrade_number)) {
        fprintf(stderr, "DravikService: -i needs a number\n%s", kUsage);
        return 2;
      }
      upgrade = true;
      ++i;
      continue;
    }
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
  if (service) {
    const int result = RunService(std::vector<std::string>(argv + 1, argv + argc));
    // An upgrade of a service started by hand: the new program runs in this
    // process, after the old one's state folder lock and port are given up.
    const ConsoleRelaunch relaunch = PendingConsoleRelaunch();
    if (!relaunch.program.empty()) return ExecRelaunch(relaunch);
    return result;
  }
  SetAppRegistryKey("Dravik Software");
  SetAppProfileName("DravikService");
  if (upgrade) {
    if (upgrade_number == 1) return FinishServiceUpgrade();
    const std::string left = DeleteOldCopy();
    // Any other number only clears the old copy and ends, whatever came of it.
    if (upgrade_number != 0) return 0;
    // The console does not open while the old copy is still there.
    if (!left.empty()) {
      fprintf(stderr, "DravikService: %s\n", DString::Tr("启动错误，无法删除文件%1").Arg(left).Text().c_str());
      return 1;
    }
  }
  return RunConsole(upgrade, test_listen);
}
