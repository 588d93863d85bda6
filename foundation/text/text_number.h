// Number, IPv4 and small text helpers on zero-terminated byte strings.
// Stateless; callable from any thread. White space is exactly blank, tab,
// carriage return and line feed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kInt64TextSize = 21;     // Int64ToText
constexpr size_t kIpTextSize = 16;        // IpToText
constexpr size_t kByteSizeTextSize = 32;  // FormatByteSize

inline bool IsTextSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsTextDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an integer at *p the way "%d" does: white space skipped, an optional
// sign, then digits. A value beyond int32 saturates instead of overflowing.
// On success *p moves behind the digits; false (and *p unchanged) when no digit.
bool ReadScanInt32(const char** p, int32_t* value);

// "0x"/"0X" and up to 16 hex digits, else up to 23 decimal digits wrapping in
// 64 bits; no sign. Null or empty gives 0.
int64_t ParseInt64Text(const char* text);
// Up to 10 decimal digits wrapping in 32 bits; no sign.
int32_t ParseIntText(const char* text);
// Decimal text of value into out (kInt64TextSize bytes); returns out.
char* Int64ToText(int64_t value, char* out);
// 1 when every character is a digit (the empty text too), else 0.
int IsAllDigits(const char* text);
// "1.5 G", "3.0 M", "512.5 K" or "100 B" into out (kByteSizeTextSize bytes),
// in the same form whatever the process locale.
void FormatByteSize(int64_t size, char* out);

// "%d.%d.%d.%d" with the first octet from the high byte into out
// (kIpTextSize bytes); the number of characters written.
int IpToText(uint32_t ip, char* out);
// Reads "%d.%d.%d.%d", missing numbers taken as 0, without a range check.
uint32_t TextToIp(const char* text);

// Fills all size bytes of dst with zero and copies at most size - 1 characters
// of src; does nothing when dst == src, either is null or size is 0.
void StrCopyBounded(char* dst, const char* src, size_t size);
// Removes leading and trailing white space in place; null is ignored.
void StrTrim(char* text);
// Two upper-case hex digits per byte, the separator (null: "\n") before every
// group-th byte when group > 0. out needs 2 * count + separators + 1 bytes.
// Returns the number of characters written.
int HexDumpSep(const void* data, int count, char* out, int group, const char* separator);

// A non-negative hash of a text: the first 8 bytes of its MD5 digest as a
// little-endian int64, negated when negative (-2^63 stays as it is); 0 for a
// null or empty text.
int64_t HashText64(const char* text);

// Haversine distance in kilometres on a sphere of radius 6378.137 km.
double GetDistanceKm(double lng1, double lat1, double lng2, double lat2);
