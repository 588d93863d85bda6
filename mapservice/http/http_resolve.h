// Name look-up for outgoing TCP connections (the links and the HTTP client).
#pragma once

#include <cstdint>

// Looks host up for TCP stream sockets. ipv4 gets the first IPv4 address
// (host byte order, 0 when none); ipv6 gets the last IPv6 address (zeroes
// when none). True when either was found; false for an empty name.
bool ResolveHost(const char* host, uint32_t* ipv4, uint8_t ipv6[16]);
