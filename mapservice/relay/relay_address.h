// Where the relay may connect. It is never an open proxy into the server's
// own networks: the host is resolved once, the address is checked, and the
// connection goes to that checked address.
#pragma once

#include <cstdint>
#include <string>

// True for addresses of the server's own or local networks: unspecified,
// loopback, private (10/8, 172.16/12, 192.168/16, 100.64/10), link-local,
// multicast, broadcast and reserved IPv4; unspecified, loopback, unique
// local, link-local, multicast and IPv4-mapped forms of those in IPv6.
bool IsPrivateIpv4(uint32_t ip);  // host byte order
bool IsPrivateIpv6(const uint8_t ip[16]);

// Resolves host and checks the address (private ones only when
// allow_private, "MapRelayAllowPrivate"). On success ipv4 or ipv6 holds the
// address to connect to (the other is zero) and the text is empty; else the
// text says why.
std::string ResolveRelayHost(const std::string& host, bool allow_private, uint32_t* ipv4, uint8_t ipv6[16]);
