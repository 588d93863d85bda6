/*
 * Sends one datagram to a unix socket, building the address by hand because path and abstract
 * names differ in first byte and length.
 */
#include "platform/process/sd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

int SdNotify(std::string_view state) {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == 0) return 0;
  return SdNotifyTo(name, state);
}

int SdNotifyTo(const std::string& socket_name, std::string_view state) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An abstract name keeps its leading NUL and has no terminator of its own.
  if (socket_name.size() < 2 || socket_name.size() >= sizeof(addr.sun_path)) return -1;
  if (socket_name[0] != '/' && socket_name[0] != '@') return -1;
  // The size check leaves at least one zero byte of sun_path behind the name, which ends a path.
  memcpy(addr.sun_path, socket_name.data(), socket_name.size());
  // Each counted byte belongs to an abstract name, so the length must be exact: @abc gives the
  // offset plus 4, /run/n the offset plus 6 and one more below.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());
  if (socket_name[0] == '@') {
    addr.sun_path[0] = 0;
  } else {
    length += 1;  // the terminating NUL of a path
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ssize_t sent;
  do {
    sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                  length);
  } while (sent < 0 && errno == EINTR);
  close(fd);
  return sent == static_cast<ssize_t>(state.size()) ? 1 : -1;
}
