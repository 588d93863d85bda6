// The login (701) a client sends: its options and body, shared by the
// end-to-end tests and the loopback benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/clients/packet_client.h"

inline constexpr char kAdminDigest[] = "E10ADC3949BA59AB";
inline constexpr char kAnonDigest[] = "0123456789ABCDEF";
inline constexpr int64_t kMachine = 0x1122334455667788;

struct LoginOptions {
  uint8_t kind = '6';
  std::string name;
  std::string password_digest;  // what the proof is made of
  bool keyed = true;            // the proof includes the session key
  int64_t machine = kMachine;
  uint16_t version = 10;
  size_t size = 80;
  int64_t sent_id = 0;  // the id the client last logged in as (0: none)
};

// A 701 body for client c.
std::vector<uint8_t> LoginBody(const PacketClient& c, const LoginOptions& o);
