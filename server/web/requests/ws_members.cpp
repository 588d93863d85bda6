/*
 * Converts the members of a JSON request into fixed-width numbers, bounded text fields and id
 * arrays. The readers that take a name fetch the member first; those for text and ids then share
 * their conversion with list elements. For lists, the count is settled before anything is written,
 * since the id writer trusts the count it is given.
 */
#include "server/web/requests/ws_members.h"

#include <cstring>

#include "foundation/codec/bytes.h"
#include "server/engine/skb.h"

#include "foundation/text/text_number.h"
#include "foundation/text/time_text.h"
#include "objects/json/json_values.h"

int32_t WsInt(const Json::Value& msg, const char* name) {
  // The unsigned step keeps just the low 32 bits, so 4294967297 reads as 1.
  return static_cast<int32_t>(static_cast<uint32_t>(JsonGetInt(JsonMember(msg, name))));
}

int64_t WsIntWide(const Json::Value& msg, const char* name) { return WsInt(msg, name); }

double WsDouble(const Json::Value& msg, const char* name) { return JsonGetDouble(JsonMember(msg, name)); }

uint8_t WsByte(const Json::Value& msg, const char* name) {
  return static_cast<uint8_t>(JsonGetInt(JsonMember(msg, name)) & 0xff);
}

uint8_t WsFlag(const Json::Value& msg, const char* name) { return JsonGetInt(JsonMember(msg, name)) != 0 ? 1 : 0; }

int64_t WsIdValue(const Json::Value& value) { return ParseInt64Text(JsonGetStr(value)); }

int64_t WsIdText(const Json::Value& msg, const char* name) { return WsIdValue(JsonMember(msg, name)); }

int32_t WsTimeText(const Json::Value& msg, const char* name) {
  const int64_t t = ParseTimeText(JsonGetStr(JsonMember(msg, name)));
  return t > 0 && t <= INT32_MAX ? static_cast<int32_t>(t) : 0;
}

size_t WsUtf8Prefix(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  // text[n] is the first byte left out; if it is a continuation byte, the cut splits a character.
  // For the bytes 61 C3 A9 and max 2, n steps from 2 to 1 and the whole two-byte character goes.
  size_t n = max;
  // Step back over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void WsText(char* field, size_t size, const Json::Value& msg, const char* name) {
  WsTextValue(field, size, JsonMember(msg, name));
}

void WsTextValue(char* field, size_t size, const Json::Value& value) {
  if (size == 0) return;
  const char* text = JsonGetStr(value);
  // Looks at up to size bytes, one more than fits, so that WsUtf8Prefix can tell an exact fit from
  // a cut.
  const size_t n = WsUtf8Prefix(std::string_view(text, strnlen(text, size)), size - 1);
  memset(field, 0, size);
  memcpy(field, text, n);
}

bool WsIntInRange(const Json::Value& value, int64_t lo, int64_t hi, int64_t* out) {
  const JsonKind kind = JsonKindOf(value);
  if (kind == JsonKind::kNull) {
    *out = 0;
    // Null counts as 0 and still has to lie in the range, so a member with lo = 1 cannot be left
    // out.
    return lo <= 0 && 0 <= hi;
  }
  if (kind != JsonKind::kInt && kind != JsonKind::kInt64) return false;
  const int64_t v = JsonGetInt(value);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool WsIsList(const Json::Value& msg, const char* name) { return IsJsonArrayOrNull(JsonMember(msg, name)); }

uint32_t WsListCount(const Json::Value& list) {
  if (JsonSize(list) == 0) return 0;
  // Walked in order: an index lookup searches the array's tree each time.
  uint32_t n = 0;
  for (auto it = list.begin(); it != list.end() && n < UINT32_MAX && !it->isNull(); ++it) ++n;
  return n;
}

uint32_t WsListFit(const Json::Value& list, int64_t fixed, int64_t stride) {
  const uint32_t n = WsListCount(list);
  // Dividing the free space avoids overflow in n * stride. A list that is too long gives 0, not a
  // shortened count.
  return stride > 0 && fixed < kMaxMsgLen && n <= (kMaxMsgLen - fixed) / stride ? n : 0;
}

void WsPutIds(uint8_t* at, const Json::Value& list, uint32_t n) {
  // Writes 8 * n bytes without a bounds check; the caller must have reserved them.
  for (uint32_t i = 0; i < n; ++i) StoreI64(at + 8 * i, WsIdValue(JsonElement(list, i)));
}

const Json::Value* WsObject(const Json::Value& msg, const char* name) {
  const Json::Value& v = JsonMember(msg, name);
  return v.type() == Json::objectValue ? &v : nullptr;
}

bool WsIsInt(const Json::Value& msg, const char* name) { return JsonKindOf(JsonMember(msg, name)) == JsonKind::kInt; }

bool WsIsText(const Json::Value& msg, const char* name) {
  return JsonKindOf(JsonMember(msg, name)) == JsonKind::kText;
}
