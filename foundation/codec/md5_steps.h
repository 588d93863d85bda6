// Inside MD5: the 64 steps of RFC 1321, unrolled at compile time, for the
// block function here and for the packet seal, which interleaves them with
// the encipher.
#pragma once

#include <cstdint>
#include <utility>

namespace md5_steps {

inline constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
inline constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions and word orders of RFC 1321.
inline uint32_t RoundF(int round, uint32_t b, uint32_t c, uint32_t d) {
  switch (round) {
    case 0: return d ^ (b & (c ^ d));  // (b & c) | (~b & d)
    case 1: return c ^ (d & (b ^ c));  // (b & d) | (c & ~d)
    case 2: return b ^ c ^ d;
    default: return c ^ (b | ~d);
  }
}
constexpr int WordOf(int step) {
  const int round = step / 16;
  return round == 0 ? step : round == 1 ? (5 * step + 1) % 16 : round == 2 ? (3 * step + 5) % 16 : (7 * step) % 16;
}

// Step s of 64, with the roles of a, b, c and d rotated by the caller. The
// steps are unrolled at compile time: a loop with a switch per step runs
// about three times slower, and every packet of the protocol is digested.
template <int kStep>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t x[16]) {
  constexpr int kRound = kStep / 16;
  a = b + RotateLeft(a + RoundF(kRound, b, c, d) + kSine[kStep] + x[WordOf(kStep)], kShift[kRound][kStep % 4]);
}

// Step with its rotation pinned in place: the compiler keeps volatile
// instructions in the order written, so steps written between another
// chain's instructions stay there instead of being gathered into one run.
template <int kStep>
[[gnu::always_inline]] inline void PinnedStep(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t x[16]) {
  constexpr int kRound = kStep / 16;
  uint32_t t = a + RoundF(kRound, b, c, d) + kSine[kStep] + x[WordOf(kStep)];
#if defined(__x86_64__)
  asm volatile("roll %[n], %[t]" : [t] "+r"(t) : [n] "i"(kShift[kRound][kStep % 4]) : "cc");
#else
  t = RotateLeft(t, kShift[kRound][kStep % 4]);
#endif
  a = b + t;
}

template <int... kQuads>
inline void AllSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16],
                     std::integer_sequence<int, kQuads...>) {
  ((Step<4 * kQuads>(a, b, c, d, x), Step<4 * kQuads + 1>(d, a, b, c, x), Step<4 * kQuads + 2>(c, d, a, b, x),
    Step<4 * kQuads + 3>(b, c, d, a, x)),
   ...);
}

// Steps 8 * kEighth to 8 * kEighth + 7: an eighth of a block, for a caller
// that puts other work between the eighths.
template <int kEighth>
[[gnu::always_inline]] inline void EighthSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                               const uint32_t x[16]) {
  constexpr int s = 8 * kEighth;
  Step<s>(a, b, c, d, x);
  Step<s + 1>(d, a, b, c, x);
  Step<s + 2>(c, d, a, b, x);
  Step<s + 3>(b, c, d, a, x);
  Step<s + 4>(a, b, c, d, x);
  Step<s + 5>(d, a, b, c, x);
  Step<s + 6>(c, d, a, b, x);
  Step<s + 7>(b, c, d, a, x);
}

}  // namespace md5_steps
