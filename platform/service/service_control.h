// The service control manager's stand-in: installs, queries, starts, stops
// and removes a service. Two back-ends: systemd (a unit file and systemctl)
// where /run/systemd/system exists, else pid files in a private folder, with
// the service started detached by ourselves.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

enum class ServiceState { kStopped, kRunning, kPending };

struct ServiceDefinition {
  std::string name;          // the unit / service name, "DravikService"
  std::string display_name;
  std::string description;
  std::string executable;    // absolute path
  std::vector<std::string> arguments;    // after the executable
  std::vector<std::string> environment;  // "NAME=value"
  bool auto_start = true;    // started at boot
};

class ServiceControlManager {
 public:
  virtual ~ServiceControlManager() = default;
  // False when a service of that name is already there or it cannot be created.
  virtual bool Create(const ServiceDefinition& definition) = 0;
  // True when the service is installed (it "can be opened").
  virtual bool Exists(const std::string& name) = 0;
  // False when the state cannot be queried.
  virtual bool Query(const std::string& name, ServiceState* state) = 0;
  // Asks for a start / sends the stop control; false when that fails.
  // Neither waits for the new state.
  virtual bool Start(const std::string& name) = 0;
  virtual bool Stop(const std::string& name) = 0;
  // Removes the installed service; false when that fails.
  virtual bool Delete(const std::string& name) = 0;
};

struct ServiceControlOptions {
  enum class Backend { kAuto, kSystemd, kPidFile };
  Backend backend = Backend::kAuto;
  // kAuto picks systemd when this folder exists.
  std::string systemd_probe = "/run/systemd/system";
  std::string unit_folder = "/etc/systemd/system";
  std::string systemctl = "systemctl";
  // The pid-file back-end's folder; empty means "service" in the state folder.
  std::string pid_folder;
};

// The manager of the chosen back-end; null when it cannot be opened (the
// pid-file folder cannot be made private).
std::unique_ptr<ServiceControlManager> OpenServiceControlManager(const ServiceControlOptions& options);

std::unique_ptr<ServiceControlManager> MakePidFileServiceManager(const std::string& folder);
// The running process that the pid-file back-end started as service name,
// else 0. Only reads: a stale pid file is left for the manager to clear.
pid_t PidFileServicePid(const ServiceControlOptions& options, const std::string& name);
std::unique_ptr<ServiceControlManager> MakeSystemdServiceManager(const std::string& unit_folder,
                                                                 const std::string& systemctl);
