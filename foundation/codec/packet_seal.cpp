#include "foundation/codec/packet_seal.h"

#include <cstring>
#include <utility>

#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher_blocks.h"
#include "foundation/codec/cipher_encipher.h"
#include "foundation/codec/md5.h"
#include "foundation/codec/md5_steps.h"

namespace {

using namespace cipher_encipher;
using namespace md5_steps;

constexpr int32_t kMd5Block = 64;

// Enciphers the 8 bytes at p in place, continuing the feedback in w.
[[gnu::always_inline]] inline void EncipherBlockAt(CfbWords<uint32_t>& w, const EncipherKeys& keys, uint8_t* p) {
  EncipherWordsNonZeroKeys(w.r1, w.r2, w.r3, w.r4, keys);
  FeedBack(w, p, p);
}

// A cipher block at p with an eighth of an MD5 block's steps, two after each
// of the cipher's rounds: while a round waits on its multiplications the
// processor runs the digest's steps beside it. (Whole blocks one after the
// other do not overlap: a cipher block's waiting instructions fill the
// processor's queues before the digest's steps get in.)
template <int kEighth>
[[gnu::always_inline]] inline void EighthAndBlock(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                                  const uint32_t x[16], CfbWords<uint32_t>& w, const EncipherKeys& keys,
                                                  uint8_t* p) {
  constexpr int s = 8 * kEighth;
  EncipherRound(w.r1, w.r2, w.r3, w.r4, keys, 0);
  PinnedStep<s>(a, b, c, d, x);
  PinnedStep<s + 1>(d, a, b, c, x);
  EncipherRound(w.r1, w.r2, w.r3, w.r4, keys, 1);
  PinnedStep<s + 2>(c, d, a, b, x);
  PinnedStep<s + 3>(b, c, d, a, x);
  EncipherRound(w.r1, w.r2, w.r3, w.r4, keys, 2);
  PinnedStep<s + 4>(a, b, c, d, x);
  PinnedStep<s + 5>(d, a, b, c, x);
  EncipherRound(w.r1, w.r2, w.r3, w.r4, keys, 3);
  PinnedStep<s + 6>(c, d, a, b, x);
  PinnedStep<s + 7>(b, c, d, a, x);
  EncipherOutput(w.r1, w.r2, w.r3, w.r4, keys);
  FeedBack(w, p, p);
}

// One MD5 block and the cipher's 8 blocks at p.
template <int... kEighths>
[[gnu::always_inline]] inline void DigestAndEncipher(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                                     const uint32_t x[16], CfbWords<uint32_t>& w, const EncipherKeys& keys,
                                                     uint8_t* p, std::integer_sequence<int, kEighths...>) {
  (EighthAndBlock<kEighths>(a, b, c, d, x, w, keys, p + 8 * kEighths), ...);
}

template <int... kEighths>
[[gnu::always_inline]] inline void DigestOnly(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                              const uint32_t x[16], std::integer_sequence<int, kEighths...>) {
  (EighthSteps<kEighths>(a, b, c, d, x), ...);
}

}  // namespace

void SealPacket(const uint16_t subkeys[kCipherSubkeyCount], uint8_t* packet, int32_t header_len,
                int32_t body_len, const uint8_t* first_keystream) {
  if (header_len < 0 || body_len < 0) return;
  const int32_t digested = header_len + body_len;
  uint8_t* body = packet + header_len;
  const int32_t ciphered = body_len + kMd5DigestSize;
  if (HasZeroMultiplierKey(subkeys)) {
    Md5Digest(packet + digested, packet, digested);
    CipherEncipherScheduled(subkeys, body, body, ciphered);
    return;
  }
  EncipherKeys keys;
  WidenKeys(subkeys, &keys);
  CfbWords<uint32_t> w;
  int32_t done = 0;  // body bytes enciphered, a multiple of 8
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const int32_t blocks = digested / kMd5Block;
  for (int32_t i = 0; i < blocks; ++i) {
    uint32_t x[16];
    for (int j = 0; j < 16; ++j) x[j] = LoadU32(packet + kMd5Block * i + 4 * j);
    // The digest has read every body byte before this offset: the cipher may
    // replace them. Each block frees 64 bytes, so past the first block there
    // are always 8 cipher blocks to run beside it.
    const int32_t free_until = kMd5Block * (i + 1) - header_len;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    if (free_until - done >= kMd5Block) {
      DigestAndEncipher(a, b, c, d, x, w, keys, body + done, std::make_integer_sequence<int, 8>());
      done += kMd5Block;
    } else {
      DigestOnly(a, b, c, d, x, std::make_integer_sequence<int, 8>());
      for (; done + kCipherBlockSize <= free_until; done += kCipherBlockSize) EncipherBlockAt(w, keys, body + done);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
  // The digest's last part block and padding, from bytes not yet enciphered.
  Md5Context tail;
  memcpy(tail.state, state, sizeof state);
  const uint64_t bits = static_cast<uint64_t>(blocks) * kMd5Block * 8;
  tail.count[0] = static_cast<uint32_t>(bits);
  tail.count[1] = static_cast<uint32_t>(bits >> 32);
  memset(tail.buffer, 0, sizeof tail.buffer);
  Md5Update(&tail, packet + blocks * kMd5Block, static_cast<uint32_t>(digested - blocks * kMd5Block));
  Md5Final(packet + digested, &tail);
  // The cipher's rest: the body's tail and the digest (always a block or more).
  if (done == 0 && first_keystream != nullptr) {
    w.r1 = LoadBe16(first_keystream);
    w.r2 = LoadBe16(first_keystream + 2);
    w.r3 = LoadBe16(first_keystream + 4);
    w.r4 = LoadBe16(first_keystream + 6);
    FeedBack(w, body, body);
    done = kCipherBlockSize;
  }
  EncipherRun(w, body + done, body + done, ciphered - done, NonZeroKeysBlock{keys});
  memset(&keys, 0, sizeof keys);  // the subkeys do not linger on the stack
}
