// One tmux session on a private server socket, for tests that drive a
// terminal program by its keys and read its screen.
#pragma once

#include <string>
#include <vector>

class TmuxSession {
 public:
  TmuxSession(std::string socket_path, std::string name)
      : socket_(std::move(socket_path)), name_(std::move(name)) {}
  // Kills the tmux server when a session was started.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // False when tmux cannot run here.
  static bool Available();
  // Starts command in a detached session of cols x rows.
  bool Start(int cols, int rows, const std::string& command);
  // Runs a tmux command on this server: its exit code.
  int Run(std::vector<std::string> args, std::string* out = nullptr);
  std::string Screen();
  bool Keys(std::vector<std::string> keys);
  const std::string& name() const { return name_; }

 private:
  std::string socket_;
  std::string name_;
  bool started_ = false;
};
