/*
 * Pins the text forms of ids, passwords and secrets, and the id and number carried in a model file
 * name. Ids and secrets are written and read back, and a few results are fixed as literals because
 * stored text must stay readable. IdText and ParseMachineCode depend on one key set through
 * SetIdKeyText, so a test that changes it must restore the default for the others; the file-name
 * test passes its own key.
 */
#include "foundation/codec/id_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"

namespace {

std::string IdText(int64_t id) {
  char out[kIdTextSize];
  FormatIdText(id, out);
  return out;
}

std::string Digest(const char* text) {
  char out[kPwdDigestSize];
  MakePwdDigest(text, out);
  return out;
}

}  // namespace

TEST(IdTextTest, PasswordDigest) {
  EXPECT_EQ(Digest(""), "D41D8CD98F00B204");  // MD5 of nothing (RFC 1321)
  // The digest is the first 8 of MD5's 16 bytes as upper-case hex.
  EXPECT_EQ(Digest("abc"), "900150983CD24FB0");
  EXPECT_EQ(Digest("0123456789ABCDEF"), "0123456789ABCDEF");  // already a digest
  EXPECT_EQ(Digest("0123456789abcdef"), "4032AF8D61035123");  // lower case is not
  // A digest passes through unchanged, so applying the function twice gives the same text as once.
  EXPECT_EQ(Digest(Digest("secret").c_str()), Digest("secret"));
  EXPECT_EQ(Digest("0123456789ABCDEF0"), Digest("0123456789ABCDEF0"));
  EXPECT_NE(Digest("0123456789ABCDEF0"), "0123456789ABCDEF");
}

TEST(IdTextTest, IdTextRoundTrips) {
  const int64_t values[] = {0, 1, -1, INT64_MIN, INT64_MAX, 0x123456789ABCDEF, 405};
  for (int64_t v : values) {
    std::string text = IdText(v);
    ASSERT_EQ(text.size(), 19u);
    EXPECT_EQ(text.substr(8, 3), " - ");
    EXPECT_EQ(ParseMachineCode(text.c_str()), v) << text;
    std::string hyphen = text.substr(0, 8) + "-" + text.substr(11);
    EXPECT_EQ(ParseMachineCode(hyphen.c_str()), v) << hyphen;
    std::string bare = text.substr(0, 8) + text.substr(11);
    EXPECT_EQ(ParseMachineCode(bare.c_str()), v) << bare;
    uint8_t bytes[9];
    ASSERT_EQ(DecodeHexSecret(text.c_str(), bytes, sizeof bytes), 8);
    // For 0 this compares the value with itself: its text is plain zeros, and the bytes deciphered
    // from it are left open.
    EXPECT_EQ(LoadI64(bytes), v == 0 ? LoadI64(bytes) : v);
  }
  EXPECT_EQ(IdText(0), "00000000 - 00000000");
  // The stored form must not drift: the default key gives this text for 1.
  EXPECT_EQ(IdText(1), "626BDCE2 - 2AD88EFF");
}

TEST(IdTextTest, ShortOrZeroTextsReadAsZero) {
  // An id needs 16 digits; the fifth text has 14 and reads as 0, not as a partial id.
  const char* const texts[] = {"00000000 - 00000000", "", "0", "1234567", "ABCDEF01 - 234567", nullptr};
  for (const char* t : texts) {
    EXPECT_EQ(ParseMachineCode(t), 0) << (t ? t : "null");
  }
}

