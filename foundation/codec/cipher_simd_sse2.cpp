// The CFB decipher 8 blocks at a time with SSE2 (every x86-64 processor).
#include "foundation/codec/cipher_blocks.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "foundation/codec/cipher_simd_kernel.h"

namespace {

// Supplies the kernel with 128-bit registers of eight 16-bit lanes. Four registers make a group of
// 4 * 16 / 8 = 8 blocks, and after the kernel's transpose each register holds one word of all
// eight.
struct SimdOps128 {
  using V = __m128i;
  // Unaligned on purpose: the previous ciphertext starts 8 bytes before the current block, so the
  // two addresses can't both be multiples of 16.
  static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V Zero() { return _mm_setzero_si128(); }
  static V Set1(uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
  static V MulLo(V a, V b) { return _mm_mullo_epi16(a, b); }
  // Must be the unsigned high half, as words from 0x8000 up are not negative here. For 0xFFFF * 2,
  // lo is 0xFFFE and hi is 1, and lo - hi = 65533 is 131070 modulo 65537.
  static V MulHiU(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V SubsU(V a, V b) { return _mm_subs_epu16(a, b); }
  static V CmpEq(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  // Inverts the first operand, not the second, so SimdMul has to pass the mask first.
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V ShiftLeft8(V v) { return _mm_slli_epi16(v, 8); }
  static V ShiftRight8(V v) { return _mm_srli_epi16(v, 8); }
  static V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V UnpackLo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V UnpackHi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V UnpackLo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V UnpackHi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
};

}  // namespace

void CipherDecipherBlocksSse2(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                              const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask) {
  SimdDecipherBlocks<SimdOps128>(subkeys, reg, in, out, blocks, mask);
}
#endif
