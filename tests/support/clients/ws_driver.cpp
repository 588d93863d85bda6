/*
 * Starts a Python child with its standard input and output on two pipes, then exchanges single
 * lines with it. The constructor leaves pid_ at or below zero on failure, which ok() reports and
 * Do answers with an empty string. Closing the input pipe is the signal to quit, so the destructor
 * does that before it waits.
 */
#include "tests/support/clients/ws_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/codec/md5.h"

extern char** environ;

std::string SourceDir() {
  const char* dir = getenv("DRAVIK_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

WsDriver::WsDriver() {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of spawned programs; the dup2 copies at 0 and 1 do
  // not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script = SourceDir() + "/tests/support/clients/ws_driver.py";
  std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()), nullptr};
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, or read in Do would never see end of file after the child
  // exits.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

WsDriver::~WsDriver() {
  if (to_child_ >= 0) close(to_child_);  // end of input: the driver quits
  if (from_child_ >= 0) close(from_child_);
  if (pid_ > 0) {
    int status = 0;
    // Waits up to 500 times 10 ms, about 5 s. Once the child is reaped here, the next waitpid
    // returns -1, not 0, so the kill is skipped.
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

std::string WsDriver::Do(const std::string& line) {
  if (pid_ <= 0) return "";
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(to_child_, text.data() + done, text.size() - done);
    if (n <= 0) return "";
    done += static_cast<size_t>(n);
  }
  // One read may bring part of a line or more than one, so the surplus stays in pending_ for the
  // next call.
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return answer;
    }
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return "";
    char buffer[4096];
    const ssize_t n = read(from_child_, buffer, sizeof(buffer));
    if (n <= 0) return "";
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string Md5Hex(const std::string& text) {
  uint8_t digest[16];
  Md5Digest(digest, text.data(), static_cast<int32_t>(text.size()));
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}
