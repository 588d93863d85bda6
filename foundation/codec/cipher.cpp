#include "foundation/codec/cipher.h"

#include <cstring>

#include "foundation/codec/cipher_blocks.h"
#include "foundation/codec/cipher_encipher.h"

namespace {

using namespace cipher_encipher;

// Multiplication modulo 65537, 0 standing for 65536. A zero product means a
// factor of 0 (65536), and 65536 * b = -b = 1 - b. The low-minus-high
// reduction adds its borrow without a jump (a subtract and an add-with-carry):
// that comparison goes either way half the time, and a mispredicted jump on
// the encipher's serial chain costs more than the whole multiplication.
inline uint16_t MulMod(uint32_t a, uint32_t b) {
  const uint32_t product = a * b;
  uint32_t diff = 0;
  const bool borrow = __builtin_sub_overflow(product & 0xFFFF, product >> 16, &diff);
  const uint32_t reduced = diff + (borrow ? 1 : 0);
  return static_cast<uint16_t>(product != 0 ? reduced : 1 - a - b);
}

// The rounds and output transform on the block's four big-endian words.
inline void EncipherWords(uint16_t& x1, uint16_t& x2, uint16_t& x3, uint16_t& x4, const uint16_t* z, int rounds) {
  for (int r = 0; r < rounds; ++r, z += 6) {
    const uint16_t a = MulMod(x1, z[0]);
    const uint16_t b = static_cast<uint16_t>(x2 + z[1]);
    const uint16_t c = static_cast<uint16_t>(x3 + z[2]);
    const uint16_t d = MulMod(x4, z[3]);
    const uint16_t e = MulMod(static_cast<uint16_t>(a ^ c), z[4]);
    const uint16_t f = MulMod(static_cast<uint16_t>(e + (b ^ d)), z[5]);
    const uint16_t g = static_cast<uint16_t>(e + f);
    x1 = static_cast<uint16_t>(a ^ f);
    x2 = static_cast<uint16_t>(c ^ f);
    x3 = static_cast<uint16_t>(b ^ g);
    x4 = static_cast<uint16_t>(d ^ g);
  }
  // The output transform undoes the last round's swap of the middle words.
  const uint16_t middle = x2;
  x1 = MulMod(x1, z[0]);
  x2 = static_cast<uint16_t>(x3 + z[1]);
  x3 = static_cast<uint16_t>(middle + z[2]);
  x4 = MulMod(x4, z[3]);
}

void EncipherFromZero(const uint16_t subkeys[kCipherSubkeyCount], const uint8_t* in, uint8_t* out,
                      int32_t len) {
  if (HasZeroMultiplierKey(subkeys)) {
    CfbWords<uint16_t> zero;
    EncipherRun(zero, in, out, len, [subkeys](uint16_t& x1, uint16_t& x2, uint16_t& x3, uint16_t& x4) {
      EncipherWords(x1, x2, x3, x4, subkeys, kCipherRounds);
    });
    return;
  }
  EncipherKeys keys;
  WidenKeys(subkeys, &keys);
  CfbWords<uint32_t> zero;
  EncipherRun(zero, in, out, len, NonZeroKeysBlock{keys});
  memset(&keys, 0, sizeof keys);  // the subkeys do not linger on the stack
}

// One CFB-64 pass; the register always takes the ciphertext byte.
template <bool kEncipher>
void CipherCfb(CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len) {
  int32_t n = context->offset;
  for (int32_t i = 0; i < len; ++i) {
    if (n <= 0 || n > kCipherBlockSize) {
      CipherBlock(context->reg, context->reg, context->subkeys);
      n = kCipherBlockSize;
    }
    uint8_t& keystream = context->reg[kCipherBlockSize - n];
    const uint8_t input = in[i];
    const uint8_t output = static_cast<uint8_t>(input ^ keystream);
    out[i] = output;
    keystream = kEncipher ? output : input;
    --n;
  }
  context->offset = n;
}

}  // namespace

uint16_t CipherMul(uint16_t a, uint16_t b) { return MulMod(a, b); }

void CipherExpandKey(const uint8_t key[kCipherKeySize], std::span<uint16_t> subkeys) {
  const size_t count = subkeys.size();
  for (size_t i = 0; i < 8 && i < count; ++i) subkeys[i] = LoadBe16(key + 2 * i);
  // Each group of 8 is the previous group rotated left by 25 bits as one
  // 128-bit value.
  for (size_t group = 8; group < count; group += 8) {
    const uint16_t* prev = subkeys.data() + group - 8;
    for (size_t j = 0; j < 8 && group + j < count; ++j) {
      subkeys[group + j] =
          static_cast<uint16_t>((prev[(j + 1) % 8] << 9) | (prev[(j + 2) % 8] >> 7));
    }
  }
}

void CipherBlockRounds(const uint8_t in[kCipherBlockSize], uint8_t out[kCipherBlockSize],
                       std::span<const uint16_t> subkeys, int rounds) {
  if (rounds < 0 || subkeys.size() < static_cast<size_t>(6 * rounds + 4)) return;
  uint16_t x1 = LoadBe16(in), x2 = LoadBe16(in + 2), x3 = LoadBe16(in + 4), x4 = LoadBe16(in + 6);
  EncipherWords(x1, x2, x3, x4, subkeys.data(), rounds);
  StoreBe16(out, x1);
  StoreBe16(out + 2, x2);
  StoreBe16(out + 4, x3);
  StoreBe16(out + 6, x4);
}

void CipherKeySchedule(const uint8_t key[kCipherKeySize], uint16_t subkeys[kCipherSubkeyCount]) {
  CipherExpandKey(key, std::span<uint16_t>(subkeys, kCipherSubkeyCount));
}

void CipherBlock(const uint8_t in[kCipherBlockSize], uint8_t out[kCipherBlockSize],
                 const uint16_t subkeys[kCipherSubkeyCount]) {
  CipherBlockRounds(in, out, std::span<const uint16_t>(subkeys, kCipherSubkeyCount),
                    kCipherRounds);
}

void CipherStart(CipherContext* context, const uint8_t key[kCipherKeySize]) {
  memset(context->reg, 0, sizeof context->reg);
  CipherKeySchedule(key, context->subkeys);
  context->offset = 0;
}

void CipherCfbEncrypt(CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len) {
  CipherCfb<true>(context, in, out, len);
}

void CipherCfbDecryptBytes(CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len) {
  CipherCfb<false>(context, in, out, len);
}

void CipherBuffer(const void* key, const void* in, void* out, int32_t len, int encipher) {
  if (len <= 0) return;
  if (encipher == 0) {
    CipherDecipherBuffer(CipherPath::kAuto, key, in, out, len);
    return;
  }
  uint16_t subkeys[kCipherSubkeyCount];
  CipherKeySchedule(static_cast<const uint8_t*>(key), subkeys);
  EncipherFromZero(subkeys, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), len);
  memset(subkeys, 0, sizeof subkeys);  // the subkeys do not linger on the stack
}

void CipherEncipherScheduled(const uint16_t subkeys[kCipherSubkeyCount], const void* in, void* out, int32_t len) {
  if (len <= 0) return;
  EncipherFromZero(subkeys, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), len);
}

void CipherFirstKeystream(const uint16_t subkeys[kCipherSubkeyCount], uint8_t out[kCipherBlockSize]) {
  const uint8_t zero[kCipherBlockSize] = {};
  CipherBlock(zero, out, subkeys);
}
