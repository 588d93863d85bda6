#include "console/service/upgrade_start.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "console/service/nt_service.h"
#include "platform/files/state_folder.h"
#include "platform/process/spawn.h"

namespace {

std::atomic<bool> g_exit_requested{false};
std::mutex g_relaunch_mutex;  // guards g_relaunch
ConsoleRelaunch g_relaunch;

// systemd gives every process it starts for a unit INVOCATION_ID, and a
// Type=notify unit NOTIFY_SOCKET; a start by hand has neither, even on a
// machine that runs systemd.
bool StartedBySystemd() {
  for (const char* name : {"INVOCATION_ID", "NOTIFY_SOCKET"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

std::string SelfExecutablePath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

ProcessUpgradeHandOff::ProcessUpgradeHandOff(bool service, ServiceControlOptions options,
                                             std::vector<std::string> arguments)
    : service_(service),
      options_(std::move(options)),
      arguments_(std::move(arguments)),
      executable_(SelfExecutablePath()) {}

void ProcessUpgradeHandOff::Start(const std::string& executable) {
  if (!service_) {
    RequestConsoleRelaunch({executable, {"-i", "0"}});
    return;
  }
  // Checked first: a service the pid-file back-end started may have inherited
  // systemd's variables from whoever installed it.
  if (PidFileServicePid(options_, kServiceName) == getpid()) {
    SpawnDetached({executable, "-i", "1"}, {"DRAVIK_HOME=" + StateFolder()});
    return;
  }
  // The new program starts from the same path in place of this one; the old
  // copy is not needed (this process keeps its image until it leaves).
  unlink((executable + ".tmp.exe").c_str());
  if (StartedBySystemd()) {
    g_exit_requested = true;  // Restart= starts the new program
  } else {
    // Nobody else would start the new program: main runs it in this process
    // once the server has stopped cleanly and the state folder is free.
    RequestConsoleRelaunch({executable, arguments_});
  }
  kill(getpid(), SIGTERM);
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
