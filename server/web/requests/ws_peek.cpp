// A look at a message before it is parsed, so that a request longer than its
// kind may be, or one made of masses of tiny values, is refused without the
// cost of parsing it.
#include <cctype>
#include <cstdint>

#include "server/web/requests/ws_request.h"

WsMessagePeek PeekWsMessage(std::string_view text) {
  WsMessagePeek peek;
  peek.values = 1;
  int depth = 0;
  bool cmdid_key = false;  // the last top-level string was the key "cmdid"
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t start = ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (depth == 1) cmdid_key = text.substr(start, i - start) == "cmdid";
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        ++peek.values;
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        break;
      case ',':
        ++peek.values;
        cmdid_key = false;
        break;
      case ':':
        if (depth == 1 && cmdid_key) {
          size_t k = i + 1;
          while (k < text.size() && isspace(static_cast<unsigned char>(text[k]))) ++k;
          const bool negative = k < text.size() && text[k] == '-';
          if (negative) ++k;
          int64_t value = 0;
          for (; k < text.size() && isdigit(static_cast<unsigned char>(text[k])) && value <= INT32_MAX; ++k) {
            value = value * 10 + (text[k] - '0');
          }
          if (value <= INT32_MAX) peek.cmdid = static_cast<int>(negative ? -value : value);
        }
        cmdid_key = false;
        break;
      default:
        break;
    }
  }
  return peek;
}
