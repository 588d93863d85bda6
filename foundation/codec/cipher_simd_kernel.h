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

// a ⊙ b modulo 65537 with 0 standing for 65536, lane by lane.
template <class Ops>
inline typename Ops::V SimdMul(typename Ops::V a, typename Ops::V b) {
  using V = typename Ops::V;
  const V zero = Ops::Zero();
  const V one = Ops::Set1(1);
  const V lo = Ops::MulLo(a, b);
  const V hi = Ops::MulHiU(a, b);
  // lo - hi, plus 1 where lo < hi (no unsigned compare: hi -sat lo is 0 exactly where hi <= lo).
  const V hi_not_above = Ops::CmpEq(Ops::SubsU(hi, lo), zero);
  const V product = Ops::Add(Ops::Sub(lo, hi), Ops::Add(hi_not_above, one));
  // An operand 0 stands for 65536, and 65536 * x = 1 - x modulo 65537.
  const V has_zero = Ops::Or(Ops::CmpEq(a, zero), Ops::CmpEq(b, zero));
  const V from_zero = Ops::Sub(Ops::Sub(one, a), b);
  return Ops::Or(Ops::And(has_zero, from_zero), Ops::AndNot(has_zero, product));
}

// Big-endian words to lane values and back.
template <class Ops>
inline typename Ops::V SimdSwap16(typename Ops::V v) {
  return Ops::Or(Ops::ShiftLeft8(v), Ops::ShiftRight8(v));
}

// One group of 4 registers of blocks: out = cur ^ E(prev) ^ mask, where prev
// is the ciphertext one block before cur. Everything is loaded before the
// first store, so out may be cur.
template <class Ops>
inline void SimdDecipherGroup(const typename Ops::V z[kCipherSubkeyCount], const uint8_t* prev, const uint8_t* cur,
                              uint8_t* out, typename Ops::V mask) {
  using V = typename Ops::V;
  constexpr size_t kStep = sizeof(V);
  const V r0 = SimdSwap16<Ops>(Ops::Load(prev));
  const V r1 = SimdSwap16<Ops>(Ops::Load(prev + kStep));
  const V r2 = SimdSwap16<Ops>(Ops::Load(prev + 2 * kStep));
  const V r3 = SimdSwap16<Ops>(Ops::Load(prev + 3 * kStep));
  const V c0 = Ops::Load(cur);
  const V c1 = Ops::Load(cur + kStep);
  const V c2 = Ops::Load(cur + 2 * kStep);
  const V c3 = Ops::Load(cur + 3 * kStep);

  // Transpose (within each 128-bit lane): register k takes word k of every block.
  const V t0 = Ops::UnpackLo16(r0, r1), t1 = Ops::UnpackHi16(r0, r1);
  const V t2 = Ops::UnpackLo16(r2, r3), t3 = Ops::UnpackHi16(r2, r3);
  const V u0 = Ops::UnpackLo16(t0, t1), u1 = Ops::UnpackHi16(t0, t1);
  const V u2 = Ops::UnpackLo16(t2, t3), u3 = Ops::UnpackHi16(t2, t3);
  V x1 = Ops::UnpackLo64(u0, u2), x2 = Ops::UnpackHi64(u0, u2);
  V x3 = Ops::UnpackLo64(u1, u3), x4 = Ops::UnpackHi64(u1, u3);

  for (int r = 0; r < kCipherRounds; ++r) {
    const V* k = z + 6 * r;
    const V a = SimdMul<Ops>(x1, k[0]);
    const V b = Ops::Add(x2, k[1]);
    const V c = Ops::Add(x3, k[2]);
    const V d = SimdMul<Ops>(x4, k[3]);
    const V e = SimdMul<Ops>(Ops::Xor(a, c), k[4]);
    const V f = SimdMul<Ops>(Ops::Add(e, Ops::Xor(b, d)), k[5]);
    const V g = Ops::Add(e, f);
    x1 = Ops::Xor(a, f);
    x2 = Ops::Xor(c, f);
    x3 = Ops::Xor(b, g);
    x4 = Ops::Xor(d, g);
  }
  // The output transform takes the middle words back.
  const V y1 = SimdMul<Ops>(x1, z[24]);
  const V y2 = Ops::Add(x3, z[25]);
  const V y3 = Ops::Add(x2, z[26]);
  const V y4 = SimdMul<Ops>(x4, z[27]);

  const V a0 = Ops::UnpackLo16(y1, y2), a1 = Ops::UnpackHi16(y1, y2);
  const V a2 = Ops::UnpackLo16(y3, y4), a3 = Ops::UnpackHi16(y3, y4);
  const V o0 = Ops::UnpackLo32(a0, a2), o1 = Ops::UnpackHi32(a0, a2);
  const V o2 = Ops::UnpackLo32(a1, a3), o3 = Ops::UnpackHi32(a1, a3);
  Ops::Store(out, Ops::Xor(Ops::Xor(SimdSwap16<Ops>(o0), c0), mask));
  Ops::Store(out + kStep, Ops::Xor(Ops::Xor(SimdSwap16<Ops>(o1), c1), mask));
  Ops::Store(out + 2 * kStep, Ops::Xor(Ops::Xor(SimdSwap16<Ops>(o2), c2), mask));
  Ops::Store(out + 3 * kStep, Ops::Xor(Ops::Xor(SimdSwap16<Ops>(o3), c3), mask));
}

// Deciphers blocks [start, end) group by group from the end while a whole
// group with a block before it remains (start >= 1); returns the new end.
template <class Ops>
inline size_t SimdDecipherGroupsBackward(const uint16_t subkeys[kCipherSubkeyCount], const uint8_t* in, uint8_t* out,
                                         size_t end, uint8_t mask) {
  using V = typename Ops::V;
  constexpr size_t kGroupBlocks = 4 * sizeof(V) / kCipherBlockSize;
  if (end <= kGroupBlocks) return end;
  V z[kCipherSubkeyCount];
  for (int i = 0; i < kCipherSubkeyCount; ++i) z[i] = Ops::Set1(subkeys[i]);
  const V mask_v = Ops::Set1(static_cast<uint16_t>(mask * 0x0101));
  while (end > kGroupBlocks) {
    end -= kGroupBlocks;
    SimdDecipherGroup<Ops>(z, in + (end - 1) * kCipherBlockSize, in + end * kCipherBlockSize,
                           out + end * kCipherBlockSize, mask_v);
  }
  return end;
}

// Deciphers whole blocks with each register width of Ops in turn (widest
// first), then block by block; see CipherDecipherBlocksFn.
template <class... Ops>
inline void SimdDecipherBlocks(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                               const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask) {
  if (blocks == 0) return;
  uint8_t last[kCipherBlockSize];
  memcpy(last, in + (blocks - 1) * kCipherBlockSize, kCipherBlockSize);
  size_t end = blocks;
  ((end = SimdDecipherGroupsBackward<Ops>(subkeys, in, out, end, mask)), ...);
  CipherDecipherTailBlocks(subkeys, in, out, end, mask);
  CipherDecipherFirstBlock(subkeys, reg, in, out, mask);
  memcpy(reg, last, kCipherBlockSize);
}

}  // namespace
