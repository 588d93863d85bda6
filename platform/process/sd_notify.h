// Readiness and stop reports to the service manager (systemd's notify
// protocol): one datagram of "KEY=VALUE" lines to the unix socket named by
// $NOTIFY_SOCKET. A name starting with '@' is an abstract socket.
#pragma once

#include <string>
#include <string_view>

// Sends state to the socket named in $NOTIFY_SOCKET. 1 when sent, 0 when no
// socket is set (nobody to tell), -1 when the name is unusable or the send failed.
int SdNotify(std::string_view state);
// The same to an explicit socket name (tests).
int SdNotifyTo(const std::string& socket_name, std::string_view state);
