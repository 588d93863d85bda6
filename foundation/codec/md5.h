// MD5 message digest (RFC 1321), used for password digests, machine codes,
// id hashes and the random generator's state. Offered in the RFC's own
// three-step form and as a one-shot call.
#pragma once

#include <cstdint>

inline constexpr int kMd5DigestSize = 16;

struct Md5Context {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // message bits taken so far, low word first (mod 2^64)
  uint8_t buffer[64];  // pending input of an unfinished 64-byte block
};

void Md5Init(Md5Context* context);
// Any number of calls with any lengths, 0 included.
void Md5Update(Md5Context* context, const void* data, uint32_t len);
// Writes the 16-byte digest. The context must be initialised again before
// it is used for another message.
void Md5Final(uint8_t digest[kMd5DigestSize], Md5Context* context);
// Md5Init, one Md5Update and Md5Final. A negative len digests nothing.
void Md5Digest(uint8_t digest[kMd5DigestSize], const void* data, int32_t len);
