// The CFB decipher 8 blocks at a time with SSE2 (every x86-64 processor).
#include "foundation/codec/cipher_blocks.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "foundation/codec/cipher_simd_ops128.h"
#include "foundation/codec/cipher_simd_kernel.h"

void CipherDecipherBlocksSse2(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                              const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask) {
  SimdDecipherBlocks<SimdOps128>(subkeys, reg, in, out, blocks, mask);
}
#endif
