/*
 * Makes, prints, parses and compares web login tokens, and drops a user's tokens from the engine's
 * table. Formatting and parsing use the same byte order, so a token survives the round trip
 * through its text.
 */
#include "server/web/ws_token.h"

#include "foundation/sys/random.h"
#include "server/engine/ds_commu.h"

uint8_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

void FormatWsToken(int64_t token, char text[17]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const uint64_t bits = static_cast<uint64_t>(token);
  for (int i = 0; i < 8; ++i) {
    // Token 0x1A2B has low byte 0x2B, so its text is "2B1A" followed by twelve zeros.
    const unsigned byte = static_cast<unsigned>(bits >> (8 * i)) & 0xffu;
    text[2 * i] = kDigits[byte >> 4];
    text[2 * i + 1] = kDigits[byte & 15];
  }
  text[16] = 0;
}

int64_t MakeWsToken(char text[17]) {
  const uint64_t high = static_cast<uint32_t>(g_Random.Next31(true));
  const uint64_t low = static_cast<uint32_t>(g_Random.Next31(true));
  const int64_t token = static_cast<int64_t>((high << 32) | low);
  FormatWsToken(token, text);
  return token;
}

int64_t ParseWsToken(std::string_view text) {
  if (text.size() > 16) text = text.substr(0, 16);
  uint64_t bits = 0;
  // Written as i + 1 because size() - 1 would wrap on an empty text, which parses to 0.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const uint64_t byte = (uint64_t{HexDigitValue(text[i])} << 4) | HexDigitValue(text[i + 1]);
    bits |= byte << (8 * (i / 2));
  }
  return static_cast<int64_t>(bits);
}

bool WsTokensEqual(int64_t a, int64_t b) {
  // The XOR folds all 64 bits into one value, so no byte decides early.
  volatile uint64_t diff = static_cast<uint64_t>(a) ^ static_cast<uint64_t>(b);
  return diff == 0;
}

void RevokeWsTokensOf(DsCommu& engine, int64_t user_id) {
  engine.RemoveTokensWhere([user_id](const WsSession& s) { return s.user_id == user_id; });
}
