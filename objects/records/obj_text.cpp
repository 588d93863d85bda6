/*
 * Moves texts between object records, fixed character fields and a sign's comment. Both ReadLenStr
 * forms pass through one check of prefix and length, and they advance the record position only on
 * success, so a caller can try again from the same place. Lengths and cuts are in bytes, so
 * shortening may split a UTF-8 character.
 */
#include "objects/records/obj_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/codec/bytes.h"
#include "foundation/text/utf.h"
#include "objects/records/sign_obj.h"
#include "objects/records/obj_types.h"

namespace {

// Reads the prefix and checks the text against the record; the text's offset
// and length on success.
bool ReadPrefix(std::span<const uint8_t> record, size_t* pos, int width, int64_t limit,
                size_t* textAt, int64_t* textLen) {
  const size_t prefix = width == 1 ? 1 : 4;
  // The first test must come before the subtraction, which would wrap for a position past the end.
  if (*pos > record.size() || record.size() - *pos < prefix) return false;
  const int64_t n = width == 1 ? record[*pos] : LoadI32(record.data() + *pos);
  // An int32 prefix can be negative; it has to be refused before the unsigned comparison below.
  if (n < 0 || n > limit) return false;
  const size_t at = *pos + prefix;
  if (static_cast<uint64_t>(n) > record.size() - at) return false;
  *textAt = at;
  *textLen = n;
  return true;
}

}  // namespace

bool ReadLenStr(std::span<const uint8_t> record, size_t* pos, char* dest, int32_t max,
                int width, bool skip, int32_t* outLen) {
  if (max < 1) return false;
  size_t at = 0;
  int64_t n = 0;
  // One byte of the buffer is held back for the terminating NUL.
  if (!ReadPrefix(record, pos, width, max - 1, &at, &n)) return false;
  if (!skip) {
    if (n > 0) memcpy(dest, record.data() + at, static_cast<size_t>(n));
    dest[n] = 0;
  }
  *pos = at + static_cast<size_t>(n);
  if (outLen) *outLen = static_cast<int32_t>(n);
  return true;
}

bool ReadLenStr(std::span<const uint8_t> record, size_t* pos, std::string* dest, int32_t max,
                int width, bool skip, int32_t* outLen) {
  size_t at = 0;
  int64_t n = 0;
  if (!ReadPrefix(record, pos, width, max, &at, &n)) return false;
  // A null dest acts like skip: the text is checked and passed over.
  if (!skip && dest) {
    try {
      dest->assign(reinterpret_cast<const char*>(record.data() + at), static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      // *pos has not moved yet, so the text can be read again.
      return false;
    }
  }
  *pos = at + static_cast<size_t>(n);
  if (outLen) *outLen = static_cast<int32_t>(n);
  return true;
}

bool ReadByteLenStr(std::span<const uint8_t> record, size_t* pos, char* dest, int32_t max) {
  return ReadLenStr(record, pos, dest, max, 1);
}

void AppendLenStr(std::vector<uint8_t>& buf, std::string_view text, int32_t maxLen) {
  if (maxLen > 0 && text.size() > static_cast<size_t>(maxLen)) text = text.substr(0, maxLen);
  uint8_t prefix[4];
  StoreI32(prefix, static_cast<int32_t>(text.size()));
  buf.insert(buf.end(), prefix, prefix + 4);
  buf.insert(buf.end(), text.begin(), text.end());
}

void AppendByteLenStr(std::vector<uint8_t>& buf, std::string_view text, int32_t maxLen) {
  // The length must fit the one-byte prefix, and a negative limit becomes 0.
  maxLen = std::clamp(maxLen, 0, 255);
  if (text.size() > static_cast<size_t>(maxLen)) text = text.substr(0, maxLen);
  buf.push_back(static_cast<uint8_t>(text.size()));
  buf.insert(buf.end(), text.begin(), text.end());
}

std::string_view FieldText(const char* field, size_t size) {
  const void* nul = memchr(field, 0, size);
  return {field, nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size};
}

void SetFieldText(char* field, size_t size, std::string_view text) {
  if (size == 0) return;
  // n is at most size - 1, so the memset always writes at least the terminator, and it wipes
  // leftovers of a longer earlier text. Ten bytes into a field of 8 keep 7 and one NUL.
  const size_t n = std::min(text.size(), size - 1);
  memcpy(field, text.data(), n);
  memset(field + n, 0, size - n);
}

int SetObjText(void* object, int32_t type, std::string_view text) {
  if (!object || type != kObjSign) return -1;
  auto* sign = static_cast<SignObj*>(object);
  try {
    // The old comment goes first, so it is lost even when the assignment runs out of memory.
    sign->Comment.clear();
    if (text.empty()) return 0;
    sign->Comment.assign(text);
    sign->Comment.resize(static_cast<size_t>(CutInvalidUtf8(sign->Comment.data())));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // A text that the UTF-8 cut leaves empty is reported as emptied, not as set.
  return sign->Comment.empty() ? 0 : 1;
}
