// The pid-file back-end: "<name>.service" holds the definition (one
// "Key=value" a line), "<name>.pid" the started process as "<pid> <start time>",
// so that a reused pid is never taken for the service.
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "platform/files/file_lock.h"
#include "platform/files/state_folder.h"
#include "platform/service/service_control.h"
#include "platform/service/service_control_files.h"
#include "platform/process/spawn.h"

namespace {

// The pid a "<pid> <start time>" text names while that very process runs, else 0.
pid_t LivePidOf(const std::string& text) {
  long long pid = 0;
  unsigned long long start = 0;
  if (sscanf(text.c_str(), "%lld %llu", &pid, &start) == 2 && pid > 0 && pid < (1ll << 31) && start != 0 &&
      ProcessStartTime(static_cast<pid_t>(pid)) == start) {
    return static_cast<pid_t>(pid);
  }
  return 0;
}

std::string PidPathIn(const std::string& folder, const std::string& name) { return folder + "/" + name + ".pid"; }

class PidFileServiceManager : public ServiceControlManager {
 public:
  explicit PidFileServiceManager(std::string folder) : folder_(std::move(folder)) {}

  bool Create(const ServiceDefinition& definition) override {
    if (!IsValidServiceName(definition.name) || Exists(definition.name)) return false;
    if (definition.executable.empty() || definition.executable[0] != '/') return false;
    std::string text;
    auto line = [&text](const char* key, const std::string& value) {
      if (!IsOneLineText(value)) return false;
      text += key;
      text += '=';
      text += value;
      text += '\n';
      return true;
    };
    bool ok = line("Name", definition.name) && line("DisplayName", definition.display_name) &&
              line("Description", definition.description) && line("Exec", definition.executable) &&
              line("AutoStart", definition.auto_start ? "1" : "0");
    for (const std::string& arg : definition.arguments) ok = ok && line("Arg", arg);
    for (const std::string& env : definition.environment) {
      ok = ok && env.find('=') != std::string::npos && line("Env", env);
    }
    return ok && WriteFileAtomic(DefinitionPath(definition.name), text, 0600);
  }

  bool Exists(const std::string& name) override {
    return IsValidServiceName(name) && access(DefinitionPath(name).c_str(), F_OK) == 0;
  }

  bool Query(const std::string& name, ServiceState* state) override {
    if (!Exists(name)) return false;
    *state = RunningPid(name) > 0 ? ServiceState::kRunning : ServiceState::kStopped;
    return true;
  }

  bool Start(const std::string& name) override {
    ServiceDefinition definition;
    if (!Load(name, &definition)) return false;
    // One check-then-act of the pid file at a time, so that two starters (two
    // consoles, say) never start the service twice.
    FileLock lock(folder_ + "/" + name + ".lock");
    if (RunningPid(name) > 0) return false;  // already running, as the manager says
    std::vector<std::string> argv{definition.executable};
    argv.insert(argv.end(), definition.arguments.begin(), definition.arguments.end());
    pid_t pid = SpawnDetached(argv, definition.environment);
    if (pid <= 0) return false;
    // A process that already ended leaves start time 0: the query then says stopped.
    char text[64];
    snprintf(text, sizeof(text), "%d %" PRIu64 "\n", static_cast<int>(pid), ProcessStartTime(pid));
    return WriteFileAtomic(PidPath(name), text, 0600);
  }

  bool Stop(const std::string& name) override {
    if (!Exists(name)) return false;
    pid_t pid = RunningPid(name);
    return pid > 0 && kill(pid, SIGTERM) == 0;
  }

  bool Delete(const std::string& name) override {
    if (!Exists(name)) return false;
    // A running service goes on; its pid file stays for the stop.
    RunningPid(name);
    return unlink(DefinitionPath(name).c_str()) == 0;
  }

 private:
  std::string DefinitionPath(const std::string& name) const { return folder_ + "/" + name + ".service"; }
  std::string PidPath(const std::string& name) const { return PidPathIn(folder_, name); }

  // The pid of the running service, else 0 (a stale pid file is removed).
  pid_t RunningPid(const std::string& name) {
    std::string text;
    if (!ReadWholeFile(PidPath(name), &text)) return 0;
    const pid_t pid = LivePidOf(text);
    if (pid == 0) unlink(PidPath(name).c_str());
    return pid;
  }

  bool Load(const std::string& name, ServiceDefinition* definition) {
    std::string text;
    if (!IsValidServiceName(name) || !ReadWholeFile(DefinitionPath(name), &text)) return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      if (key == "Name") definition->name = value;
      else if (key == "DisplayName") definition->display_name = value;
      else if (key == "Description") definition->description = value;
      else if (key == "Exec") definition->executable = value;
      else if (key == "AutoStart") definition->auto_start = value == "1";
      else if (key == "Arg") definition->arguments.push_back(value);
      else if (key == "Env") definition->environment.push_back(value);
    }
    return !definition->executable.empty() && definition->executable[0] == '/';
  }

  std::string folder_;
};

}  // namespace

std::unique_ptr<ServiceControlManager> MakePidFileServiceManager(const std::string& folder) {
  return std::make_unique<PidFileServiceManager>(folder);
}

pid_t PidFileServicePid(const ServiceControlOptions& options, const std::string& name) {
  const std::string folder = options.pid_folder.empty() ? StatePath("service") : options.pid_folder;
  std::string text;
  if (!IsValidServiceName(name) || !ReadWholeFile(PidPathIn(folder, name), &text)) return 0;
  return LivePidOf(text);
}
