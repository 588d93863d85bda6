// UTF-8 and UTF-16 conversions and in-place text edits.
//
// Text inside the server is zero-terminated UTF-8. UTF-16 (char16_t, since
// wchar_t is 32 bits here) appears only where a settings store or a window
// wants it. Only the Basic Multilingual Plane is carried: the decoder drops
// 4-byte sequences and the encoder writes every 16-bit unit on its own, so a
// surrogate unit becomes a 3-byte sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes text into out, or into a new zeroed buffer of (length + 1) units
// (DmMallocZero; the caller frees it with DmFree) when out is null; out must
// hold strlen(text) + 1 units. Decoding stops at the first malformed sequence,
// keeping what came before. The number of units goes to count when given.
char16_t* Utf8ToWide(const char* text, char16_t* out, int32_t* count);

// Decodes into a caller buffer of capacity units. The number of units, or -1
// when an argument is null or the result with its terminator does not fit
// (out is then untouched).
int Utf8ToWideBuf(const char* text, char16_t* out, int capacity);

// Encodes as far as it fits into capacity bytes and terminates; the number of
// bytes written (without the terminator).
int WideToUtf8(const char16_t* wide, char* out, int capacity);

// Cuts text in place at its first malformed sequence; the length kept.
int CutInvalidUtf8(char* text);

// The decoded text; a null text gives the empty string.
std::u16string Utf8ToCString(const char* text);

// The number of UTF-16 units that a well-formed UTF-8 text takes (a 4-byte
// character counts two); -1 for a null or malformed text (overlong forms,
// surrogates, values above U+10FFFF, cut sequences). Paths are checked with it.
int Utf16UnitCount(const char* text);

// Replaces occurrences of find by replacement in place, searching on behind
// each inserted replacement; at most limit replacements (0: all). Nothing
// happens for a null text or an empty find. The buffer must have room for the
// grown text; StrReplaceAllBounded checks that instead.
void StrReplaceAll(char* text, const char* find, const char* replacement, int limit);

// As StrReplaceAll in a buffer of capacity bytes: stops before a replacement
// that would not fit with the terminator. The number of replacements made.
int StrReplaceAllBounded(char* text, size_t capacity, const char* find, const char* replacement,
                         int limit);
