/*
 * Walks the system's interface list once and copies out the IPv4 and IPv6 addresses, skipping
 * other families.
 */
#include "platform/net/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

LocalAddresses ListLocalAddresses() {
  LocalAddresses out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // An interface can be listed without an address.
    if (ifa->ifa_addr == nullptr) continue;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      sockaddr_in a{};
      memcpy(&a, ifa->ifa_addr, sizeof a);
      out.ipv4.push_back(ntohl(a.sin_addr.s_addr));
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 a{};
      memcpy(&a, ifa->ifa_addr, sizeof a);
      std::array<uint8_t, 16> ip;
      // Only the 16 address bytes are kept, so a link-local address loses its scope id.
      memcpy(ip.data(), &a.sin6_addr, 16);
      out.ipv6.push_back(ip);
    }
  }
  freeifaddrs(list);
  return out;
}
