// How this process hands a self-upgrade over to the new program, once the
// server has put it in place:
//   the service under systemd  exits with a failure code, so that Restart=
//                              starts the new program from the same path;
//   the service otherwise      starts the new program detached with "-i 1",
//                              which reinstalls the service (stopping this
//                              process) and starts it again;
//   the console                closes, and main re-executes the new program
//                              with "-i 0", which opens the console again and
//                              starts the server in it.
#pragma once

#include <string>
#include <vector>

#include "platform/service/service_control.h"
#include "server/admin/upgrade_handoff.h"

// The exit code of a service that leaves for its upgraded program.
inline constexpr int kUpgradeExitCode = 75;

class ProcessUpgradeHandOff : public UpgradeHandOff {
 public:
  // service: this process is the service (else the console).
  ProcessUpgradeHandOff(bool service, ServiceControlOptions options);

  std::string ExecutablePath() override { return executable_; }
  void Start(const std::string& executable) override;

 private:
  bool service_;
  ServiceControlOptions options_;
  std::string executable_;  // this program's path, taken at start (a swap renames over it)
};

// The service was asked to leave for its upgraded program.
bool UpgradeExitRequested();
// The console closes and main starts another program in its place: the
// upgraded program with "-i 0", or the newly installed copy with "-t".
struct ConsoleRelaunch {
  std::string program;  // empty: none asked for
  std::vector<std::string> arguments;
};
void RequestConsoleRelaunch(ConsoleRelaunch relaunch);
ConsoleRelaunch PendingConsoleRelaunch();
void ClearConsoleRelaunch();
// The path of the running program, read from /proc/self/exe; empty on failure.
std::string SelfExecutablePath();
