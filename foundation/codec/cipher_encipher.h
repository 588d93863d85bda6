// Inside the cipher: the encipher's block function for keys without a zero
// multiplier subkey, on words held in registers, for the CFB encipher and for
// the packet seal, which interleaves it with the digest.
#pragma once

#include <cstdint>

#include "foundation/codec/cipher.h"

namespace cipher_encipher {

// The encipher's multiplication by a subkey k that is not 0, on x below
// 65536; one_minus_k is the product for x = 0 (65536). The result is below
// 65536 as well, so the next multiplication needs no masking. CFB enciphers
// one block after the other, so this is the whole cost: on x86-64 the
// reduction runs in 16-bit registers (the borrow added back with adc) and x = 0
// is a jump off the chain, never taken on real data. Volatile, so that the
// compiler keeps the multiplications in the order written: the packet seal
// puts the digest's steps between the rounds, and gathered into one run they
// would no longer overlap.
[[gnu::always_inline]] inline uint32_t MulByKey(uint32_t x, uint32_t k, uint32_t one_minus_k) {
  if (__builtin_expect(x == 0, 0)) return one_minus_k;
#if defined(__x86_64__)
  uint32_t lo;
  asm volatile(
      "imul %k[k], %k[x]\n\t"
      "movzwl %w[x], %k[lo]\n\t"
      "shr $16, %k[x]\n\t"
      "sub %w[x], %w[lo]\n\t"
      "adc $0, %w[lo]"
      : [x] "+&r"(x), [lo] "=&r"(lo)
      : [k] "r"(k)
      : "cc");
  return lo;
#else
  const uint32_t product = x * k;
  const uint32_t lo = product & 0xFFFF, hi = product >> 16;
  return (lo - hi + (lo < hi ? 1 : 0)) & 0xFFFF;
#endif
}

// Addition modulo 65536 of words below 65536 that stays below 65536.
[[gnu::always_inline]] inline uint32_t AddWord(uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  asm("add %w[b], %w[a]" : [a] "+r"(a) : [b] "r"(b) : "cc");
  return a;
#else
  return (a + b) & 0xFFFF;
#endif
}

// The subkeys widened for MulByKey, with what a 0 operand gives.
struct EncipherKeys {
  uint32_t k[kCipherSubkeyCount];
  uint32_t one_minus_k[kCipherSubkeyCount];
};

// Round r of the block function for keys without a zero multiplier subkey,
// the words held below 65536 in 32-bit registers.
[[gnu::always_inline]] inline void EncipherRound(uint32_t& x1, uint32_t& x2, uint32_t& x3, uint32_t& x4,
                                                 const EncipherKeys& z, int r) {
  const uint32_t* k = z.k + 6 * r;
  const uint32_t* o = z.one_minus_k + 6 * r;
  const uint32_t a = MulByKey(x1, k[0], o[0]);
  const uint32_t b = AddWord(x2, k[1]);
  const uint32_t c = AddWord(x3, k[2]);
  const uint32_t d = MulByKey(x4, k[3], o[3]);
  const uint32_t e = MulByKey(a ^ c, k[4], o[4]);
  const uint32_t f = MulByKey(AddWord(e, b ^ d), k[5], o[5]);
  const uint32_t g = AddWord(e, f);
  x1 = a ^ f;
  x2 = c ^ f;
  x3 = b ^ g;
  x4 = d ^ g;
}

// The output transform after the last round; it undoes that round's swap of
// the middle words.
[[gnu::always_inline]] inline void EncipherOutput(uint32_t& x1, uint32_t& x2, uint32_t& x3, uint32_t& x4,
                                                  const EncipherKeys& z) {
  const uint32_t middle = x2;
  x1 = MulByKey(x1, z.k[24], z.one_minus_k[24]);
  x2 = AddWord(x3, z.k[25]);
  x3 = AddWord(middle, z.k[26]);
  x4 = MulByKey(x4, z.k[27], z.one_minus_k[27]);
}

// The whole block function. Inlined whole and unrolled into the CFB loop, so
// the four words never leave registers between blocks: a store and reload on
// the serial chain costs as much as a multiplication.
[[gnu::always_inline]] inline void EncipherWordsNonZeroKeys(uint32_t& x1, uint32_t& x2, uint32_t& x3, uint32_t& x4,
                                                            const EncipherKeys& z) {
#pragma GCC unroll 4
  for (int r = 0; r < kCipherRounds; ++r) EncipherRound(x1, x2, x3, x4, z, r);
  EncipherOutput(x1, x2, x3, x4, z);
}

// The big-endian 16-bit words the cipher works on.
[[gnu::always_inline]] inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
[[gnu::always_inline]] inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The CFB register between blocks, as four words (zero at the start of a stream).
template <class Word>
struct CfbWords {
  Word r1 = 0, r2 = 0, r3 = 0, r4 = 0;
};

// The block function for keys without a zero multiplier subkey, as EncipherRun takes it.
struct NonZeroKeysBlock {
  const EncipherKeys& keys;
  [[gnu::always_inline]] void operator()(uint32_t& x1, uint32_t& x2, uint32_t& x3, uint32_t& x4) const {
    EncipherWordsNonZeroKeys(x1, x2, x3, x4, keys);
  }
};

// The 8 bytes at in XORed with the mask and the keystream in w into out; w
// takes the ciphertext for the next block. Read before written: in and out
// may be the same bytes.
template <class Word>
[[gnu::always_inline]] inline void FeedBack(CfbWords<Word>& w, const uint8_t* in, uint8_t* out) {
  constexpr uint16_t kMask16 = kCipherByteMask * 0x0101;
  w.r1 = static_cast<Word>(LoadBe16(in) ^ kMask16 ^ w.r1);
  w.r2 = static_cast<Word>(LoadBe16(in + 2) ^ kMask16 ^ w.r2);
  w.r3 = static_cast<Word>(LoadBe16(in + 4) ^ kMask16 ^ w.r3);
  w.r4 = static_cast<Word>(LoadBe16(in + 6) ^ kMask16 ^ w.r4);
  StoreBe16(out, static_cast<uint16_t>(w.r1));
  StoreBe16(out + 2, static_cast<uint16_t>(w.r2));
  StoreBe16(out + 4, static_cast<uint16_t>(w.r3));
  StoreBe16(out + 6, static_cast<uint16_t>(w.r4));
}

// CFB-64 enciphering of len bytes continuing from the register w, every input
// byte XORed with the mask first; a last part block ends the stream. Each
// keystream block is the cipher of the previous ciphertext block, so blocks
// go one after the other; the register stays in four words instead of being
// stored and reloaded byte by byte.
template <class Word, class Block>
[[gnu::always_inline]] inline void EncipherRun(CfbWords<Word>& w, const uint8_t* in, uint8_t* out, int32_t len,
                                               Block block) {
  int32_t at = 0;
  for (; at + kCipherBlockSize <= len; at += kCipherBlockSize) {
    block(w.r1, w.r2, w.r3, w.r4);
    FeedBack(w, in + at, out + at);
  }
  if (at == len) return;
  block(w.r1, w.r2, w.r3, w.r4);
  uint8_t keystream[kCipherBlockSize];
  StoreBe16(keystream, static_cast<uint16_t>(w.r1));
  StoreBe16(keystream + 2, static_cast<uint16_t>(w.r2));
  StoreBe16(keystream + 4, static_cast<uint16_t>(w.r3));
  StoreBe16(keystream + 6, static_cast<uint16_t>(w.r4));
  for (int32_t i = 0; at + i < len; ++i) {
    out[at + i] = static_cast<uint8_t>(in[at + i] ^ kCipherByteMask ^ keystream[i]);
  }
}

// The keys widened from the 28 subkeys.
inline void WidenKeys(const uint16_t subkeys[kCipherSubkeyCount], EncipherKeys* keys) {
  for (int i = 0; i < kCipherSubkeyCount; ++i) {
    keys->k[i] = subkeys[i];
    keys->one_minus_k[i] = static_cast<uint16_t>(1 - subkeys[i]);
  }
}

}  // namespace cipher_encipher
