// The CFB-64 decipher: whole blocks go through the widest form the processor
// has, a partly used register block and a tail go byte by byte.
#include <cstring>

#include "foundation/codec/cipher.h"
#include "foundation/codec/cipher_blocks.h"

namespace {

// Runs of 0 to 3 whole blocks go to the plain form in CipherCfbDecipher.
constexpr size_t kVectorMinBlocks = 4;

void XorBlock(const uint8_t* in, const uint8_t keystream[kCipherBlockSize], uint8_t* out, uint8_t mask) {
  for (int i = 0; i < kCipherBlockSize; ++i) out[i] = static_cast<uint8_t>(in[i] ^ keystream[i] ^ mask);
}

// The function-local static makes the processor query run once; later calls read the stored
// answer.
bool ProcessorHasAvx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

CipherDecipherBlocksFn BlocksFn(CipherPath path) {
  if (path == CipherPath::kAuto) {
    // The recursion passes a concrete path, so it goes one level deep and does not re-enter this
    // static's initialization. Without x86-64, kSse2 is unavailable and the result is the plain
    // form.
    static const CipherDecipherBlocksFn fastest = BlocksFn(ProcessorHasAvx2() ? CipherPath::kAvx2 : CipherPath::kSse2);
    return fastest;
  }
  // Must come before the switch, whose kAvx2 case returns the AVX2 function without asking whether
  // the processor has it.
  if (!CipherPathAvailable(path)) return CipherDecipherBlocksPlain;
  switch (path) {
#if defined(__x86_64__)
    case CipherPath::kSse2:
      return CipherDecipherBlocksSse2;
    case CipherPath::kAvx2:
      return CipherDecipherBlocksAvx2;
#endif
    default:
      return CipherDecipherBlocksPlain;
  }
}

}  // namespace

// Each pass enciphers the register, which holds the previous ciphertext block, into keystream and
// then loads the next ciphertext block into it. With zero blocks the register stays as it was.
void CipherDecipherBlocksPlain(const uint16_t subkeys[kCipherSubkeyCount], uint8_t reg[kCipherBlockSize],
                               const uint8_t* in, uint8_t* out, size_t blocks, uint8_t mask) {
  uint8_t keystream[kCipherBlockSize];
  for (size_t b = 0; b < blocks; ++b) {
    CipherBlock(reg, keystream, subkeys);
    memcpy(reg, in + b * kCipherBlockSize, kCipherBlockSize);  // before out may overwrite it
    XorBlock(reg, keystream, out + b * kCipherBlockSize, mask);
  }
}

bool CipherPathAvailable(CipherPath path) {
  switch (path) {
    case CipherPath::kAuto:
    case CipherPath::kPlain:
      return true;
#if defined(__x86_64__)
    // SSE2 belongs to the x86-64 baseline, so no processor query is needed.
    case CipherPath::kSse2:
      return true;
    case CipherPath::kAvx2:
      return ProcessorHasAvx2();
#endif
    default:
      return false;
  }
}

// Splits the run into a head that uses up the register's block, whole blocks, and a tail. With
// offset 3 and len 45, done is 3, blocks is 42 / 8 = 5, whole is 43 and the tail is 2 bytes,
// leaving offset 6.
void CipherCfbDecipher(CipherPath path, CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len,
                       uint8_t mask) {
  if (len <= 0) return;
  if (path == CipherPath::kPlain) {
    CipherCfbDecryptBytes(context, in, out, len);
    for (int32_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(out[i] ^ mask);
    return;
  }
  // What is left of the register's current block, byte by byte.
  int32_t done = 0;
  // An offset outside 1..8 means no keystream is left, as in CipherCfb. If len ends inside the
  // head, blocks and tail are both empty and the offset just drops by len.
  if (context->offset > 0 && context->offset <= kCipherBlockSize) {
    done = context->offset < len ? context->offset : len;
    CipherCfbDecryptBytes(context, in, out, done);
  }
  const size_t blocks = static_cast<size_t>(len - done) / kCipherBlockSize;
  // A few blocks cost less one at a time than a padded vector group.
  const CipherDecipherBlocksFn run = blocks < kVectorMinBlocks ? CipherDecipherBlocksPlain : BlocksFn(path);
  // The block forms ignore the offset. That works because blocks is non-zero only once the head is
  // used up, when reg holds a full ciphertext block.
  run(context->subkeys, context->reg, in + done, out + done, blocks, mask);
  const int32_t whole = done + static_cast<int32_t>(blocks * kCipherBlockSize);
  CipherCfbDecryptBytes(context, in + whole, out + whole, len - whole);
  // Only head and tail are masked here: run has already masked the whole blocks, and a second XOR
  // would cancel the first.
  for (int32_t i = 0; i < done; ++i) out[i] = static_cast<uint8_t>(out[i] ^ mask);
  for (int32_t i = whole; i < len; ++i) out[i] = static_cast<uint8_t>(out[i] ^ mask);
}

// A zero mask leaves the plain CFB result, matching CipherCfbEncrypt, which applies no mask
// either.
void CipherCfbDecrypt(CipherContext* context, const uint8_t* in, uint8_t* out, int32_t len) {
  CipherCfbDecipher(CipherPath::kAuto, context, in, out, len, 0);
}

void CipherDecipherBuffer(CipherPath path, const void* key, const void* in, void* out, int32_t len) {
  if (len <= 0) return;
  CipherContext context;
  CipherStart(&context, static_cast<const uint8_t*>(key));
  CipherCfbDecipher(path, &context, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), len,
                    kCipherByteMask);
  memset(&context, 0, sizeof context);  // the subkeys do not linger on the stack
}

void CipherDecipherScheduled(const uint16_t subkeys[kCipherSubkeyCount], const void* in, void* out, int32_t len,
                             const uint8_t* first_keystream) {
  if (len <= 0) return;
  const uint8_t* from = static_cast<const uint8_t*>(in);
  uint8_t* to = static_cast<uint8_t*>(out);
  CipherContext context;
  memset(context.reg, 0, sizeof context.reg);
  if (first_keystream != nullptr) {
    // The first block's keystream is known: its ciphertext becomes the register.
    const int32_t head = len < kCipherBlockSize ? len : kCipherBlockSize;
    // The ciphertext is saved before to is written, so in-place deciphering still feeds the right
    // bytes to the next block.
    memcpy(context.reg, from, static_cast<size_t>(head));
    for (int32_t i = 0; i < head; ++i) to[i] = static_cast<uint8_t>(context.reg[i] ^ first_keystream[i] ^ kCipherByteMask);
    // Nothing to clear on this return: the subkeys have not been copied into context yet.
    if (head == len) return;
    from += head;
    to += head;
    len -= head;
  }
  memcpy(context.subkeys, subkeys, sizeof context.subkeys);
  // Offset 0 makes the next pass encipher the register before using it, whether it holds zeros or
  // the first ciphertext block.
  context.offset = 0;
  CipherCfbDecipher(CipherPath::kAuto, &context, from, to, len, kCipherByteMask);
  memset(&context, 0, sizeof context);
}
