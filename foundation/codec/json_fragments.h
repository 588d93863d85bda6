// Hand-printed JSON: each writer appends one member (the name in double
// quotes, a colon, the value) and the caller's separator ("," , "", "}", "]," ...)
// to out, which grows as needed, and returns the number of characters it
// appended. Numbers never depend on the process locale; non-finite doubles are
// written as 0; strings are escaped and always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends text as the inside of a JSON string: '"' and '\' escaped, control
// characters as \b \f \n \r \t or \u00XX, and each byte that is not part of a
// well-formed UTF-8 sequence as U+FFFD.
void JsonEscapeAppend(std::string& out, std::string_view text);

// "name":value sep, the value already in JSON form.
int JsonPutRaw(std::string& out, const char* name, const char* value, const char* separator);
// "name":"value" sep.
int JsonPutString(std::string& out, const char* name, const char* value, const char* separator);
// "name":123 sep.
int JsonPutInt(std::string& out, const char* name, int64_t value, const char* separator);
// "name":"-5" sep: 64-bit ids travel as decimal texts.
int JsonPutInt64Text(std::string& out, const char* name, int64_t value, const char* separator);
// "name":31.50000000 sep: eight decimals; NaN and infinities as 0.00000000.
int JsonPutDouble(std::string& out, const char* name, double value, const char* separator);
// "name":"yyyy/mm/dd hh:mi:ss" sep, the local time of 32-bit seconds.
int JsonPutTime(std::string& out, const char* name, uint32_t seconds, const char* separator);
// "IP":"a.b.c.d", with the first octet from the high byte.
int JsonPutIp(std::string& out, uint32_t ip);
// CR LF and four blanks per level; nothing for a level of 0 or less (at most
// 1024 levels are written).
int JsonIndent(std::string& out, int level);
// Appends "," when index > 0, then text; returns the whole length of out.
int JsonAppendItem(std::string& out, const char* text, int index);
// Appends text; returns the number of characters appended.
int StrAppend(std::string& out, const char* text);
