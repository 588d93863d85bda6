/*
 * Converts between zero-terminated text and integers, IPv4 addresses and byte sizes, with helpers
 * for copying, trimming, hex output, hashing and distance. The number parsers take a leading digit
 * run and ignore what follows; on overflow ReadScanInt32 saturates, while ParseInt64Text and
 * ParseIntText wrap. TextToIp steps from number to number with the cursor that ReadScanInt32
 * moves.
 */
#include "foundation/text/text_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"

bool ReadScanInt32(const char** p, int32_t* value) {
  const char* s = *p;
  while (IsTextSpace(*s)) ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = (*s++ == '-');
  if (!IsTextDigit(*s)) return false;
  // Accumulate the magnitude with a ceiling so a long digit run cannot overflow.
  constexpr int64_t kCeiling = int64_t{1} << 32;
  int64_t magnitude = 0;
  for (; IsTextDigit(*s); ++s) {
    // Digits past the ceiling are still consumed, so the cursor ends behind the whole run.
    if (magnitude < kCeiling) magnitude = magnitude * 10 + (*s - '0');
  }
  int64_t v = negative ? -magnitude : magnitude;
  // "-2147483649" arrives here as -2147483649, which int64 holds, and is raised to -2147483648.
  if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
  *value = static_cast<int32_t>(v);
  *p = s;
  return true;
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int64_t ParseInt64Text(const char* text) {
  if (text == nullptr) return 0;
  uint64_t value = 0;
  // A bare "0x" fails the text[2] test; the decimal loop then stops at the x and gives 0.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != 0) {
    // Sixteen digits of four bits just fill value, so no shift loses a bit: "0x1F" gives 1, then
    // 31.
    for (int i = 2; i < 18; ++i) {
      int d = HexDigitValue(text[i]);
      if (d < 0) break;
      value = (value << 4) | static_cast<uint64_t>(d);
    }
    return static_cast<int64_t>(value);
  }
  for (int i = 0; i < 23 && IsTextDigit(text[i]); ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');  // wraps by design
  }
  return static_cast<int64_t>(value);
}

int32_t ParseIntText(const char* text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  // "4294967295" gives -1 and "4294967296" gives 0.
  for (int i = 0; i < 10 && IsTextDigit(text[i]); ++i) {
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return static_cast<int32_t>(value);
}

char* Int64ToText(int64_t value, char* out) {
  // Negating as unsigned gives -2^63 its magnitude 2^63, which int64 cannot hold.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[20];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse; the do loop still yields one
  // digit for 0.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* p = out;
  if (value < 0) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  *p = 0;
  return out;
}

int IsAllDigits(const char* text) {
  if (text == nullptr) return 1;
  for (; *text != 0; ++text) {
    if (!IsTextDigit(*text)) return 0;
  }
  return 1;
}

void FormatByteSize(int64_t size, char* out) {
  struct Unit {
    int64_t bytes;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{int64_t{1} << 30, " G"}, {int64_t{1} << 20, " M"}, {1024, " K"}};
  for (const Unit& unit : kUnits) {
    // The largest unit that fits wins: 1536 passes over G and M and becomes "1.5 K". Negative
    // sizes fit none and end in the "B" form.
    if (size < unit.bytes) continue;
    double scaled = static_cast<double>(size) / static_cast<double>(unit.bytes);
    // to_chars: the decimal point never follows the process locale.
    auto r = std::to_chars(out, out + kByteSizeTextSize - 3, scaled, std::chars_format::fixed, 1);
    char* end = r.ec == std::errc() ? r.ptr : out;
    // to_chars writes no terminator; the three bytes are the blank, the letter and the closing
    // zero, for which its limit left room.
    memcpy(end, unit.suffix, 3);
    return;
  }
  snprintf(out, kByteSizeTextSize, "%d B", static_cast<int32_t>(static_cast<uint32_t>(size)));
}

int IpToText(uint32_t ip, char* out) {
  return snprintf(out, kIpTextSize, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                  ip & 255);
}

uint32_t TextToIp(const char* text) {
  if (text == nullptr) return 0;
  int32_t part[4] = {0, 0, 0, 0};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // Stopping early leaves the remaining parts 0: "10.1" gives 0x0A010000.
      if (*p != '.') break;
      ++p;
    }
    if (!ReadScanInt32(&p, &part[i])) break;
  }
  return (static_cast<uint32_t>(part[0]) << 24) | (static_cast<uint32_t>(part[1]) << 16) |
         (static_cast<uint32_t>(part[2]) << 8) | static_cast<uint32_t>(part[3]);
}

void StrCopyBounded(char* dst, const char* src, size_t size) {
  // With dst == src the memset below would erase the text before it is copied.
  if (dst == src || dst == nullptr || src == nullptr || size == 0) return;
  memset(dst, 0, size);
  for (size_t i = 0; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
}

void StrTrim(char* text) {
  if (text == nullptr) return;
  size_t start = 0;
  while (IsTextSpace(text[start])) ++start;
  // For "  ab " start is 2 and len 3; the move includes the terminator, and the loop behind it
  // cuts len to 2.
  size_t len = strlen(text + start);
  if (start > 0) memmove(text, text + start, len + 1);
  while (len > 0 && IsTextSpace(text[len - 1])) --len;
  text[len] = 0;
}

int HexDumpSep(const void* data, int count, char* out, int group, const char* separator) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (separator == nullptr) separator = "\n";
  size_t sep_len = strlen(separator);
  const auto* bytes = static_cast<const uint8_t*>(data);
  char* p = out;
  for (int j = 0; j < count; ++j) {
    // Testing before each byte but the first puts separators only between groups: five bytes in
    // groups of two get two separators.
    if (j > 0 && group > 0 && sep_len > 0 && j % group == 0) {
      memcpy(p, separator, sep_len);
      p += sep_len;
    }
    *p++ = kHex[bytes[j] >> 4];
    *p++ = kHex[bytes[j] & 15];
  }
  *p = 0;
  return static_cast<int>(p - out);
}

int64_t HashText64(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  size_t len = strlen(text);
  uint8_t digest[kMd5DigestSize];
  // Md5Digest is given its length as int32, so only the first INT32_MAX bytes of a longer text
  // count.
  Md5Digest(digest, text, static_cast<int32_t>(len > INT32_MAX ? INT32_MAX : len));
  uint64_t bits = LoadU64(digest);
  // Negate in unsigned arithmetic so the most negative value stays as it is.
  if (static_cast<int64_t>(bits) < 0) bits = 0 - bits;
  return static_cast<int64_t>(bits);
}

double GetDistanceKm(double lng1, double lat1, double lng2, double lat2) {
  constexpr double kRadiusKm = 6378.137;
  constexpr double kRad = M_PI / 180.0;
  lat1 *= kRad;
  lat2 *= kRad;
  lng1 *= kRad;
  lng2 *= kRad;
  double half_lat = (lat1 - lat2) / 2;
  double half_lng = (lng1 - lng2) / 2;
  double a = sin(half_lat) * sin(half_lat) + cos(lat1) * cos(lat2) * sin(half_lng) * sin(half_lng);
  // The angle between the points is 2 * asin(sqrt(a)); one degree of latitude on the same meridian
  // gives about 111.3 km.
  return 2 * kRadiusKm * asin(sqrt(a));
}
