// The systemd back-end: a unit file of Type=notify (the service reports
// READY=1 itself) in the unit folder, driven through systemctl.
#include <unistd.h>

#include "platform/service/service_control.h"
#include "platform/service/service_control_files.h"
#include "platform/process/spawn.h"

namespace {

// One double-quoted word of a unit setting, with systemd's escapes for
// backslash and quote and "%%" for a literal "%" (both settings expand
// specifiers). Only command lines expand $VAR, so only they double "$";
// in Environment= a "$" is plain text.
enum class UnitSetting { kCommandLine, kEnvironment };

std::string QuoteUnitWord(const std::string& word, UnitSetting setting) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && setting == UnitSetting::kCommandLine) out += '$';
    out += c;
  }
  out += '"';
  return out;
}

class SystemdServiceManager : public ServiceControlManager {
 public:
  SystemdServiceManager(std::string unit_folder, std::string systemctl)
      : unit_folder_(std::move(unit_folder)), systemctl_(std::move(systemctl)) {}

  bool Create(const ServiceDefinition& definition) override {
    if (!IsValidServiceName(definition.name) || Exists(definition.name)) return false;
    if (definition.executable.empty() || definition.executable[0] != '/') return false;
    std::vector<std::string> words{definition.executable};
    words.insert(words.end(), definition.arguments.begin(), definition.arguments.end());
    std::string exec;
    for (const std::string& word : words) {
      if (!IsOneLineText(word)) return false;
      exec += (exec.empty() ? "" : " ") + QuoteUnitWord(word, UnitSetting::kCommandLine);
    }
    std::string description = definition.description.empty() ? definition.display_name : definition.description;
    if (!IsOneLineText(description)) return false;
    std::string text = "[Unit]\nDescription=" + description +
                       "\nAfter=network-online.target mariadb.service\nWants=network-online.target\n\n"
                       "[Service]\nType=notify\nNotifyAccess=main\nExecStart=" + exec + "\n"
                       // "systemctl reload": the service rereads its live settings on SIGHUP.
                       "ExecReload=/bin/kill -HUP $MAINPID\n"
                       // 8191 client sessions, the database, stores and logs.
                       "LimitNOFILE=65536\n";
    for (const std::string& env : definition.environment) {
      if (!IsOneLineText(env) || env.find('=') == std::string::npos) return false;
      text += "Environment=" + QuoteUnitWord(env, UnitSetting::kEnvironment) + "\n";
    }
    // A local MariaDB starts first when there is one (ordering only, never
    // required); a crash is restarted, a clean stop is not.
    text += "Restart=on-failure\nRestartSec=2\n";
    text += "TimeoutStopSec=60\n\n[Install]\nWantedBy=multi-user.target\n";
    if (!WriteFileAtomic(UnitPath(definition.name), text, 0644)) return false;
    if (Systemctl({"daemon-reload"}) != 0) return false;
    return !definition.auto_start || Systemctl({"enable", Unit(definition.name)}) == 0;
  }

  bool Exists(const std::string& name) override {
    return IsValidServiceName(name) && access(UnitPath(name).c_str(), F_OK) == 0;
  }

  bool Query(const std::string& name, ServiceState* state) override {
    if (!Exists(name)) return false;
    std::string out;
    if (Systemctl({"show", "--property=ActiveState", "--value", Unit(name)}, &out) != 0) return false;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (out == "active" || out == "reloading") {
      *state = ServiceState::kRunning;
    } else if (out == "inactive" || out == "failed") {
      *state = ServiceState::kStopped;
    } else if (out == "activating" || out == "deactivating") {
      *state = ServiceState::kPending;
    } else {
      return false;
    }
    return true;
  }

  bool Start(const std::string& name) override {
    return Exists(name) && Systemctl({"start", "--no-block", Unit(name)}) == 0;
  }

  bool Stop(const std::string& name) override {
    return Exists(name) && Systemctl({"stop", "--no-block", Unit(name)}) == 0;
  }

  bool Delete(const std::string& name) override {
    if (!Exists(name)) return false;
    Systemctl({"disable", Unit(name)});  // a unit never enabled is fine
    if (unlink(UnitPath(name).c_str()) != 0) return false;
    return Systemctl({"daemon-reload"}) == 0;
  }

 private:
  static std::string Unit(const std::string& name) { return name + ".service"; }
  std::string UnitPath(const std::string& name) const { return unit_folder_ + "/" + Unit(name); }
  int Systemctl(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), systemctl_);
    return RunProgram(args, output);
  }

  std::string unit_folder_;
  std::string systemctl_;
};

}  // namespace

std::unique_ptr<ServiceControlManager> MakeSystemdServiceManager(const std::string& unit_folder,
                                                                 const std::string& systemctl) {
  return std::make_unique<SystemdServiceManager>(unit_folder, systemctl);
}
