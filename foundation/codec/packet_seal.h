// An outgoing packet's digest and cipher in one pass. The MD5 digest of the
// header and body goes right after the body, then body and digest are
// enciphered (CFB-64 from a zero register, every byte XORed with 0x8B), as
// the packet protocol sends them. Both are serial chains of dependent steps
// (the cipher's multiplications, MD5's additions and rotations); interleaved
// on one thread the processor runs them side by side, so the digest costs
// little beyond the cipher.
#pragma once

#include <cstdint>

#include "foundation/codec/cipher.h"

// packet holds header_len header bytes, body_len body bytes and 16 bytes of
// room for the digest. Byte for byte what Md5Digest of header and body into
// that room followed by CipherEncipherScheduled of body and digest make.
// Negative lengths do nothing. first_keystream, when given, is what
// CipherFirstKeystream made for these subkeys: a short packet then skips
// that block's rounds (a longer one runs them beside the digest anyway).
void SealPacket(const uint16_t subkeys[kCipherSubkeyCount], uint8_t* packet, int32_t header_len,
                int32_t body_len, const uint8_t* first_keystream = nullptr);
