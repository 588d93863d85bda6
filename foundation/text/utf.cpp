/*
 * Converts zero-terminated text between UTF-8 and 16-bit units and edits UTF-8 buffers in place.
 * The decoding entry points provide the room and then share DecodeInto, which relies on them for
 * it. DecodeInto and CutInvalidUtf8 classify lead bytes through FollowingBytes, while
 * Utf16UnitCount applies its own stricter ranges, so a text can decode here and still count as -1.
 */
#include "foundation/text/utf.h"

#include <cstring>
#include <vector>

#include "foundation/sys/dm_alloc.h"

namespace {

bool IsContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// The number of following bytes a lead byte announces; -1 when the byte
// cannot start a sequence.
int FollowingBytes(uint8_t lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC0 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF7) return 3;
  if (lead >= 0xF8 && lead <= 0xFB) return 4;
  if (lead >= 0xFC && lead <= 0xFD) return 5;
  return -1;
}

// Decodes the first len bytes of text into out (room for len + 1 units) and
// terminates it; the number of units.
int32_t DecodeInto(const uint8_t* text, size_t len, char16_t* out) {
  int32_t n = 0;
  size_t i = 0;
  // Each unit written consumes at least one byte, so n never passes len and the terminator fits in
  // len + 1 units.
  while (i < len && text[i] != 0) {
    uint8_t lead = text[i];
    int follow = FollowingBytes(lead);
    if (follow == 0) {
      out[n++] = lead;
      i += 1;
    } else if (follow == 1) {
      if (i + 1 >= len || !IsContinuation(text[i + 1])) break;
      out[n++] = static_cast<char16_t>((lead & 0x1F) << 6 | (text[i + 1] & 0x3F));
      i += 2;
    } else if (follow == 2) {
      if (i + 2 >= len || !IsContinuation(text[i + 1]) || !IsContinuation(text[i + 2])) break;
      // Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      out[n++] = static_cast<char16_t>((lead & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 |
                                       (text[i + 2] & 0x3F));
      i += 3;
    } else if (follow > 2) {
      // Characters beyond the Basic Multilingual Plane are dropped.
      i += static_cast<size_t>(follow) + 1;
    } else {
      break;
    }
  }
  out[n] = 0;
  return n;
}

}  // namespace

char16_t* Utf8ToWide(const char* text, char16_t* out, int32_t* count) {
  size_t len = text != nullptr ? strlen(text) : 0;
  if (out == nullptr) {
    // Two bytes per unit; a null text still gets one unit, holding just the terminator.
    out = static_cast<char16_t*>(DmMallocZero((static_cast<uint64_t>(len) + 1) * 2));
    if (out == nullptr) {
      if (count != nullptr) *count = 0;
      return nullptr;
    }
  }
  int32_t n = DecodeInto(reinterpret_cast<const uint8_t*>(text != nullptr ? text : ""), len, out);
  if (count != nullptr) *count = n;
  return out;
}

int Utf8ToWideBuf(const char* text, char16_t* out, int capacity) {
  if (text == nullptr || out == nullptr) return -1;
  size_t len = strlen(text);
  // The unit count is known only after decoding, so a scratch buffer takes the result and out is
  // written once it is sure to fit.
  std::vector<char16_t> work(len + 1);
  int32_t n = DecodeInto(reinterpret_cast<const uint8_t*>(text), len, work.data());
  // Equality fails too, because the terminator needs a unit: 4 units require a capacity of 5.
  if (n >= capacity) return -1;
  memcpy(out, work.data(), (static_cast<size_t>(n) + 1) * sizeof(char16_t));
  return n;
}

