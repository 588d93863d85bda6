// Whether a server on this machine has ended a client's connections, told
// from the kernel's table of loopback TCP sockets without reading what waits
// in them.
#pragma once

#include <vector>

// How many of fds (connections to a server on this machine) the server has
// ended: its end has left the established states, even while the answers
// before its end wait unread.
int EndedByServer(const std::vector<int>& fds);
