#include "console/service/upgrade_start.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/files/state_folder.h"
#include "platform/process/spawn.h"

namespace {

std::atomic<bool> g_exit_requested{false};
std::mutex g_relaunch_mutex;  // guards g_relaunch
ConsoleRelaunch g_relaunch;

bool UsesSystemd(const ServiceControlOptions& options) {
  if (options.backend != ServiceControlOptions::Backend::kAuto) {
    return options.backend == ServiceControlOptions::Backend::kSystemd;
  }
  struct stat st {};
  return stat(options.systemd_probe.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string SelfExecutablePath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

ProcessUpgradeHandOff::ProcessUpgradeHandOff(bool service, ServiceControlOptions options)
    : service_(service), options_(std::move(options)), executable_(SelfExecutablePath()) {}

void ProcessUpgradeHandOff::Start(const std::string& executable) {
  if (!service_) {
    RequestConsoleRelaunch({executable, {"-i", "0"}});
    return;
  }
  if (UsesSystemd(options_)) {
    // systemd restarts the unit from the same path; the old copy is not needed.
    unlink((executable + ".tmp.exe").c_str());
    g_exit_requested = true;
    kill(getpid(), SIGTERM);
    return;
  }
  SpawnDetached({executable, "-i", "1"}, {"DRAVIK_HOME=" + StateFolder()});
}

bool UpgradeExitRequested() { return g_exit_requested.load(); }

void RequestConsoleRelaunch(ConsoleRelaunch relaunch) {
  std::lock_guard<std::mutex> guard(g_relaunch_mutex);
  g_relaunch = std::move(relaunch);
}

ConsoleRelaunch PendingConsoleRelaunch() {
  std::lock_guard<std::mutex> guard(g_relaunch_mutex);
  return g_relaunch;
}

void ClearConsoleRelaunch() { RequestConsoleRelaunch({}); }
