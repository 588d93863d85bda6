/*
 * Adjusts the descriptors, limits and signal handling that the whole process shares.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

void KeepStdDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) return;
    // open returns the lowest free number, which is normally fd itself because the loop goes
    // upwards; dup2 covers the other case.
    if (opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void RaiseOpenFilesLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

void IgnoreSigpipe() { signal(SIGPIPE, SIG_IGN); }

void PrepareProcess() {
  KeepStdDescriptorsOpen();
  RaiseOpenFilesLimit();
  IgnoreSigpipe();
}
