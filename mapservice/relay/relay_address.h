// Where the relay may connect. It is never an open proxy into the server's
// own networks: the host is resolved once, the address is checked, and the
// connection goes to that checked address.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/local_addresses.h"

// True for addresses of the server's own or local networks: unspecified,
// loopback, private (10/8, 172.16/12, 192.168/16, 100.64/10), link-local,
// documentation (192.0.2/24, 198.51.100/24, 203.0.113/24), multicast,
// broadcast and reserved IPv4; unspecified, loopback, unique local,
// link-local, multicast and IPv4-mapped forms of those in IPv6.
bool IsPrivateIpv4(uint32_t ip);  // host byte order
bool IsPrivateIpv6(const uint8_t ip[16]);

// True for what the relay refuses unless private addresses are allowed: the
// addresses above and every address of the machine's own interfaces (own),
// in IPv6 also in their IPv4-mapped form.
bool RelayRefusesIpv4(uint32_t ip, const LocalAddresses& own);
bool RelayRefusesIpv6(const uint8_t ip[16], const LocalAddresses& own);

// The result a client gets for an address the relay refuses: the same as for
// a connect that failed, so that the relay tells nobody which addresses and
// ports are there.
inline constexpr int kRelayAddressRefused = -3;

// Resolves host and checks the address (refused ones only when
// allow_private, "MapRelayAllowPrivate"). 0 with ipv4 or ipv6 holding the
// address to connect to (the other is zero); else -2 (no address) or
// kRelayAddressRefused, and *why says which.
int ResolveRelayHost(const std::string& host, bool allow_private, uint32_t* ipv4, uint8_t ipv6[16],
                     std::string* why);
