// The websocket login token: 62 random bits, handed to the web client as 16
// upper-case hexadecimal digits (lowest byte first) and read back the same way.
#pragma once

#include <cstdint>
#include <string_view>

// '0'-'9', 'a'-'f', 'A'-'F' give their value; every other character 0.
uint8_t HexDigitValue(char c);

// A new token from the process-wide random source: two 31-bit draws, the
// first in the high half (bits 31 and 63 are 0). Its text goes to text.
int64_t MakeWsToken(char text[17]);
// The 16 digits of token, lowest byte first, and a NUL.
void FormatWsToken(int64_t token, char text[17]);
// A token text as the client sends it: the first 16 characters as 8 digit
// pairs (byte i from characters 2i and 2i+1); a short text fills the low
// bytes, an odd last character is ignored, a non-digit counts as 0.
int64_t ParseWsToken(std::string_view text);
// Equality that takes the same time wherever the two differ.
bool WsTokensEqual(int64_t a, int64_t b);

class DsCommu;
// Takes a user's tokens out of the table, so that none resumes a login after
// the account was deleted or its password changed: every token of user_id.
void RevokeWsTokensOf(DsCommu& engine, int64_t user_id);
