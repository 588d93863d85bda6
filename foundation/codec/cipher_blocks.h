// Inside the cipher: the CFB-64 decipher of whole blocks. Deciphering is
// parallel across blocks (each keystream block is the cipher of the previous
// ciphertext block), so the vector forms run 8 or 16 blocks at once; the
// plain form is the reference they are tested against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/codec/cipher.h"

// True when a subkey that multiplies is 0 (65536): rare, and the fast forms
// of the multiplication leave that case out.
inline bool HasZeroMultiplierKey(const uint16_t subkeys[kCipherSubkeyCount]) {
  for (int r = 0; r < kCipherRounds; ++r) {
    const uint16_t* k = subkeys + 6 * r;
    if (k[0] == 0 || k[3] == 0 || k[4] == 0 || k[5] == 0) return true;
  }
  return subkeys[24] == 0 || subkeys[27] == 0;
}

// Deciphers blocks whole 8-byte blocks of in into out (which may be in),
// continuing from the register reg and leaving it at the last ciphertext
// block; every output byte is also XORed with mask. The vector forms work
// from the last group backwards, so reading a block always comes before the
// write that replaces it.
using CipherDecipherBlocksFn = void (*)(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                                        const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask);

void CipherDecipherBlocksPlain(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                               const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask);

// The byte-at-a-time CFB-64 decipher (continues from the context's register
// and offset): the reference, and the head and tail of a run.
void CipherCfbDecryptBytes(CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len);
// CFB-64 deciphers len bytes on the given form, continuing from the context,
// every output byte also XORed with mask.
void CipherCfbDecipher(CipherPath path, CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len,
                       uint8_t mask);

#if defined(__x86_64__)
void CipherDecipherBlocksSse2(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                              const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask);
void CipherDecipherBlocksAvx2(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                              const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask);
#endif
