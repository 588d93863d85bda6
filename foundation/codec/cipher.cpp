#include "foundation/codec/cipher.h"

#include "foundation/codec/cipher_blocks.h"

#include <cstring>

namespace {

inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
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

uint16_t CipherMul(uint16_t a, uint16_t b) {
  if (b == 0) return static_cast<uint16_t>(1 - a);
  if (a == 0) return static_cast<uint16_t>(1 - b);
  const uint32_t product = static_cast<uint32_t>(a) * b;
  const uint16_t lo = static_cast<uint16_t>(product);
  const uint16_t hi = static_cast<uint16_t>(product >> 16);
  return static_cast<uint16_t>(lo - hi + (lo < hi ? 1 : 0));
}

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
  const uint16_t* z = subkeys.data();
  for (int r = 0; r < rounds; ++r, z += 6) {
    const uint16_t a = CipherMul(x1, z[0]);
    const uint16_t b = static_cast<uint16_t>(x2 + z[1]);
    const uint16_t c = static_cast<uint16_t>(x3 + z[2]);
    const uint16_t d = CipherMul(x4, z[3]);
    const uint16_t e = CipherMul(static_cast<uint16_t>(a ^ c), z[4]);
    const uint16_t f = CipherMul(static_cast<uint16_t>(e + (b ^ d)), z[5]);
    const uint16_t g = static_cast<uint16_t>(e + f);
    x1 = static_cast<uint16_t>(a ^ f);
    x2 = static_cast<uint16_t>(c ^ f);
    x3 = static_cast<uint16_t>(b ^ g);
    x4 = static_cast<uint16_t>(d ^ g);
  }
  // The output transform undoes the last round's swap of the middle words.
  StoreBe16(out, CipherMul(x1, z[0]));
  StoreBe16(out + 2, static_cast<uint16_t>(x3 + z[1]));
  StoreBe16(out + 4, static_cast<uint16_t>(x2 + z[2]));
  StoreBe16(out + 6, CipherMul(x4, z[3]));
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
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  CipherContext context;
  CipherStart(&context, static_cast<const uint8_t*>(key));
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>(src[i] ^ kCipherByteMask);
  CipherCfbEncrypt(&context, dst, dst, len);
  memset(&context, 0, sizeof context);  // the subkeys do not linger on the stack
}
