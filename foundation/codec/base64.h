// Base64 without "=" padding in three alphabets, one encoder and two decoders.
// Texts in the program order are read back with Base64DecodeLoose, texts in
// the URL alphabet with Base64UrlDecode; the two are not interchangeable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// RFC 4648 section 4: HTTP Basic authorization.
inline constexpr char kBase64Standard[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The program's own order ('_' is 62, '-' is 63): binary records in text
// columns and settings, binary data inside JSON answers.
inline constexpr char kBase64Program[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
// RFC 4648 section 5 ('-' is 62, '_' is 63): model names in web paths.
inline constexpr char kBase64Url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes length bytes into out (replacing it) with the 64-character alphabet;
// no padding. Returns the number of characters; a length of 0 or less gives 0.
int Base64EncodeWith(const void* data, int length, std::string& out, const char* alphabet);
// Base64EncodeWith in the program order ("_-").
int Base64UrlEncode(const void* data, int length, std::string& out);

// The tolerant decoder: reads the program order and the standard alphabet
// alike ('+', '_', '!', '*' are 62, '=' is 0, any other character 63) and stops
// after the first group of four that is not whole. out is replaced; returns
// the number of bytes.
int Base64DecodeLoose(const char* text, std::vector<uint8_t>& out);
// The strict decoder of the URL alphabet ("-_"): every other byte, '=' too,
// counts as 0. out is replaced; returns the number of bytes.
int Base64UrlDecode(const char* text, std::vector<uint8_t>& out);