int WideToUtf8(const char16_t* wide, char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  int n = 0;
  if (wide != nullptr) {
    for (; *wide != 0 && n < capacity - 1; ++wide) {
      uint32_t u = *wide;
      if (u < 0x80) {
        out[n++] = static_cast<char>(u);
      } else if (u >= 0x800) {
        // Three bytes and the terminator must fit, so with capacity 4 this passes only at n = 0.
        // Stopping here keeps a character from being split.
        if (n >= capacity - 3) break;
        out[n++] = static_cast<char>(0xE0 | u >> 12);
        out[n++] = static_cast<char>(0x80 | (u >> 6 & 0x3F));
        out[n++] = static_cast<char>(0x80 | (u & 0x3F));
      } else {
        if (n >= capacity - 2) break;
        out[n++] = static_cast<char>(0xC0 | u >> 6);
        out[n++] = static_cast<char>(0x80 | (u & 0x3F));
      }
    }
  }
  out[n] = 0;
  return n;
}

int CutInvalidUtf8(char* text) {
  if (text == nullptr) return 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  int i = 0;
  while (p[i] != 0) {
    int follow = FollowingBytes(p[i]);
    bool ok = follow >= 0;
    for (int k = 1; ok && k <= follow; ++k) ok = IsContinuation(p[i + k]);  // stops at the zero
    if (!ok) {
      // The cut lands on the lead byte, so the whole broken sequence goes: 41 E2 82 becomes 41 and
      // the result is 1.
      text[i] = 0;
      return i;
    }
    i += follow + 1;
  }
  return i;
}

std::u16string Utf8ToCString(const char* text) {
  if (text == nullptr) return std::u16string();
  size_t len = strlen(text);
  std::u16string result(len + 1, u'\0');
  int32_t n = DecodeInto(reinterpret_cast<const uint8_t*>(text), len, result.data());
  // Drops the terminator DecodeInto wrote and the units left over when characters took several
  // bytes.
  result.resize(static_cast<size_t>(n));
  return result;
}

int Utf16UnitCount(const char* text) {
  if (text == nullptr) return -1;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  int units = 0;
  while (*p != 0) {
    uint8_t lead = *p;
    int follow;
    uint32_t cp;
    if (lead < 0x80) {
      follow = 0;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 could start only overlong forms; leaving them out is why the check after the
      // loop has no two-byte case.
      follow = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      cp = lead & 0x07;
    } else {
      return -1;
    }
    for (int k = 1; k <= follow; ++k) {
      if (!IsContinuation(p[k])) return -1;
      cp = cp << 6 | (p[k] & 0x3F);
    }
    // Example: E0 80 AF yields cp 0x2F, below 0x800, and is refused as overlong.
    if ((follow == 2 && cp < 0x800) || (follow == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return -1;
    }
    units += follow == 3 ? 2 : 1;
    // Leaves room for the next addition of up to 2 without overflowing int.
    if (units > INT32_MAX - 2) return -1;
    p += follow + 1;
  }
  return units;
}

int StrReplaceAllBounded(char* text, size_t capacity, const char* find, const char* replacement,
                         int limit) {
  if (text == nullptr || find == nullptr || *find == 0) return 0;
  if (replacement == nullptr) replacement = "";
  size_t find_len = strlen(find);
  size_t repl_len = strlen(replacement);
  size_t text_len = strlen(text);
  int done = 0;
  char* at = text;
  while (limit <= 0 || done < limit) {
    char* hit = strstr(at, find);
    if (hit == nullptr) break;
    // Comparing lengths first keeps the unsigned subtraction from wrapping. With text_len 5 and a
    // growth of 2, capacity 7 stops and 8 passes.
    if (repl_len > find_len && text_len + (repl_len - find_len) >= capacity) break;
    size_t tail = text_len - static_cast<size_t>(hit - text) - find_len + 1;  // with the terminator
    // The tail, overlapping its destination, must move before the copy, or a longer replacement
    // would overwrite it.
    memmove(hit + repl_len, hit + find_len, tail);
    memcpy(hit, replacement, repl_len);
    text_len = text_len - find_len + repl_len;
    // Without this step, replacing "a" by "aa" would keep matching its own output.
    at = hit + repl_len;
    ++done;
  }
  return done;
}

void StrReplaceAll(char* text, const char* find, const char* replacement, int limit) {
  StrReplaceAllBounded(text, SIZE_MAX, find, replacement, limit);
}
