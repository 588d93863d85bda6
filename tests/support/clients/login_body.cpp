/*
 * Builds the login body in a zeroed buffer of at least 72 bytes, so the fixed offsets fit, and
 * resizes it last, so a test can ask for a shorter one.
 */
#include "tests/support/clients/login_body.h"

#include <algorithm>
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"

std::vector<uint8_t> LoginBody(const PacketClient& c, const LoginOptions& o) {
  std::vector<uint8_t> body(std::max<size_t>(o.size, 72), 0);
  StoreI64(body.data(), o.machine);
  StoreU16(body.data() + 10, o.version);
  body[12] = o.kind;
  memcpy(body.data() + 24, o.name.data(), std::min<size_t>(o.name.size(), 31));
  Md5Context ctx;
  Md5Init(&ctx);
  // The digest takes the whole name, though the body carries at most 31 bytes of it.
  Md5Update(&ctx, o.name.data(), static_cast<uint32_t>(o.name.size()));
  Md5Update(&ctx, o.password_digest.data(), static_cast<uint32_t>(o.password_digest.size()));
  if (o.keyed) Md5Update(&ctx, c.key, 16);
  Md5Final(body.data() + 56, &ctx);
  if (body.size() >= 80) StoreI64(body.data() + 72, o.sent_id);
  body.resize(o.size);
  return body;
}
