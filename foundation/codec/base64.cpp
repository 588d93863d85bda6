/*
 * Converts bytes to unpadded Base64 and back. One encoder takes the alphabet as an argument; both
 * decoders share DecodeGroups and differ in which characters count and what value each has.
 * Decoding goes four characters at a time and ends after the first group with fewer than four
 * counted characters.
 */
#include "foundation/codec/base64.h"

#include <array>
#include <cstring>

namespace {

uint8_t LooseValue(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '!' || c == '*' || c == '+' || c == '_') return 62;
  if (c == '=') return 0;
  return 63;
}

// Decodes groups of four values; take(i) tells whether the character at i of
// a group counts, value(c) gives its 6 bits.
template <typename Take, typename Value>
int DecodeGroups(const char* text, std::vector<uint8_t>& out, Take take, Value value) {
  // A null text gives an empty result, and a zero byte ends the text. The first character of a
  // group counts without asking take, so even a lone one yields a byte.
  out.clear();
  if (text == nullptr) return 0;
  size_t len = strlen(text);
  out.reserve(len / 4 * 3 + 3);
  for (size_t i = 0; i < len; i += 4) {
    uint32_t v[4] = {value(text[i]), 0, 0, 0};
    int taken = 1;
    for (size_t k = 1; k < 4; ++k) {
      if (i + k < len && take(text[i + k])) {
        v[k] = value(text[i + k]);
        ++taken;
      }
    }
    // Four 6-bit values make three bytes; the casts drop the bits that already went into the byte
    // before.
    uint8_t b0 = static_cast<uint8_t>(v[0] << 2 | v[1] >> 4);
    uint8_t b1 = static_cast<uint8_t>(v[1] << 4 | v[2] >> 2);
    uint8_t b2 = static_cast<uint8_t>(v[2] << 6 | v[3]);
    if (taken == 4) {
      out.insert(out.end(), {b0, b1, b2});
      continue;
    }
    out.push_back(b0);
    // "TQ" has the values 19 and 16: b0 is 77 and b1 is 0, so one byte comes out. "TR" (19, 17)
    // leaves b1 at 16, and that second byte is kept.
    if (taken == 3 || (taken == 2 && b1 != 0)) out.push_back(b1);
    break;
  }
  return static_cast<int>(out.size());
}

}  // namespace

int Base64EncodeWith(const void* data, int length, std::string& out, const char* alphabet) {
  out.clear();
  if (length <= 0) return 0;
  const auto* b = static_cast<const uint8_t*>(data);
  size_t n = static_cast<size_t>(length);
  out.reserve(n / 3 * 4 + 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    out += alphabet[b[i] >> 2];
    out += alphabet[(b[i] & 3) << 4 | b[i + 1] >> 4];
    out += alphabet[(b[i + 1] & 15) << 2 | b[i + 2] >> 6];
    out += alphabet[b[i + 2] & 63];
  }
  // One byte left over gives two characters and two give three, the unused low bits being 0: the
  // byte 77 becomes "TQ".
  if (n - i == 1) {
    out += alphabet[b[i] >> 2];
    out += alphabet[(b[i] & 3) << 4];
  } else if (n - i == 2) {
    out += alphabet[b[i] >> 2];
    out += alphabet[(b[i] & 3) << 4 | b[i + 1] >> 4];
    out += alphabet[(b[i + 1] & 15) << 2];
  }
  return static_cast<int>(out.size());
}

int Base64UrlEncode(const void* data, int length, std::string& out) {
  return Base64EncodeWith(data, length, out, kBase64Program);
}

// Since '=' is not counted, "TQ==" ends as a short group and gives the single byte 77.
int Base64DecodeLoose(const char* text, std::vector<uint8_t>& out) {
  return DecodeGroups(
      text, out, [](char c) { return c != '='; }, [](char c) { return uint32_t{LooseValue(c)}; });
}

// Every character counts here, so "TQ==" is a whole group and gives 77, 0, 0; texts are expected
// without padding.
int Base64UrlDecode(const char* text, std::vector<uint8_t>& out) {
  std::array<uint8_t, 256> table{};  // bytes outside the alphabet count as 0
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kBase64Url[i])] = static_cast<uint8_t>(i);
  return DecodeGroups(
      text, out, [](char) { return true; },
      [&table](char c) { return uint32_t{table[static_cast<uint8_t>(c)]}; });
}
