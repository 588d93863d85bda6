/*
 * Drives a terminal program through the tmux command line: each call runs a separate tmux process
 * that reaches the same server by its socket path. Start comes before Screen and Keys, which
 * address the session by name.
 */
#include "tests/support/processes/tmux_session.h"

#include "platform/process/spawn.h"

TmuxSession::~TmuxSession() {
  if (started_) Run({"kill-server"});
}

bool TmuxSession::Available() {
  std::string version;
  return RunProgram({"tmux", "-V"}, &version) == 0;
}

bool TmuxSession::Start(int cols, int rows, const std::string& command) {
  // Set before the run, so the destructor sends kill-server even when new-session reports failure.
  started_ = true;
  return Run({"new-session", "-d", "-s", name_, "-x", std::to_string(cols), "-y", std::to_string(rows),
              command}) == 0;
}

int TmuxSession::Run(std::vector<std::string> args, std::string* out) {
  // The private socket and the empty configuration keep the user's own tmux server and settings
  // out.
  args.insert(args.begin(), {"tmux", "-u", "-S", socket_, "-f", "/dev/null"});
  return RunProgram(args, out);
}

std::string TmuxSession::Screen() {
  std::string out;
  Run({"capture-pane", "-p", "-t", name_}, &out);
  return out;
}

bool TmuxSession::Keys(std::vector<std::string> keys) {
  keys.insert(keys.begin(), {"send-keys", "-t", name_});
  return Run(keys) == 0;
}
