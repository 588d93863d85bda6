// The 4-round block cipher on many blocks at once, for the CFB decipher.
// Ops is a set of 16-bit lane operations on one vector register (SSE2 or
// AVX2); a register holds one word of every block in the group. Included by
// one source file per instruction set, each compiled for its own set; the
// anonymous namespace keeps the copies apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/codec/cipher_blocks.h"

namespace {

// One subkey in every lane, with what the multiplication needs of it.
template <class Ops>
struct SimdSubkey {
  typename Ops::V k;
  typename Ops::V one_minus_k;  // the product when the other operand is 0 (65536)
};

// a ⊙ k modulo 65537 with 0 standing for 65536, lane by lane. kZeroKey: the
// subkey may be 0 (rare; a key schedule without a zero multiplier subkey
// takes the shorter form).
template <class Ops, bool kZeroKey>
inline typename Ops::V SimdMul(typename Ops::V a, const SimdSubkey<Ops>& key) {
  using V = typename Ops::V;
  const V zero = Ops::Zero();
  const V lo = Ops::MulLo(a, key.k);
  const V hi = Ops::MulHiU(a, key.k);
  // lo - hi, plus 1 where lo < hi (no unsigned compare: hi -sat lo is 0
  // exactly where hi <= lo, so that compare is -1 where no 1 is added).
  const V hi_not_above = Ops::CmpEq(Ops::SubsU(hi, lo), zero);
  const V product = Ops::Add(Ops::Sub(lo, hi), Ops::Add(hi_not_above, Ops::Set1(1)));
  const V a_zero = Ops::CmpEq(a, zero);
  if (!kZeroKey) {
    // a = 0 gives lo = hi = 0 and a product of 0, where 65536 * k is 1 - k.
    return Ops::Add(product, Ops::And(a_zero, key.one_minus_k));
  }
  const V k_zero = Ops::CmpEq(key.k, zero);
  const V has_zero = Ops::Or(a_zero, k_zero);
  const V from_zero = Ops::Sub(key.one_minus_k, a);  // 1 - a - k: one of them is 0
  return Ops::Or(Ops::And(has_zero, from_zero), Ops::AndNot(has_zero, product));
}

// Big-endian words to lane values and back.
template <class Ops>
inline typename Ops::V SimdSwap16(typename Ops::V v) {
  return Ops::Or(Ops::ShiftLeft8(v), Ops::ShiftRight8(v));
}

// The subkeys in every lane, and the XOR mask of the output bytes.
template <class Ops>
struct SimdKeys {
  SimdSubkey<Ops> z[kCipherSubkeyCount];
  typename Ops::V mask;

