/*
 * Resolves a name through getaddrinfo, which may block the calling thread, and reduces the list to
 * at most one address per family. Both outputs are zeroed first, so they hold no stale address on
 * failure.
 */
#include "mapservice/http/http_resolve.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool ResolveHost(const char* host, uint32_t* ipv4, uint8_t ipv6[16]) {
  *ipv4 = 0;
  memset(ipv6, 0, 16);
  if (host == nullptr || host[0] == '\0') return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool have_v6 = false;
  // Both outputs can be set: from IPv6 A, IPv4 B, IPv6 C the caller gets A and B, and C is not
  // reached.
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in a{};
      memcpy(&a, ai->ai_addr, sizeof(a));
      *ipv4 = ntohl(a.sin_addr.s_addr);
      break;  // the first IPv4 address wins at once
    }
    if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 a{};
      memcpy(&a, ai->ai_addr, sizeof(a));
      memcpy(ipv6, &a.sin6_addr, 16);
      have_v6 = true;
    }
  }
  freeaddrinfo(list);
  return *ipv4 != 0 || have_v6;
}
