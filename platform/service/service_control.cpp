/*
 * Picks the back-end and builds its manager; an explicit choice skips the probe.
 */
#include "platform/service/service_control.h"

#include <sys/stat.h>

#include "platform/files/state_folder.h"

std::unique_ptr<ServiceControlManager> OpenServiceControlManager(const ServiceControlOptions& options) {
  ServiceControlOptions::Backend backend = options.backend;
  if (backend == ServiceControlOptions::Backend::kAuto) {
    struct stat st{};
    // A failed stat or a path that is no directory counts as no systemd, so kAuto then takes pid
    // files.
    bool systemd = stat(options.systemd_probe.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    backend = systemd ? ServiceControlOptions::Backend::kSystemd : ServiceControlOptions::Backend::kPidFile;
  }
  if (backend == ServiceControlOptions::Backend::kSystemd) {
    return MakeSystemdServiceManager(options.unit_folder, options.systemctl);
  }
  std::string folder = options.pid_folder.empty() ? StatePath("service") : options.pid_folder;
  // The files in this folder decide which program Start() runs and which pid Stop() signals, hence
  // the private folder.
  if (!EnsurePrivateFolder(folder)) return nullptr;
  return MakePidFileServiceManager(folder);
}
