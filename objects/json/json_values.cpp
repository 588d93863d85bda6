/*
 * Reads loosely typed JSON without letting jsoncpp throw at the caller. JsonKindOf sorts a value
 * by its numeric size, and the number getters switch on that kind before they call a jsoncpp
 * conversion. Lookups that fail return a shared null value, so JsonMember and JsonElement calls
 * can be chained and end in an empty text or 0.
 */
#include "objects/json/json_values.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Deep enough for folder trees of some forty levels, small enough for the
// parser's recursion.
constexpr int kJsonStackLimit = 200;

const Json::Value& NullValue() {
  // Static, so the reference handed out stays valid after the call and no caller's document is
  // touched.
  static const Json::Value null_value;
  return null_value;
}

}  // namespace

JsonKind JsonKindOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return JsonKind::kNull;
    case Json::intValue: {
      const Json::Int64 v = value.asInt64();
      return v >= -2147483647 && v <= 2147483647 ? JsonKind::kInt : JsonKind::kInt64;
    }
    case Json::uintValue: {
      // A value such as 3000000000 arrives unsigned but fits 64 signed bits, so it counts as
      // kInt64; 2^63 and above are kUInt64.
      const Json::UInt64 v = value.asUInt64();
      if (v <= 2147483647u) return JsonKind::kInt;
      return v <= static_cast<Json::UInt64>(INT64_MAX) ? JsonKind::kInt64 : JsonKind::kUInt64;
    }
    case Json::realValue:
      return JsonKind::kReal;
    case Json::stringValue:
      return JsonKind::kText;
    case Json::booleanValue:
      return JsonKind::kBool;
    case Json::arrayValue:
      return JsonKind::kArray;
    case Json::objectValue:
      return JsonKind::kObject;
  }
  return JsonKind::kNull;
}

bool IsJsonObjectOrNull(const Json::Value& value) {
  return value.type() == Json::objectValue || value.type() == Json::nullValue;
}

bool IsJsonArrayOrNull(const Json::Value& value) {
  return value.type() == Json::arrayValue || value.type() == Json::nullValue;
}

const Json::Value& JsonMember(const Json::Value& value, const char* name) {
  // Checked first because jsoncpp's find raises an error on values such as numbers or texts.
  if (value.type() != Json::objectValue) return NullValue();
  const Json::Value* found = value.find(name, name + std::char_traits<char>::length(name));
  return found != nullptr ? *found : NullValue();
}

const Json::Value& JsonElement(const Json::Value& value, uint64_t index) {
  // The index is compared at full 64-bit width before the cast; otherwise 4294967296 would wrap to
  // element 0.
  if (value.type() != Json::arrayValue || index >= value.size()) return NullValue();
  return value[static_cast<Json::ArrayIndex>(index)];
}

uint64_t JsonSize(const Json::Value& value) {
  return value.type() == Json::arrayValue ? value.size() : 0;
}

const char* JsonGetStr(const Json::Value& value) {
  if (value.type() != Json::stringValue) return "";
  const char* begin = nullptr;
  const char* end = nullptr;
  // jsoncpp keeps strings NUL-terminated; an embedded NUL simply ends the text.
  return value.getString(&begin, &end) && begin != nullptr ? begin : "";
}

// A kUInt64 value takes the default branch, since asInt64 would throw for it.
int64_t JsonGetInt(const Json::Value& value) {
  switch (JsonKindOf(value)) {
    case JsonKind::kInt:
    case JsonKind::kInt64:
      return value.asInt64();
    case JsonKind::kText:
      // "12abc" gives 12 and "abc" gives 0; a number too large is held at the nearest 64-bit
      // limit.
      return std::strtoll(JsonGetStr(value), nullptr, 10);
    default:
      return 0;
  }
}

double JsonGetDouble(const Json::Value& value) {
  switch (JsonKindOf(value)) {
    case JsonKind::kInt:
    case JsonKind::kInt64:
    case JsonKind::kReal:
      return value.asDouble();
    case JsonKind::kText:
      return std::strtod(JsonGetStr(value), nullptr);
    case JsonKind::kBool:
      return value.asBool() ? 1 : 0;
    default:
      return 0;
  }
}

bool ParseJsonText(std::string_view text, Json::Value* root) {
  *root = Json::Value();
  try {
    Json::CharReaderBuilder builder;
    // Past this depth jsoncpp throws instead of returning false, hence the catch below.
    builder["stackLimit"] = kJsonStackLimit;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (reader->parse(text.data(), text.data() + text.size(), root, &errors)) return true;
  } catch (const std::exception&) {
    // Nesting past the limit or memory exhaustion: refused like any bad text.
  }
  *root = Json::Value();
  // The root was reset just above because a failed parse can leave it partly filled.
  return false;
}