  SimdKeys(const uint16_t subkeys[kCipherSubkeyCount], uint8_t byte_mask) {
    for (int i = 0; i < kCipherSubkeyCount; ++i) {
      z[i].k = Ops::Set1(subkeys[i]);
      z[i].one_minus_k = Ops::Set1(static_cast<uint16_t>(1 - subkeys[i]));
    }
    mask = Ops::Set1(static_cast<uint16_t>(byte_mask * 0x0101));
  }
};

// kGroups groups of 4 registers of blocks each, run side by side so that
// the chain of multiplications of one group overlaps the other's. For each
// block: out = cur ^ E(prev) ^ mask, where prev is the ciphertext one block
// before cur. Everything is loaded before the first store, so out may be cur.
template <class Ops, bool kZeroKey, int kGroups>
inline void SimdDecipherGroups(const SimdKeys<Ops>& keys, const uint8_t* prev, const uint8_t* cur, uint8_t* out) {
  using V = typename Ops::V;
  constexpr size_t kStep = sizeof(V);
  const SimdSubkey<Ops>* z = keys.z;
  V x1[kGroups], x2[kGroups], x3[kGroups], x4[kGroups], c[kGroups][4];
  for (int g = 0; g < kGroups; ++g) {
    const uint8_t* p = prev + g * 4 * kStep;
    const V r0 = SimdSwap16<Ops>(Ops::Load(p));
    const V r1 = SimdSwap16<Ops>(Ops::Load(p + kStep));
    const V r2 = SimdSwap16<Ops>(Ops::Load(p + 2 * kStep));
    const V r3 = SimdSwap16<Ops>(Ops::Load(p + 3 * kStep));
    for (int i = 0; i < 4; ++i) c[g][i] = Ops::Load(cur + (4 * g + i) * kStep);
    // Transpose (within each 128-bit lane): register k takes word k of every block.
    const V t0 = Ops::UnpackLo16(r0, r1), t1 = Ops::UnpackHi16(r0, r1);
    const V t2 = Ops::UnpackLo16(r2, r3), t3 = Ops::UnpackHi16(r2, r3);
    const V u0 = Ops::UnpackLo16(t0, t1), u1 = Ops::UnpackHi16(t0, t1);
    const V u2 = Ops::UnpackLo16(t2, t3), u3 = Ops::UnpackHi16(t2, t3);
    x1[g] = Ops::UnpackLo64(u0, u2);
    x2[g] = Ops::UnpackHi64(u0, u2);
    x3[g] = Ops::UnpackLo64(u1, u3);
    x4[g] = Ops::UnpackHi64(u1, u3);
  }
  for (int r = 0; r < kCipherRounds; ++r) {
    const SimdSubkey<Ops>* k = z + 6 * r;
    for (int g = 0; g < kGroups; ++g) {
      const V a = SimdMul<Ops, kZeroKey>(x1[g], k[0]);
      const V b = Ops::Add(x2[g], k[1].k);
      const V cc = Ops::Add(x3[g], k[2].k);
      const V d = SimdMul<Ops, kZeroKey>(x4[g], k[3]);
      const V e = SimdMul<Ops, kZeroKey>(Ops::Xor(a, cc), k[4]);
      const V f = SimdMul<Ops, kZeroKey>(Ops::Add(e, Ops::Xor(b, d)), k[5]);
      const V h = Ops::Add(e, f);
      x1[g] = Ops::Xor(a, f);
      x2[g] = Ops::Xor(cc, f);
      x3[g] = Ops::Xor(b, h);
      x4[g] = Ops::Xor(d, h);
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    // The output transform takes the middle words back.
    const V y1 = SimdMul<Ops, kZeroKey>(x1[g], z[24]);
    const V y2 = Ops::Add(x3[g], z[25].k);
    const V y3 = Ops::Add(x2[g], z[26].k);
    const V y4 = SimdMul<Ops, kZeroKey>(x4[g], z[27]);
    const V a0 = Ops::UnpackLo16(y1, y2), a1 = Ops::UnpackHi16(y1, y2);
    const V a2 = Ops::UnpackLo16(y3, y4), a3 = Ops::UnpackHi16(y3, y4);
    const V o[4] = {Ops::UnpackLo32(a0, a2), Ops::UnpackHi32(a0, a2), Ops::UnpackLo32(a1, a3),
                    Ops::UnpackHi32(a1, a3)};
    for (int i = 0; i < 4; ++i) {
      Ops::Store(out + (4 * g + i) * kStep, Ops::Xor(Ops::Xor(SimdSwap16<Ops>(o[i]), c[g][i]), keys.mask));
    }
  }
}

template <class Ops>
inline constexpr size_t kSimdGroupBlocks = 4 * sizeof(typename Ops::V) / kCipherBlockSize;

// Deciphers blocks group by group from the end while a whole group with a
// block before it remains; returns the new end (1 to one group's blocks).
template <class Ops, bool kZeroKey>
inline size_t SimdDecipherGroupsBackward(const SimdKeys<Ops>& keys, const uint8_t* in, uint8_t* out, size_t end) {
  constexpr size_t kGroup = kSimdGroupBlocks<Ops>;
  while (end > 2 * kGroup) {
    end -= 2 * kGroup;
    SimdDecipherGroups<Ops, kZeroKey, 2>(keys, in + (end - 1) * kCipherBlockSize, in + end * kCipherBlockSize,
                                         out + end * kCipherBlockSize);
  }
  while (end > kGroup) {
    end -= kGroup;
    SimdDecipherGroups<Ops, kZeroKey, 1>(keys, in + (end - 1) * kCipherBlockSize, in + end * kCipherBlockSize,
                                         out + end * kCipherBlockSize);
  }
  return end;
}

// Blocks [0, end), at most one group: the block before block 0 is the
// register, so the group runs on copies padded to a whole group.
template <class Ops, bool kZeroKey>
inline void SimdDecipherHead(const SimdKeys<Ops>& keys, const uint8_t reg[kCipherBlockSize], const uint8_t* in,
                             uint8_t* out, size_t end) {
  uint8_t prev[kSimdGroupBlocks<Ops> * kCipherBlockSize] = {};
  uint8_t cur[kSimdGroupBlocks<Ops> * kCipherBlockSize] = {};
  memcpy(prev, reg, kCipherBlockSize);
  memcpy(prev + kCipherBlockSize, in, (end - 1) * kCipherBlockSize);
  memcpy(cur, in, end * kCipherBlockSize);
  SimdDecipherGroups<Ops, kZeroKey, 1>(keys, prev, cur, cur);
  memcpy(out, cur, end * kCipherBlockSize);
}

template <class Ops, bool kZeroKey>
inline void SimdDecipherRun(const uint16_t subkeys[kCipherSubkeyCount], const uint8_t reg[kCipherBlockSize],
                            const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask) {
  const SimdKeys<Ops> keys(subkeys, mask);
  const size_t end = SimdDecipherGroupsBackward<Ops, kZeroKey>(keys, in, out, blocks);
  SimdDecipherHead<Ops, kZeroKey>(keys, reg, in, out, end);
}

// Deciphers whole blocks group by group from the end, the first blocks as
// one padded group; see CipherDecipherBlocksFn.
template <class Ops>
inline void SimdDecipherBlocks(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                               const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask) {
  if (blocks == 0) return;
  uint8_t last[kCipherBlockSize];
  memcpy(last, in + (blocks - 1) * kCipherBlockSize, kCipherBlockSize);
  if (HasZeroMultiplierKey(subkeys)) {
    SimdDecipherRun<Ops, true>(subkeys, reg, in, out, blocks, mask);
  } else {
    SimdDecipherRun<Ops, false>(subkeys, reg, in, out, blocks, mask);
  }
  memcpy(reg, last, kCipherBlockSize);
}

}  // namespace
