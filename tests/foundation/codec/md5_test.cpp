/*
 * Compares MD5 digests as lower-case hex, first against published vectors, then between one call
 * and the same data fed in pieces. A piecewise digest runs Md5Init, Md5Update as often as needed
 * and Md5Final once; Md5Digest does it all in one call.
 */
#include "foundation/codec/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  // Two hex digits and the terminator.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string DigestHex(const std::string& text) {
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, text.data(), static_cast<int32_t>(text.size()));
  return Hex(digest, sizeof digest);
}

}  // namespace

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DigestHex(c.text), c.digest) << '"' << c.text << '"';
}

// Pieces that end inside, at and across 64-byte blocks, and lengths around
// the 56-byte padding boundary, give the same digest as one call.
TEST(Md5, UpdateInPiecesMatchesOneCall) {
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 fills one block, while 56 spills into
  // a second. 119 and 120 do the same one block later.
  for (size_t total : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    std::vector<uint8_t> data(total);
    // The bytes repeat only after 256, so a block lost or swapped with its neighbour changes the
    // digest.
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    uint8_t whole[kMd5DigestSize];
    Md5Digest(whole, data.data(), static_cast<int32_t>(total));
    for (uint32_t piece : {1u, 63u, 64u, 65u}) {
      Md5Context context;
      Md5Init(&context);
      for (size_t at = 0; at < total; at += piece) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, total - at));
        Md5Update(&context, data.data() + at, n);
        // An empty update, even with a null pointer, must leave the running digest as it was.
        Md5Update(&context, nullptr, 0);
      }
      uint8_t pieces[kMd5DigestSize];
      Md5Final(pieces, &context);
      EXPECT_EQ(Hex(pieces, 16), Hex(whole, 16)) << "total " << total << " piece " << piece;
    }
  }
}

TEST(Md5, NegativeLengthDigestsNothing) {
  uint8_t digest[kMd5DigestSize];
  // A negative length counts as 0, so the digest is that of empty input.
  Md5Digest(digest, "abc", -3);
  EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}
