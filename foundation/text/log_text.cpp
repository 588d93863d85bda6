/*
 * Copies text byte by byte, writing the bytes that could upset a log line as \xNN.
 */
#include "foundation/text/log_text.h"

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The parameter is unsigned because UTF-8 bytes from 0x80 up would be negative in a signed char
// and count as control bytes.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string LogSafeText(std::string_view text, size_t max_len) {
  // The limit counts bytes before escaping; the result can be up to four times as long.
  if (text.size() > max_len) text = text.substr(0, max_len);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Escaping the backslash turns a literal \x0A in the text into \x5Cx0A, so it cannot pass for
    // an escaped line feed.
    if (IsControl(c) || c == '[' || c == ']' || c == '\\') {
      AppendEscaped(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string LogSafeLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c)) {
      AppendEscaped(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}
