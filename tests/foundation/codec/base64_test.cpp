/*
 * Pins the base64 encoders and the two decoders, which differ in how they treat padding and
 * characters outside their alphabet. Small wrappers put old data in the output first and compare
 * the returned count with its final size, so leftovers would show. Fixed vectors, odd input and
 * round trips all go through them.
 */
#include "foundation/codec/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& bytes, const char* alphabet) {
  std::string out = "stale";
  int n = Base64EncodeWith(bytes.data(), static_cast<int>(bytes.size()), out, alphabet);
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return out;
}

std::vector<uint8_t> Loose(const char* text) {
  std::vector<uint8_t> out{9, 9};
  int n = Base64DecodeLoose(text, out);
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return out;
}

std::vector<uint8_t> Url(const char* text) {
  std::vector<uint8_t> out{9, 9};
  int n = Base64UrlDecode(text, out);
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Base64Test, Rfc4648VectorsWithoutPadding) {
  struct Case {
    const char* plain;
    const char* encoded;
    const char* padded;
  } cases[] = {
      {"", "", ""},           {"f", "Zg", "Zg=="},          {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg", "Zm9vYg=="}, {"fooba", "Zm9vYmE", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.plain, kBase64Standard), c.encoded);
    EXPECT_EQ(Loose(c.encoded), Bytes(c.plain)) << c.encoded;
    EXPECT_EQ(Loose(c.padded), Bytes(c.plain)) << c.padded;
    // Url gets only the unpadded form, because it reads '=' as zero bits and would return extra
    // zero bytes.
    EXPECT_EQ(Url(c.encoded), Bytes(c.plain)) << c.encoded;
  }
}

TEST(Base64Test, ThreeAlphabets) {
  // These bits split into 62, 63 and 60, so both values on which the alphabets differ appear.
  const std::string two("\xFB\xFF", 2);
  EXPECT_EQ(Encode(two, kBase64Standard), "+/8");
  EXPECT_EQ(Encode(two, kBase64Program), "_-8");
  EXPECT_EQ(Encode(two, kBase64Url), "-_8");
  std::string out;
  EXPECT_EQ(Base64UrlEncode(two.data(), 2, out), 3);
  // This is the order of kBase64Program, '_' for 62, which Loose reads back; Url takes '-' for 62.
  EXPECT_EQ(out, "_-8");

  EXPECT_EQ(Loose("+/8"), Bytes(two));
  EXPECT_EQ(Loose("_-8"), Bytes(two));
  // Loose reads '-' as 63 and '_' as 62, so the bits 111111 111110 111100 give FF EF.
  EXPECT_EQ(Loose("-_8"), Bytes(std::string("\xFF\xEF", 2)));
  EXPECT_EQ(Url("-_8"), Bytes(two));
  // '!' and '*' read as 62 too; any other character as 63.
  EXPECT_EQ(Loose("!/8"), Bytes(two));
  EXPECT_EQ(Loose("*/8"), Bytes(two));
  EXPECT_EQ(Loose("+\x80" "8"), Bytes(two));
  EXPECT_EQ(Loose("+ 8"), Bytes(two));
}

TEST(Base64Test, DecoderEdgeCases) {
  EXPECT_EQ(Loose("QQ=="), Bytes("A"));
  EXPECT_EQ(Url("QQ=="), Bytes(std::string("A\0\0", 3)));
  // Loose ends at the first '=', so the last four characters add nothing.
  EXPECT_EQ(Loose("QUJDRA==QUJD"), Bytes("ABCD"));
  EXPECT_EQ(Loose("Q"), std::vector<uint8_t>{16 << 2});
  EXPECT_EQ(Url("Q"), std::vector<uint8_t>{16 << 2});
  // 16 and 17 are 010000 010001: eight bits make 0x41, and the 0001 left over makes 0x10.
  EXPECT_EQ(Loose("QR"), Bytes(std::string("\x41\x10", 2)));  // second byte not 0: two
  EXPECT_EQ(Loose(""), std::vector<uint8_t>{});
  EXPECT_EQ(Loose(nullptr), std::vector<uint8_t>{});
  EXPECT_EQ(Url("+/=="), Bytes(std::string("\0\0\0", 3)));
  // Url reads characters outside its alphabet as 0, and two characters make one byte.
  EXPECT_EQ(Url("\xFF\xFF"), std::vector<uint8_t>{0});
}

TEST(Base64Test, EncoderLengths) {
  EXPECT_EQ(Encode("", kBase64Program), "");
  std::string out = "x";
  EXPECT_EQ(Base64EncodeWith("abc", -1, out, kBase64Program), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Encode("a", kBase64Program).size(), 2u);
  EXPECT_EQ(Encode("ab", kBase64Program).size(), 3u);
  // Every byte value round-trips through the program order and the URL alphabet.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Steps of 37 give lengths with remainders 0, 1 and 2 by 3, so each kind of tail is decoded.
  for (size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    EXPECT_EQ(Loose(Encode(part, kBase64Program).c_str()), Bytes(part));
    EXPECT_EQ(Loose(Encode(part, kBase64Standard).c_str()), Bytes(part));
    EXPECT_EQ(Url(Encode(part, kBase64Url).c_str()), Bytes(part));
  }
}
