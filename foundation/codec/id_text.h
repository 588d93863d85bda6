// The text forms in which passwords, ids and machine codes are stored and
// shown: the password digest, the id text (enciphered bytes as grouped
// upper-case hex, "1A2B3C4D - 5E6F7081") and the model file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kPwdDigestSize = 17;  // 16 hex digits and a terminator
constexpr size_t kIdTextSize = 20;     // FormatIdText
constexpr int kMaxIdHexBytes = 1000;   // EncodeIdHex writes nothing from here on

// The built-in text whose MD5 digest is the id key, the default of the setting
// that replaces it. Never logged.
extern const char kDefaultIdKeyText[];
// Sets the id key from its key text; the settings loader calls it once at
// start with the configured text. A null or empty text restores the default.
void SetIdKeyText(const char* text);

// The first 8 bytes of MD5 of text as 16 upper-case hex digits; a text that
// already has that form is copied unchanged. out holds kPwdDigestSize bytes.
void MakePwdDigest(const char* text, char* out);

// Enciphers len bytes with the id key and writes the id text into out; a len
// below 0 or of kMaxIdHexBytes or more gives the empty text.
void EncodeIdHex(const void* data, int len, std::string& out);
// The id text of an 8-byte value (little-endian); "00000000 - 00000000" for 0.
// out holds kIdTextSize bytes.
void FormatIdText(int64_t id, char* out);
// Reads an id text of any length ("-" and " - " separators, white space at the
// ends) back into out and deciphers it; stops at the first pair that is not two
// upper-case hex digits. Returns the number of bytes and puts a zero byte
// behind them; 0 when the text would need outSize bytes or more. The text
// itself is not changed.
int DecodeHexSecret(const char* text, uint8_t* out, int outSize);
// The value of an 8-byte id text; 0 for a text shorter than 16 digits and for
// the text of 0.
int64_t ParseMachineCode(const char* text);
// Decodes the middle part of "first.<16 characters>.rest" with the caller's
// 16-byte key into the model id and number (both 0 on failure) and returns the
// position behind the second '.', or null.
const char* ParseModelFileName(const char* name, const uint8_t* key, int64_t* number, int64_t* id);
