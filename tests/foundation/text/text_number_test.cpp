/*
 * Checks the conversions between numbers and text, along with trimming, hex dumps, distance and
 * text hashing. Most cases sit at an edge: overflow, empty or null input, a full buffer. The
 * parsers report no errors; they stop at the first character they cannot use and wrap or cut what
 * is too long.
 */
#include "foundation/text/text_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

TEST(TextNumberTest, ParseInt64Text) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"0x1F", 31},
      {"0X", 0},
      {"123abc", 123},
      {"", 0},
      {"-7", 0},
      {"0x123456789abcdef0123", 0x123456789abcdef0},  // only 16 hex digits
      {"0xFFFFFFFFFFFFFFFF", -1},
      {"9223372036854775807", INT64_MAX},
      {"18446744073709551617", 1},  // wraps in 64 bits
      {"99999999999999999999999999", 200376420520689663},  // 23 of the 26 digits, wrapped
  };
  // A minus sign is not accepted, so "-7" stops at once and gives 0. Sixteen F digits set all 64
  // bits, which reads as -1.
  for (const Case& c : cases) EXPECT_EQ(ParseInt64Text(c.text), c.value) << c.text;
  EXPECT_EQ(ParseInt64Text(nullptr), 0);
}

TEST(TextNumberTest, ParseIntTextReadsTenDigits) {
  EXPECT_EQ(ParseIntText("12345678901"), 1234567890);
  // 4294967297 is 2^32 + 1, so 1 is left in 32 bits.
  EXPECT_EQ(ParseIntText("4294967297"), 1);
  EXPECT_EQ(ParseIntText("-3"), 0);
}

TEST(TextNumberTest, Int64ToText) {
  char out[kInt64TextSize];
  // The magnitude of INT64_MIN does not fit in int64_t, so simply negating it would overflow.
  EXPECT_STREQ(Int64ToText(INT64_MIN, out), "-9223372036854775808");
  EXPECT_STREQ(Int64ToText(0, out), "0");
  EXPECT_STREQ(Int64ToText(-5, out), "-5");
  EXPECT_STREQ(Int64ToText(INT64_MAX, out), "9223372036854775807");
}

TEST(TextNumberTest, IsAllDigits) {
  // Empty text counts as all digits; a caller that needs a number must check for it separately.
  EXPECT_EQ(IsAllDigits(""), 1);
  EXPECT_EQ(IsAllDigits("0123"), 1);
  EXPECT_EQ(IsAllDigits("12a"), 0);
}

TEST(TextNumberTest, FormatByteSizeIgnoresLocale) {
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {
      {1023, "1023 B"},        {1024, "1.0 K"},    {1048575, "1024.0 K"}, {1048576, "1.0 M"},
      {524800, "512.5 K"},     {-5, "-5 B"},       {int64_t{3} << 29, "1.5 G"},
      {INT64_MAX, "8589934592.0 G"}, {(int64_t{1} << 32) + 100, "4.0 G"},
  };
  // A locale with a decimal comma must not change the text.
  const char* saved = setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the returned text, so it is copied before the locale
  // changes.
  std::string saved_locale = saved != nullptr ? saved : "C";
  setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // The unit is chosen before rounding: 1048575 is below 1048576 and stays in K, where 1023.999
  // rounds to 1024.0.
  for (const Case& c : cases) {
    char out[kByteSizeTextSize];
    FormatByteSize(c.size, out);
    EXPECT_STREQ(out, c.text) << c.size;
  }
  setlocale(LC_NUMERIC, saved_locale.c_str());
}

TEST(TextNumberTest, IpText) {
  char out[kIpTextSize];
  EXPECT_EQ(IpToText(0xC0A80102u, out), 11);
  EXPECT_STREQ(out, "192.168.1.2");
  EXPECT_EQ(IpToText(0xFFFFFFFFu, out), 15);
  // Missing parts count as zero, so "10.1" is 10.1.0.0.
  EXPECT_EQ(TextToIp("10.1"), 0x0A010000u);
  EXPECT_EQ(TextToIp("192.168.1.2"), 0xC0A80102u);
  EXPECT_EQ(TextToIp(""), 0u);
  EXPECT_EQ(TextToIp("99999999999.1.1.1"), 0xFF010101u);  // saturates, no overflow
}

TEST(TextNumberTest, TrimAndCopy) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  a  ", "a"}, {"\t\r\n", ""}, {"ab \r\n", "ab"}, {"", ""}, {"\va\v", "\va\v"}};
  for (const Case& c : cases) {
    char buf[16];
    // StrTrim edits in place, so it needs a writable copy of the literal.
    strcpy(buf, c.in);
    StrTrim(buf);
    EXPECT_STREQ(buf, c.out);
  }
  StrTrim(nullptr);

  char dst[4];
  memset(dst, 'x', sizeof dst);
  StrCopyBounded(dst, "abcdef", sizeof dst);
  EXPECT_STREQ(dst, "abc");
  // With size 0 nothing is written, not even a terminator, so the old text stays.
  StrCopyBounded(dst, "z", 0);
  EXPECT_STREQ(dst, "abc");
}

TEST(TextNumberTest, HexDumpSep) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF, 0x10};
  char out[64];
  EXPECT_EQ(HexDumpSep(bytes, 5, out, 0, nullptr), 10);
  EXPECT_STREQ(out, "01AB00FF10");
  // Groups of 2 bytes: 10 hex digits and 2 separators make 12, with none after the last group.
  EXPECT_EQ(HexDumpSep(bytes, 5, out, 2, " "), 12);
  EXPECT_STREQ(out, "01AB 00FF 10");
  // With a group size but a null separator, a newline is used.
  HexDumpSep(bytes, 3, out, 1, nullptr);
  EXPECT_STREQ(out, "01\nAB\n00");
  EXPECT_EQ(HexDumpSep(bytes, 0, out, 1, ","), 0);
  EXPECT_STREQ(out, "");
}

TEST(TextNumberTest, DistanceKm) {
  // One degree of arc is the radius times pi / 180, about 111.3 km.
  EXPECT_NEAR(GetDistanceKm(0, 0, 0, 1), 6378.137 * M_PI / 180, 1e-9);
  EXPECT_NEAR(GetDistanceKm(116.4, 39.9, 116.4, 39.9), 0, 1e-12);
  // Beijing to Shanghai, about 1068 km on this sphere.
  EXPECT_NEAR(GetDistanceKm(116.4074, 39.9042, 121.4737, 31.2304), 1068, 5);
}

TEST(TextNumberTest, HashText64) {
  EXPECT_EQ(HashText64(nullptr), 0);
  EXPECT_EQ(HashText64(""), 0);
  // MD5("abc") begins 90 01 50 98 3c d2 4f b0: little-endian 0xB04FD23C98500190,
  // negative, so its negation.
  EXPECT_EQ(HashText64("abc"), -static_cast<int64_t>(UINT64_C(0xB04FD23C98500190)));
  // MD5("a") begins 0c c1 75 b9 c0 f1 b6 a8: little-endian 0xA8B6F1C0B975C10C.
  EXPECT_EQ(HashText64("a"), -static_cast<int64_t>(UINT64_C(0xA8B6F1C0B975C10C)));
  // Negative values are negated, as in the two MD5 cases above, so these must not be below zero.
  for (const char* t : {"x", "hello", "DravikService", "0123456789"}) EXPECT_GE(HashText64(t), 0) << t;
}
