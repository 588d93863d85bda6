// A program that installs the service after an upgrade has replaced its file
// while it runs: it moves its own file aside, puts another one at its path
// and deletes the moved one (the steps of the upgrade hand-off), then installs
// silently through the pid-file back-end.
//   console_replaced_program_install <installation folder> <service folder>
// Exit status 0 when installed, 1 when the install failed, 2 when the
// replacement could not be staged.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "console/service/nt_service.h"
#include "console/service/service_install.h"
#include "platform/service/service_control_files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return 2;
  const std::string moved = self + ".tmp.exe";
  if (rename(self.c_str(), moved.c_str()) != 0) return 2;
  if (!WriteFileAtomic(self, "#!/bin/sh\n# the upgraded program\n", 0755)) return 2;
  if (unlink(moved.c_str()) != 0) return 2;

  CNTService service;
  service.m_szInstallDir = argv[1];
  service.control_options().backend = ServiceControlOptions::Backend::kPidFile;
  service.control_options().pid_folder = argv[2];
  const int installed = InstallOrUpgradeService(service, nullptr, true);
  printf("installed %d\n", installed);
  return installed == 1 ? 0 : 1;
}
