// The server executable of this build run as a child process of a test, on a
// state folder of the test's own, with its output captured in a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// build/<config>/app/DravikService beside the tests' folder.
std::string ServerExecutablePath();

struct ServerProcessOptions {
  std::string program;                     // empty: ServerExecutablePath()
  std::string home;                        // DRAVIK_HOME
  std::string notify_socket;               // NOTIFY_SOCKET, when not empty
  std::vector<std::string> args = {"--service"};
  std::string output_path;                 // stdout and stderr go here when not empty
  std::vector<std::string> env;            // more "NAME=value" entries
};

class ServerProcess {
 public:
  ServerProcess() = default;
  // A child still running is killed and reaped.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Start(const ServerProcessOptions& options);
  pid_t pid() const { return pid_; }
  bool Signal(int signal_number) const;
  // The exit status, or -1 on time-out or when a signal ended it.
  int WaitExit(int timeout_ms);

 private:
  pid_t pid_ = -1;
};

// A greeting and a keep-alive answer on port.
bool ServesKeepAlive(uint16_t port);

// One server process of a test: its state folder with a settings file that
// sets a free listening port, started and stopped by signal.
struct ServerHome {
  std::string home;
  uint16_t port = 0;
  ServerProcess process;

  // Makes the folder (0700) and writes dmservice.txt: the port, then settings.
  void Prepare(const std::string& dir, const std::string& settings);
  // Starts the server and waits until it answers a keep-alive.
  bool Start();
  // SIGTERM; true when it exited with status 0.
  bool Stop();
  // The service log.
  std::string Log() const;
};

class PacketClient;
// Connects client to a server on port and logs it in as an anonymous map
// client; true once the login's 714 has been read.
bool EnterAsMapClient(PacketClient& client, uint16_t port);

// The administrator password digest of password, as settings hold it.
std::string PwdDigestText(const char* password);
