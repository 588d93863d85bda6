// How this process hands a self-upgrade over to the new program, once the
// server has put it in place:
//   the service that systemd   exits with a failure code, so that Restart=
//   started                    starts the new program from the same path;
//   the service that the       starts the new program detached with "-i 1",
//   pid-file back-end started  which reinstalls the service (stopping this
//                              process) and starts it again;
//   the service started by     stops cleanly, and main re-executes the new
//   hand (a shell, scripts/run) program with the same arguments;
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
  // service: this process is the service (else the console); arguments: the
  // ones it was started with, which a service started by hand starts the new
  // program with.
  ProcessUpgradeHandOff(bool service, ServiceControlOptions options, std::vector<std::string> arguments = {});

  std::string ExecutablePath() override { return executable_; }
  void Start(const std::string& executable) override;

 private:
  bool service_;
  ServiceControlOptions options_;
  std::vector<std::string> arguments_;
  std::string executable_;  // this program's path, taken at start (a swap renames over it)
};

// The service was asked to leave for its upgraded program, which systemd starts.
bool UpgradeExitRequested();
// The console or the service ends and main starts another program in this
// process: the upgraded program with "-i 0" or with the service's arguments,
// or the newly installed copy with "-t".
struct ConsoleRelaunch {
  std::string program;  // empty: none asked for
  std::vector<std::string> arguments;
};
void RequestConsoleRelaunch(ConsoleRelaunch relaunch);
ConsoleRelaunch PendingConsoleRelaunch();
void ClearConsoleRelaunch();
// The path of the running program, read from /proc/self/exe; empty on failure.
std::string SelfExecutablePath();
