// The addresses of this machine's own network interfaces, as they are now.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct LocalAddresses {
  std::vector<uint32_t> ipv4;                 // host byte order
  std::vector<std::array<uint8_t, 16>> ipv6;
};

// Every address of every interface (up or not); empty when they cannot be read.
LocalAddresses ListLocalAddresses();
