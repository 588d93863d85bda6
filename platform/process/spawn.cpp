/*
 * Starts programs in two ways and identifies running processes. SpawnDetached forks twice so that
 * the service is no child of the caller, and learns of a failed start through a close-on-exec
 * pipe. RunProgram keeps a direct child, drains its output and collects its exit status. Argument
 * arrays are built before a child exists, since allocating between fork and exec could deadlock
 * when other threads run.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// The pointers borrow the strings' buffers, so texts must outlive the result unchanged; the
// closing null marks the end for exec.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const std::string& extra : extra_env) {
      size_t eq = extra.find('=');
      // The name is compared together with its '=', so an extra PATH=/x drops PATH=/bin but leaves
      // PATHEXT=1 alone. An extra without '=' replaces nothing.
      if (eq != std::string::npos && text.size() > eq && text.substr(0, eq + 1) == extra.substr(0, eq + 1)) {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(text);
  }
  for (const std::string& extra : extra_env) env.push_back(extra);
  return env;
}

bool ReadFull(int fd, void* data, size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Only async-signal-safe calls from here to the exec: the caller may have threads.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, int report_fd) {
  sigset_t none;
  sigemptyset(&none);
  // The signal mask survives execve, and so does an ignored SIGPIPE, so both are reset for the new
  // program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // A null_fd of 0, 1 or 2 is itself one of the standard descriptors and must stay open.
    if (null_fd > 2) close(null_fd);
  }
  execve(argv[0], argv, envp);
  int err = errno;
  // Reached only when execve failed, as a successful one does not return.
  ssize_t ignored = write(report_fd, &err, sizeof(err));
  (void)ignored;
  _exit(127);
}

}  // namespace

pid_t SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = EnvironmentWith(extra_env);
  std::vector<char*> arg_ptrs = PointersOf(args);
  std::vector<char*> env_ptrs = PointersOf(env);

  // The middle process reports the service's pid, the service its exec error;
  // a clean exec closes the pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t middle = fork();
  if (middle < 0) {
    // close may change errno, so the value from fork is saved across the clean-up.
    int err = errno;
    close(report[0]);
    close(report[1]);
    errno = err;
    return -1;
  }
  if (middle == 0) {
    close(report[0]);
    setsid();
    // The second fork leaves the service without the session leader's role, so it cannot pick up a
    // controlling terminal by opening one.
    pid_t service = fork();
    if (service == 0) ExecChild(arg_ptrs.data(), env_ptrs.data(), report[1]);
    ssize_t ignored = write(report[1], &service, sizeof(service));
    (void)ignored;
    _exit(service < 0 ? 1 : 0);
  }
  // The caller's own write end has to go first, or the reads below would never see the end of the
  // pipe.
  close(report[1]);
  pid_t service = -1;
  int exec_error = 0;
  bool have_pid = ReadFull(report[0], &service, sizeof(service));
  bool exec_failed = have_pid && ReadFull(report[0], &exec_error, sizeof(exec_error));
  close(report[0]);
  int status = 0;
  // Reaps the middle process, which exits right after its write, so no zombie stays behind.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!have_pid || service < 0) {
    errno = EAGAIN;
    return -1;
  }
  if (exec_failed) {
    errno = exec_error;
    return -1;
  }
  return service;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output, size_t max_output) {
  if (argv.empty()) return -1;
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs = PointersOf(args);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 1 does not carry close-on-exec and so reaches the program; standard
  // error stays the caller's.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  int spawn_error = posix_spawnp(&child, arg_ptrs[0], &actions, &attr, arg_ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With this end still open here, the read loop would not see the end of the output.
  close(out_pipe[1]);
  if (spawn_error != 0) {
    close(out_pipe[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out_pipe[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read and dropped, so the program does not block on a full
    // pipe. With 65000 of 65536 bytes held, a read of 4096 adds 536.
    if (output != nullptr && output->size() < max_output) {
      output->append(buffer, std::min(static_cast<size_t>(n), max_output - output->size()));
    }
  }
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  // The command name in parentheses may hold spaces; fields follow the last ')'.
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X") return 0;
  std::string field;
  // The state is field 3, so skipping 18 more leaves the stream at field 22.
  for (int index = 4; index <= 21; ++index) fields >> field;  // fields 4..21
  uint64_t start = 0;
  fields >> start;
  // A line that is too short or not numeric puts the stream in a failed state and gives 0.
  return fields ? start : 0;
}
