/*
 * Computes MD5 over input that arrives in pieces. A context is initialised, updated any number of
 * times and finished once; it carries the running state, the bit count and the bytes of an
 * incomplete block. The fill level of the buffer is not stored but derived from the bit count, so
 * the two must change together.
 */
#include "foundation/codec/md5.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5_steps.h"

namespace {

using namespace md5_steps;

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadU32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Sixteen groups of four steps. Each group brings a, b, c and d back to their own roles, so the
  // additions below match up.
  AllSteps(a, b, c, d, x, std::make_integer_sequence<int, 16>());
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
  memset(context->buffer, 0, sizeof context->buffer);
}

void Md5Update(Md5Context* context, const void* data, uint32_t len) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Bits to bytes, modulo 64. Has to be read before the count is advanced.
  uint32_t used = (context->count[0] >> 3) & 63;
  const uint64_t bits = ((static_cast<uint64_t>(context->count[1]) << 32) | context->count[0]) +
                        (static_cast<uint64_t>(len) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  uint32_t taken = 0;
  if (used > 0) {
    const uint32_t room = 64 - used;
    if (len < room) {
      if (len > 0) memcpy(context->buffer + used, in, len);
      return;
    }
    memcpy(context->buffer + used, in, room);
    Md5Transform(context->state, context->buffer);
    taken = room;
  }
  // Whole blocks are digested straight from the input; only the remainder is buffered.
  for (; len - taken >= 64; taken += 64) Md5Transform(context->state, in + taken);
  if (len > taken) memcpy(context->buffer, in + taken, len - taken);
}

void Md5Final(uint8_t digest[kMd5DigestSize], Md5Context* context) {
  uint8_t length[8];
  // The length is saved before padding, because Md5Update counts the padding too.
  StoreU32(length, context->count[0]);
  StoreU32(length + 4, context->count[1]);
  // 0x80, then zeros up to 56 modulo 64, then the bit count.
  static constexpr uint8_t kPadding[64] = {0x80};
  const uint32_t used = (context->count[0] >> 3) & 63;
  // Leaves exactly 8 bytes for the length: 10 used bytes take 46 of padding, while 60 take 60 and
  // run into a second block.
  const uint32_t pad = used < 56 ? 56 - used : 120 - used;
  Md5Update(context, kPadding, pad);
  Md5Update(context, length, 8);
  for (int i = 0; i < 4; ++i) StoreU32(digest + 4 * i, context->state[i]);
  memset(context, 0, sizeof *context);  // the digest's inputs do not linger
}

void Md5Digest(uint8_t digest[kMd5DigestSize], const void* data, int32_t len) {
  Md5Context context;
  Md5Init(&context);
  if (len > 0) Md5Update(&context, data, static_cast<uint32_t>(len));
  Md5Final(digest, &context);
}
