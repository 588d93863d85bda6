// Readers and writers of the length-prefixed texts inside object records.
// A record text carries a uint8 or int32 byte count and no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reads a text whose prefix is width bytes (1: uint8, anything else: int32)
// at *pos into a fixed buffer of max bytes (at most max - 1 bytes of text,
// NUL-terminated). With skip set only *pos advances. The length goes to
// *outLen when given. False when the prefix or the text runs past the record
// or the length is negative or too long.
bool ReadLenStr(std::span<const uint8_t> record, size_t* pos, char* dest, int32_t max,
                int width, bool skip = false, int32_t* outLen = nullptr);
// The same into an owned text of at most max bytes.
bool ReadLenStr(std::span<const uint8_t> record, size_t* pos, std::string* dest, int32_t max,
                int width, bool skip = false, int32_t* outLen = nullptr);
// A uint8-prefixed text into a fixed buffer of max bytes.
bool ReadByteLenStr(std::span<const uint8_t> record, size_t* pos, char* dest, int32_t max);

// Appends an int32 length and the text bytes, cut to maxLen bytes when maxLen > 0.
void AppendLenStr(std::vector<uint8_t>& buf, std::string_view text, int32_t maxLen = 0);
// Appends a uint8 length and at most maxLen (at most 255) bytes of the text.
void AppendByteLenStr(std::vector<uint8_t>& buf, std::string_view text, int32_t maxLen = 255);

// The text of a fixed NUL-terminated field (up to the first NUL or the end).
std::string_view FieldText(const char* field, size_t size);
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}
// Copies text into a fixed field of size bytes, cut to size - 1 bytes, NUL-padded.
void SetFieldText(char* field, size_t size, std::string_view text);
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  SetFieldText(field, N, text);
}

// Replaces a sign's comment: emptied for an empty text, else the first n bytes
// cut at their first invalid UTF-8 sequence. 1 set, 0 emptied, -1 out of memory
// or not a sign.
int SetObjText(void* object, int32_t type, std::string_view text);
