/*
 * Builds JSON by appending to a string the caller owns. The member writers all end in PutMember,
 * which writes the escaped name, runs a callback for the value, adds the separator and counts what
 * was appended. Integers, doubles, times and addresses are first formatted into a local buffer and
 * then passed on as a raw or a quoted value. No state is kept between calls, so braces, brackets
 * and the choice of separators remain the caller's business.
 */
#include "foundation/codec/json_fragments.h"

#include <charconv>
#include <cmath>

#include "foundation/text/text_number.h"
#include "foundation/text/time_text.h"

namespace {

// Length of the well-formed UTF-8 sequence at s (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // Has no bounds check of its own: a byte behind the lead may be read only after cont() has
  // confirmed it exists. The caller guarantees i < s.size().
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (byte(k) & 0xC0) == 0x80; };
  uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; they fall
  // through to 0, as do stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Appends "name": and the value that put() appends, then the separator; the
// number of characters appended.
template <typename Put>
int PutMember(std::string& out, const char* name, const char* separator, Put put) {
  // The count starts here, so it covers quotes, escapes and the separator, in bytes of UTF-8.
  size_t start = out.size();
  out += '"';
  JsonEscapeAppend(out, name != nullptr ? name : "");
  out += "\":";
  put();
  if (separator != nullptr) out += separator;
  return static_cast<int>(out.size() - start);
}

}  // namespace

void JsonEscapeAppend(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    auto u = static_cast<uint8_t>(c);
    if (u >= 0x80) {
      size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        // The UTF-8 form of U+FFFD. Only one input byte is skipped, so the next is judged by
        // itself: E2 28 becomes U+FFFD followed by "(".
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
}

int JsonPutRaw(std::string& out, const char* name, const char* value, const char* separator) {
  return PutMember(out, name, separator, [&] { out += value != nullptr ? value : ""; });
}

int JsonPutString(std::string& out, const char* name, const char* value, const char* separator) {
  return PutMember(out, name, separator, [&] {
    out += '"';
    JsonEscapeAppend(out, value != nullptr ? value : "");
    out += '"';
  });
}

int JsonPutInt(std::string& out, const char* name, int64_t value, const char* separator) {
  char digits[kInt64TextSize];
  return JsonPutRaw(out, name, Int64ToText(value, digits), separator);
}

int JsonPutInt64Text(std::string& out, const char* name, int64_t value, const char* separator) {
  char digits[kInt64TextSize];
  return JsonPutString(out, name, Int64ToText(value, digits), separator);
}

int JsonPutDouble(std::string& out, const char* name, double value, const char* separator) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) value = 0;
  char text[400];  // the widest double with eight decimals is about 320 characters
  // to_chars writes no terminator, so one byte is held back for the zero stored at r.ptr.
  auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 8);
  *(r.ec == std::errc() ? r.ptr : text) = 0;
  return JsonPutRaw(out, name, text, separator);
}

int JsonPutTime(std::string& out, const char* name, uint32_t seconds, const char* separator) {
  char text[kTimeTextSize];
  return JsonPutString(out, name, FormatTimeText(int64_t{seconds}, text), separator);
}

int JsonPutIp(std::string& out, uint32_t ip) {
  char text[kIpTextSize];
  IpToText(ip, text);
  return JsonPutString(out, "IP", text, ",");
}

int JsonIndent(std::string& out, int level) {
  if (level <= 0) return 0;
  // Bounds the growth of out; the return value uses the reduced level, so it still matches what
  // was appended. Level 2 gives CR LF and 8 blanks, and returns 10.
  if (level > 1024) level = 1024;
  out += "\r\n";
  out.append(static_cast<size_t>(level) * 4, ' ');
  return 2 + 4 * level;
}

// Unlike the member writers, returns the total length, so the results of several calls must not be
// added up.
int JsonAppendItem(std::string& out, const char* text, int index) {
  if (index > 0) out += ',';
  if (text != nullptr) out += text;
  return static_cast<int>(out.size());
}

int StrAppend(std::string& out, const char* text) {
  if (text == nullptr) return 0;
  size_t start = out.size();
  out += text;
  return static_cast<int>(out.size() - start);
}
