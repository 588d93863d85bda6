#include "tests/support/clients/server_end.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

namespace {

// The local and the peer's port of a connected socket; false when unknown.
bool PortsOf(int fd, uint16_t* local, uint16_t* peer) {
  sockaddr_in mine{}, theirs{};
  socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) {
    return false;
  }
  *local = ntohs(mine.sin_port);
  *peer = ntohs(theirs.sin_port);
  return true;
}

}  // namespace

int EndedByServer(const std::vector<int>& fds) {
  // The server's end of each connection, as the kernel's table of loopback
  // TCP sockets shows it: a server that closed it has left the established
  // states even while the answers before its end wait unread, so nothing
  // needs to be read to tell.
  constexpr unsigned kEstablished = 0x01, kCloseWait = 0x08;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::vector<std::pair<uint32_t, unsigned>> server_ends;  // (server port << 16 | client port, state)
  while (std::getline(table, line)) {
    unsigned local_port = 0, remote_port = 0, state = 0;
    if (sscanf(line.c_str(), "%*d: %*8X:%4X %*8X:%4X %2X", &local_port, &remote_port, &state) == 3) {
      server_ends.emplace_back(local_port << 16 | remote_port, state);
    }
  }
  int ended = 0;
  for (const int fd : fds) {
    uint16_t client_port = 0, server_port = 0;
    const bool known = fd >= 0 && PortsOf(fd, &client_port, &server_port);
    const uint32_t key = static_cast<uint32_t>(server_port) << 16 | client_port;
    const bool held = known && std::any_of(server_ends.begin(), server_ends.end(), [&](const auto& end) {
                        return end.first == key && (end.second == kEstablished || end.second == kCloseWait);
                      });
    ended += held ? 0 : 1;
  }
  return ended;
}
