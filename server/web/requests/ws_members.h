// How request members are read: every member of a web client's request goes
// through these, which test the JSON kind first and never throw. A member
// that is absent reads as null.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// JsonGetInt cut to its low 32 bits.
int32_t WsInt(const Json::Value& msg, const char* name);
// As WsInt, sign-extended.
int64_t WsIntWide(const Json::Value& msg, const char* name);
double WsDouble(const Json::Value& msg, const char* name);
// The low 8 bits of JsonGetInt.
uint8_t WsByte(const Json::Value& msg, const char* name);
// 1 when JsonGetInt is not 0.
uint8_t WsFlag(const Json::Value& msg, const char* name);
// A decimal (or "0x" hexadecimal) text as int64; a number reads 0.
int64_t WsIdText(const Json::Value& msg, const char* name);
// A "yyyy/mm/dd hh:mi:ss" text as seconds since 1970; 0 when it cannot be read.
int32_t WsTimeText(const Json::Value& msg, const char* name);
// At most size - 1 bytes of a text member into field, cut on a character
// boundary, the rest of it 0.
void WsText(char* field, size_t size, const Json::Value& msg, const char* name);
// The same for a value (a list element); anything but a text writes "".
void WsTextValue(char* field, size_t size, const Json::Value& value);
// The longest prefix of text of at most max bytes that ends on a UTF-8
// character boundary.
size_t WsUtf8Prefix(std::string_view text, size_t max);
// A number bound for a fixed-width field: an absent or null member reads 0;
// an integer within [lo, hi] reads as itself; anything else is refused (false).
bool WsIntInRange(const Json::Value& value, int64_t lo, int64_t hi, int64_t* out);
// True for an array, an absent member and null: what a list may be.
bool WsIsList(const Json::Value& msg, const char* name);
// Elements of an array before its first null; 0 for anything else.
uint32_t WsListCount(const Json::Value& list);
// The elements of a list (WsListCount) when there are some and n of stride
// bytes fit a packet body beside fixed bytes; else 0.
uint32_t WsListFit(const Json::Value& list, int64_t fixed, int64_t stride);
// An id text (decimal or "0x" hexadecimal) as int64; a number reads 0.
int64_t WsIdValue(const Json::Value& value);
// The first n elements of a list of id texts as int64 values from at.
void WsPutIds(uint8_t* at, const Json::Value& list, uint32_t n);
// Whether the member is a JSON integer (no fraction, within int32) or a text.
bool WsIsInt(const Json::Value& msg, const char* name);
bool WsIsText(const Json::Value& msg, const char* name);
// The member when it is an object, else null (absent, null and other kinds alike).
const Json::Value* WsObject(const Json::Value& msg, const char* name);
