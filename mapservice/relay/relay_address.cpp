/*
 * Decides whether the relay may connect to a host. ResolveRelayHost looks the name up once and
 * puts the address through RelayRefusesIpv4 or RelayRefusesIpv6, which join a fixed table of
 * networks with the machine's own addresses. IPv4 travels as a host-order integer and IPv6 as 16
 * bytes in network order.
 */
#include "mapservice/relay/relay_address.h"

#include <algorithm>
#include <cstring>

#include "mapservice/http/http_resolve.h"

namespace {

bool InNet(uint32_t ip, uint32_t net, int bits) {
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (ip & mask) == (net & mask);
}

}  // namespace

bool IsPrivateIpv4(uint32_t ip) {
  static constexpr struct {
    uint32_t net;
    int bits;
  } kNets[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 24}, {0xC0A80000, 16}, {0xC6120000, 15}, {0xE0000000, 4},
      {0xF0000000, 4},  {0xC0000200, 24}, {0xC6336400, 24}, {0xCB007100, 24},
  };
  for (const auto& n : kNets) {
    if (InNet(ip, n.net, n.bits)) return true;
  }
  return false;
}

bool IsPrivateIpv6(const uint8_t ip[16]) {
  static constexpr uint8_t kZero[16] = {};
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (memcmp(ip, kMapped, 12) == 0 || memcmp(ip, kZero, 12) == 0) {
    // IPv4-mapped and IPv4-compatible forms (:: and ::1 among them).
    const uint32_t v4 = uint32_t(ip[12]) << 24 | uint32_t(ip[13]) << 16 | uint32_t(ip[14]) << 8 | ip[15];
    return IsPrivateIpv4(v4) || memcmp(ip, kZero, 12) == 0;
  }
  if ((ip[0] & 0xfe) == 0xfc) return true;                    // unique local fc00::/7
  if (ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80) return true;   // link-local fe80::/10
  if (ip[0] == 0xff) return true;                             // multicast
  if (ip[0] == 0x20 && ip[1] == 0x02) return true;            // 6to4 may wrap any IPv4 address
  if (ip[0] == 0x00 && ip[1] == 0x64 && ip[2] == 0xff && ip[3] == 0x9b) return true;  // NAT64
  return false;
}

bool RelayRefusesIpv4(uint32_t ip, const LocalAddresses& own) {
  return IsPrivateIpv4(ip) || std::find(own.ipv4.begin(), own.ipv4.end(), ip) != own.ipv4.end();
}

bool RelayRefusesIpv6(const uint8_t ip[16], const LocalAddresses& own) {
  if (IsPrivateIpv6(ip)) return true;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Unwrapped so that a mapped address is also compared with own.ipv4, where the machine's IPv4
  // addresses are listed.
  if (memcmp(ip, kMapped, 12) == 0) {
    return RelayRefusesIpv4(uint32_t(ip[12]) << 24 | uint32_t(ip[13]) << 16 | uint32_t(ip[14]) << 8 | ip[15], own);
  }
  return std::any_of(own.ipv6.begin(), own.ipv6.end(),
                     [&](const std::array<uint8_t, 16>& a) { return memcmp(a.data(), ip, 16) == 0; });
}

int ResolveRelayHost(const std::string& host, bool allow_private, uint32_t* ipv4, uint8_t ipv6[16],
                     std::string* why) {
  *ipv4 = 0;
  // Both outputs are cleared first, so a failed call leaves no address behind.
  memset(ipv6, 0, 16);
  uint32_t v4 = 0;
  uint8_t v6[16] = {};
  if (!ResolveHost(host.c_str(), &v4, v6)) {
    *why = "host not found";
    return -2;
  }
  // The interfaces are read at every check: the machine's addresses change.
  const LocalAddresses own = allow_private ? LocalAddresses{} : ListLocalAddresses();
  // A nonzero v4 wins, and the IPv6 address is then neither checked nor returned. If both are
  // zero, the IPv6 check refuses the unspecified address unless private ones are allowed.
  if (v4 != 0 ? !allow_private && RelayRefusesIpv4(v4, own) : !allow_private && RelayRefusesIpv6(v6, own)) {
    *why = "private address refused";
    return kRelayAddressRefused;
  }
  if (v4 != 0) {
    *ipv4 = v4;
  } else {
    memcpy(ipv6, v6, 16);
  }
  return 0;
}
