// DravikService: the map server's executable.
//   DravikService --service   run the server in the foreground (what a
//                             systemd unit's ExecStart runs)
#include <cstdio>
#include <cstring>

#include "platform/process.h"

int main(int argc, char** argv) {
  PrepareProcess();
  bool service = argc > 1 && strcmp(argv[1], "--service") == 0;
  if (!service) {
    fprintf(stderr, "usage: %s --service\n", argv[0]);
    return 2;
  }
  printf("DravikService: the server engine is not built yet; nothing to run.\n");
  return 0;
}
