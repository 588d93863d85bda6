// Tolerant single-value getters for JSON from outside, and the parse entry
// point every reader uses. A missing member or one of another kind reads as
// the empty text or 0; nothing here throws.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string_view>

// The kinds a reader tells apart. jsoncpp files non-negative integers above
// 2^31 - 1 as unsigned; these kinds follow the number's value instead.
enum class JsonKind {
  kNull,
  kInt,     // -2147483647 .. 2147483647
  kInt64,   // any other value that fits a signed 64-bit integer
  kUInt64,  // 2^63 .. 2^64 - 1
  kReal,
  kText,
  kBool,
  kArray,
  kObject,
};

JsonKind JsonKindOf(const Json::Value& value);
bool IsJsonObjectOrNull(const Json::Value& value);
bool IsJsonArrayOrNull(const Json::Value& value);

// Member of an object; null for a missing member and for a value that is not
// an object (never throws, never adds the member).
const Json::Value& JsonMember(const Json::Value& value, const char* name);
// Element of an array; null past the end and for a value that is not an array.
const Json::Value& JsonElement(const Json::Value& value, uint64_t index);
// Number of elements of an array, 0 for anything else.
uint64_t JsonSize(const Json::Value& value);

// The text of a text value, else "" (never null).
const char* JsonGetStr(const Json::Value& value);
// Integer and 64-bit integer values; the leading decimal number of a text
// (blanks and a sign allowed); 0 for everything else, reals included.
int64_t JsonGetInt(const Json::Value& value);
// Integers and reals; the leading number of a text; 1 for true; 0 otherwise.
double JsonGetDouble(const Json::Value& value);

// Parses a JSON text from outside with a small nesting limit; false (and a
// null root) for text that is not JSON or nests too deep.
bool ParseJsonText(std::string_view text, Json::Value* root);
