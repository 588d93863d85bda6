// DravikService: the map server's executable.
//   DravikService --service   run the server in the foreground (what a
//                             systemd unit's ExecStart runs) until SIGTERM
//                             or SIGINT, then stop cleanly
#include <csignal>
#include <cstdio>
#include <cstring>

#include "foundation/debug_log.h"
#include "platform/process.h"
#include "platform/state_folder.h"
#include "server/ds_commu.h"

namespace {

int RunService() {
  // Stop requests are taken by sigwait below; every thread started from here
  // inherits the blocked mask, so none of them is interrupted by them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  EnsurePrivateFolder(StateFolder());
  DsEngineConfig config;  // the settings store fills this in a later step
  g_dsCommu.Configure(config);
  g_dsCommu.InitClientTable();
  if (!g_dsCommu.StartService()) {
    fprintf(stderr, "DravikService: cannot listen on port %d\n", config.listen_port);
    PrintLog(1, "Service start failed, use port:%d", config.listen_port);
    return 1;
  }
  printf("DravikService: listening on port %d\n", g_dsCommu.ListenPort());
  fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  printf("DravikService: stopping (signal %d)\n", signal_number);
  g_dsCommu.StopService(1000);
  PrintLog(1, "Service stop");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  bool service = argc > 1 && strcmp(argv[1], "--service") == 0;
  if (!service) {
    fprintf(stderr, "usage: %s --service\n", argv[0]);
    return 2;
  }
  return RunService();
}
