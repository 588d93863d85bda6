/*
 * Checks a proof by recomputing the MD5 digest of name and password and comparing all 16 bytes.
 */
#include "server/session/login_proof.h"

#include <cstring>

#include "foundation/codec/md5.h"

bool ProofEquals(const uint8_t a[16], const uint8_t b[16]) {
  // Volatile keeps the compiler from ending the loop at the first difference.
  volatile uint8_t diff = 0;
  // A differing bit stays set once it is ORed in, so diff ends at 0 only when all 16 pairs match.
  for (int i = 0; i < 16; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

bool CheckNamePwdDigest(const char* name, const char* password, const uint8_t proof[16]) {
  if (name == nullptr || password == nullptr || proof == nullptr) return false;
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, name, static_cast<uint32_t>(strlen(name)));
  Md5Update(&context, password, static_cast<uint32_t>(strlen(password)));
  uint8_t digest[kMd5DigestSize];
  Md5Final(digest, &context);
  return ProofEquals(digest, proof);
}