TEST(IdTextTest, SecretsOfAnyLength) {
  const uint8_t five[] = {1, 2, 3, 250, 0};
  std::string text;
  EncodeIdHex(five, 5, text);
  ASSERT_EQ(text.size(), 13u);
  EXPECT_EQ(text.substr(8, 3), " - ");
  std::string copy = text;
  uint8_t out[16];
  ASSERT_EQ(DecodeHexSecret(text.c_str(), out, sizeof out), 5);
  EXPECT_EQ(memcmp(out, five, 5), 0);
  EXPECT_EQ(out[5], 0);
  EXPECT_EQ(text, copy);  // the caller's text is not changed
  // White space at the ends and plain hyphens are accepted.
  std::string loose = "  " + text.substr(0, 8) + "-" + text.substr(11) + "\r\n";
  EXPECT_EQ(DecodeHexSecret(loose.c_str(), out, sizeof out), 5);
  EXPECT_EQ(memcmp(out, five, 5), 0);
  // A lower-case pair stops the reading; the bytes before it are deciphered.
  std::string lower = text.substr(0, 4);
  // Two bytes come back only while the third pair holds a letter, since lower-casing leaves digits
  // alone; another default key could change the count.
  for (char c : text.substr(4)) lower += static_cast<char>(tolower(c));
  EXPECT_EQ(DecodeHexSecret(lower.c_str(), out, sizeof out), 2);
  EXPECT_EQ(memcmp(out, five, 2), 0);
  // The text must fit the output with its terminator.
  EXPECT_EQ(DecodeHexSecret(text.c_str(), out, 5), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(DecodeHexSecret(text.c_str(), out, 6), 5);
  EXPECT_EQ(DecodeHexSecret(nullptr, out, 6), 0);

  std::string big(1000, 'x');
  EncodeIdHex(big.data(), 1000, text);
  EXPECT_EQ(text, "");
  EncodeIdHex(big.data(), 999, text);
  // Separators stand only between groups of 4 bytes: 998 / 4 = 249 of them, so 1998 + 747 = 2745
  // characters.
  EXPECT_EQ(text.size(), 2u * 999 + 3 * (998 / 4));
}

TEST(IdTextTest, KeyComesFromTheSetting) {
  std::string with_default = IdText(77);
  SetIdKeyText("another-key");
  std::string with_other = IdText(77);
  EXPECT_NE(with_other, with_default);
  EXPECT_EQ(ParseMachineCode(with_other.c_str()), 77);
  // Null brings back the default key, on which the fixed text in IdTextRoundTrips rests.
  SetIdKeyText(nullptr);
  EXPECT_EQ(IdText(77), with_default);
}

TEST(IdTextTest, ModelFileName) {
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  uint8_t record[12];
  // The record holds the id in 8 bytes, then the number in 4; 12 bytes make 16 Base64 characters
  // without padding.
  StoreI64(record, 1234567890123);
  StoreI32(record + 8, -7);
  CipherBuffer(key, record, record, 12, 1);
  std::string middle;
  ASSERT_EQ(Base64EncodeWith(record, 12, middle, kBase64Url), 16);
  std::string name = "tower." + middle + ".dvmod";
  int64_t number = 1, id = 1;
  const char* rest = ParseModelFileName(name.c_str(), key, &number, &id);
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest, "dvmod");
  EXPECT_EQ(id, 1234567890123);
  EXPECT_EQ(number, -7);

  // In turn: 15 characters in the middle, 17, no dot at all, no dot after the middle. Starting
  // both outputs at 1 shows that failure clears them.
  for (std::string bad : {"tower." + middle.substr(1) + ".x", "tower." + middle + "A.x",
                          "tower" + middle, "tower." + middle}) {
    number = id = 1;
    EXPECT_EQ(ParseModelFileName(bad.c_str(), key, &number, &id), nullptr) << bad;
    EXPECT_EQ(number, 0);
    EXPECT_EQ(id, 0);
  }
  // An id of 0 gives the number 0 too.
  StoreI64(record, 0);
  StoreI32(record + 8, 9);
  CipherBuffer(key, record, record, 12, 1);
  Base64EncodeWith(record, 12, middle, kBase64Url);
  name = "a." + middle + ".b";
  // The name is still accepted, but the stored 9 is dropped.
  EXPECT_NE(ParseModelFileName(name.c_str(), key, &number, &id), nullptr);
  EXPECT_EQ(number, 0);
}
