// The CFB decipher 16 blocks at a time with AVX2; the first blocks run as
// one group padded to 16. This file alone is compiled for AVX2; it runs only where the
// processor has it (chosen at run time).
#include "foundation/codec/cipher_blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "foundation/codec/cipher_simd_kernel.h"

namespace {

// The vector operations SimdDecipherBlocks is instantiated with, on sixteen 16-bit lanes; there is
// no state.
struct SimdOps256 {
  using V = __m256i;
  // Unaligned access, so p needs no alignment, but all 32 bytes must be readable.
  static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V Zero() { return _mm256_setzero_si256(); }
  static V Set1(uint16_t x) { return _mm256_set1_epi16(static_cast<short>(x)); }
  static V MulLo(V a, V b) { return _mm256_mullo_epi16(a, b); }
  // The unsigned high half pairs with MulLo to give the full product: 0x8000 * 2 yields high 1,
  // low 0. A signed multiply would differ for words from 0x8000 up.
  static V MulHiU(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  // Saturates at 0 instead of wrapping (3 - 5 gives 0), so a lane is zero exactly when a <= b
  // unsigned.
  static V SubsU(V a, V b) { return _mm256_subs_epu16(a, b); }
  // Equal lanes become 0xFFFF, which is also -1; the others become 0.
  static V CmpEq(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  // The complement applies to the first operand: ~a & b. Swapping the arguments changes the
  // result.
  static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V ShiftLeft8(V v) { return _mm256_slli_epi16(v, 8); }
  static V ShiftRight8(V v) { return _mm256_srli_epi16(v, 8); }
  // This and the unpacks below interleave within each 128-bit half separately; no lane crosses
  // between halves.
  static V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V UnpackLo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V UnpackHi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V UnpackLo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V UnpackHi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
};

}  // namespace

// Makes no processor check itself; BlocksFn selects it only after CipherPathAvailable has
// confirmed AVX2.
void CipherDecipherBlocksAvx2(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                              const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask) {
  SimdDecipherBlocks<SimdOps256>(subkeys, reg, in, out, blocks, mask);
}
#endif
