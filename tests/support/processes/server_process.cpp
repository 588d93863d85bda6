/*
 * Runs the server as a child process and watches it from outside, through its exit status, its
 * files and its port. ServerProcess spawns, signals and reaps one child, and a positive pid_ means
 * there is a child not yet reaped. ServerHome adds a folder and a port on top: Prepare must come
 * before Start, which reads the home and port it set. The remaining helpers act as a client to
 * find out whether a server answers.
 */
#include "tests/support/processes/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string_view>

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "foundation/codec/id_text.h"
#include "tests/support/clients/login_body.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/wait_for.h"

extern char** environ;

std::string ServerExecutablePath() {
  // The path is taken from the running test, not the working directory: /b/tests/x leads to
  // /b/app/DravikService.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "app" / "DravikService").string();
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ServerProcess::Start(const ServerProcessOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view text(*e);
    // A start by hand: nothing of a service manager's start comes along.
    if (text.starts_with("DRAVIK_HOME=") || text.starts_with("NOTIFY_SOCKET=") ||
        text.starts_with("INVOCATION_ID=")) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("DRAVIK_HOME=" + options.home);
  if (!options.notify_socket.empty()) env.push_back("NOTIFY_SOCKET=" + options.notify_socket);
  env.insert(env.end(), options.env.begin(), options.env.end());
  // Pointers are taken only once env is complete, since a growing vector moves its strings and
  // would leave them dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string path = options.program.empty() ? ServerExecutablePath() : options.program;
  std::vector<std::string> args = options.args;
  std::vector<char*> argv = {path.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.output_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr shares the open file of stdout, so both write at one offset and do not overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn the content of pid_ is unspecified; -1 keeps Signal, WaitExit and the
  // destructor from acting on it.
  if (rc != 0) pid_ = -1;
  return pid_ > 0;
}

bool ServerProcess::Signal(int signal_number) const { return pid_ > 0 && kill(pid_, signal_number) == 0; }

// Polls every 10 ms without blocking, and looks at least once even with a time-out of 0. After a
// time-out pid_ stays set, so the caller can wait again or leave the kill to the destructor.
int ServerProcess::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped and its number may be reused, so it must not be signalled again.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (MonotonicMs() >= deadline) return -1;
    SleepMs(10);
  }
}

bool ServesKeepAlive(uint16_t port) {
  PacketClient client;
  return client.Connect(port) && client.ReadGreeting(nullptr, 2000) && client.KeepAlive(2000) > 0;
}

void ServerHome::Prepare(const std::string& dir, const std::string& settings) {
  home = dir;
  port = FreeTcpPort();
  std::filesystem::create_directories(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) + "\r\n" + settings);
}

bool ServerHome::Start() {
  ServerProcessOptions options;
  options.home = home;
  options.output_path = home + "/out.txt";
  // A spawned process is not yet listening, so each try opens a fresh connection until one is
  // served or 20 seconds pass.
  return process.Start(options) && WaitFor([&] { return ServesKeepAlive(port); }, 20000);
}

bool ServerHome::Stop() {
  // The result can be ignored: without a child, WaitExit returns -1 and Stop reports false.
  process.Signal(SIGTERM);
  return process.WaitExit(20000) == 0;
}

std::string ServerHome::Log() const { return ReadFileText(home + "/DravikService.log"); }

bool EnterAsMapClient(PacketClient& client, uint16_t port) {
  ReceivedPacket p;
  return client.Connect(port) && client.ReadGreeting() && client.Send(701, 0, LoginBody(client, LoginOptions{})) &&
         client.ReadUntil(714, &p);
}

std::string PwdDigestText(const char* password) {
  char digest[kPwdDigestSize];
  MakePwdDigest(password, digest);
  return digest;
}
