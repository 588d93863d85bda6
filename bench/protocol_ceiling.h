// The protocol-bound ceiling of the tile benchmarks: what any server of this
// protocol must add to a raw read or a direct fetch for each answer. The
// server digests (MD5) and enciphers the packet, the client deciphers it and
// checks the digest; a rate of raw reads plus this work on the same bytes is
// the most the engine could reach.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/codec/cipher.h"

// One per thread: it keeps its packet buffer between answers.
class ProtocolCrypto {
 public:
  ProtocolCrypto();
  // Both ends' work on an answer with this body; false when the digest the
  // client computes does not match (it always should).
  bool Run(std::span<const uint8_t> body);

 private:
  uint16_t subkeys_[kCipherSubkeyCount];
  std::vector<uint8_t> packet_;
};

// CPU time of the whole process (every thread) in microseconds.
double ProcessCpuUs();
