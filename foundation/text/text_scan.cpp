/*
 * Splits a text along a template: ScanMatchLiteral finds the literal pieces, and ScanTemplateArgs
 * copies what lies between them into a bounded buffer. ScanStoreField then checks and converts
 * that buffer by the field's letter and stores it through the next argument of the cursor. The
 * message-item parsers look up a key and run a one-field template from there. The argument order
 * must follow the field order, and each destination type must suit its letter.
 */
#include "foundation/text/text_scan.h"

#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/text/text_number.h"

namespace {

// Longer fields are cut to this length before they are checked and converted.
constexpr size_t kMaxFieldText = 1000;

// The "C" numeric locale, so a float field reads the same whatever locale the
// process runs in.
locale_t CLocale() {
  // Created on first use and kept for the life of the process.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// "%u": white space, an optional sign, digits; the magnitude saturates at
// uint32 and a minus sign negates it, as strtoul does.
bool ReadScanUInt32(const char* p, uint32_t* value) {
  while (IsTextSpace(*p)) ++p;
  bool negative = false;
  // For a 'u' field a sign gets here only behind leading white space, as CheckNumberField refuses
  // it in first place.
  if (*p == '-' || *p == '+') negative = (*p++ == '-');
  if (!IsTextDigit(*p)) return false;
  uint64_t magnitude = 0;
  for (; IsTextDigit(*p); ++p) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping after each digit keeps the next multiplication by ten well inside uint64.
    if (magnitude > std::numeric_limits<uint32_t>::max()) magnitude = std::numeric_limits<uint32_t>::max();
  }
  uint32_t v = static_cast<uint32_t>(magnitude);
  *value = negative ? 0u - v : v;
  return true;
}

// The check of d, u, f and F: an optional '-' (d, f, F) in first place, digits
// and for f and F at most one '.'; checking stops at the first white space.
bool CheckNumberField(const char* field, bool allow_minus, bool allow_point) {
  // An empty field, a lone "-" and a lone "." where allowed all pass; the conversion then finds no
  // number and stores nothing. "12 abc" passes as 12, "1.2.3" fails at the second point.
  size_t i = 0;
  if (allow_minus && field[0] == '-') i = 1;
  bool seen_point = false;
  for (; field[i] != 0 && !IsTextSpace(field[i]); ++i) {
    if (IsTextDigit(field[i])) continue;
    if (allow_point && field[i] == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    return false;
  }
  return true;
}

bool ReadIpField(const char* field, uint32_t* ip) {
  // Refuses letters and signs in the whole field first, since ReadScanInt32 alone would accept a
  // sign before an octet.
  for (const char* p = field; *p != 0; ++p) {
    if (!IsTextDigit(*p) && *p != '.' && !IsTextSpace(*p)) return false;
  }
  const char* p = field;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    int32_t octet = 0;
    if (!ReadScanInt32(&p, &octet) || octet < 0 || octet > 255) return false;
    value = (value << 8) | static_cast<uint32_t>(octet);
  }
  *ip = value;
  return true;
}

// Stores v through arg when arg is of kind k; a null arg only checks. A
// destination of another kind is a caller error and fails the field.
template <typename T>
int StoreAs(const ScanArg& arg, ScanArg::Kind k, T v) {
  // kind() reports kNone for a typed null pointer too, so the store below never writes through
  // null.
  if (arg.kind() == ScanArg::Kind::kNone) return 1;
  if (arg.kind() != k) return 0;
  *static_cast<T*>(arg.pointer()) = v;
  return 1;
}

}  // namespace

const char* ScanMatchLiteral(const char* text, const char* literal, size_t literal_len,
                             size_t* length) {
  *length = 0;
  if (text == nullptr) return nullptr;
  // An empty literal matches on the spot with length 0, so of two adjacent fields the first gets
  // an empty text.
  if (literal_len == 0) return text;
  size_t lead = 0;
  while (lead < literal_len && IsTextSpace(literal[lead])) ++lead;
  if (lead == literal_len) {
    // Only white space: the first run of white space in the text.
    const char* s = text;
    while (*s != 0 && !IsTextSpace(*s)) ++s;
    if (*s == 0) return nullptr;
    const char* t = s;
    while (IsTextSpace(*t)) ++t;
    *length = static_cast<size_t>(t - s);
    return s;
  }
  for (const char* s = text; *s != 0; ++s) {
    const char* t = s;
    // White space at the head of the literal may be missing from the text: " b" matches "ab" at
    // the b with length 1, and "a  b" at the first blank with length 3.
    if (lead > 0) {
      while (IsTextSpace(*t)) ++t;
    }
    size_t i = lead;
    bool matched = true;
    while (i < literal_len) {
      if (IsTextSpace(literal[i])) {
        while (i < literal_len && IsTextSpace(literal[i])) ++i;
        // Past the head, a run of white space in the literal needs at least one such character in
        // the text.
        if (!IsTextSpace(*t)) {
          matched = false;
          break;
        }
        while (IsTextSpace(*t)) ++t;
      } else {
        // At the end of the text the terminator differs from the literal character, which stops
        // the comparison there.
        if (*t != literal[i]) {
          matched = false;
          break;
        }
        ++t;
        ++i;
      }
    }
    if (matched) {
      *length = static_cast<size_t>(t - s);
      return s;
    }
  }
  return nullptr;
}

int ScanStoreField(const char* field, char letter, ScanArgCursor& cursor) {
  switch (letter) {
    case 'd': {
      // Taken before the check, as in the other cases, so a refused field still uses up its
      // argument and later fields keep theirs.
      ScanArg arg = cursor.Take();
      if (!CheckNumberField(field, true, false)) return 0;
      const char* p = field;
      int32_t v = 0;
      if (!ReadScanInt32(&p, &v)) return 1;
      return StoreAs(arg, ScanArg::Kind::kInt32, v);
    }
    case 'u': {
      ScanArg arg = cursor.Take();
      if (!CheckNumberField(field, false, false)) return 0;
      uint32_t v = 0;
      if (!ReadScanUInt32(field, &v)) return 1;
      return StoreAs(arg, ScanArg::Kind::kUInt32, v);
    }
    case 'f':
    case 'F': {
      ScanArg arg = cursor.Take();
      // Only digits, a leading minus and one point pass, so "1e5" is refused before strtof_l or
      // strtod_l sees it.
      if (!CheckNumberField(field, true, true)) return 0;
      char* end = nullptr;
      if (letter == 'f') {
        float v = strtof_l(field, &end, CLocale());
        if (end == field) return 1;
        return StoreAs(arg, ScanArg::Kind::kFloat, v);
      }
      double v = strtod_l(field, &end, CLocale());
      if (end == field) return 1;
      return StoreAs(arg, ScanArg::Kind::kDouble, v);
    }
    case 's': {
      ScanArg arg = cursor.Take();
      if (arg.kind() == ScanArg::Kind::kNone) return 1;
      // The size test also keeps size() - 1 below from wrapping around.
      if (arg.kind() != ScanArg::Kind::kText || arg.size() == 0) return 0;
      size_t n = strnlen(field, arg.size() - 1);
      char* out = static_cast<char*>(arg.pointer());
      memcpy(out, field, n);
      out[n] = 0;
      return 1;
    }
    case 'I': {
      ScanArg arg = cursor.Take();
      uint32_t ip = 0;
      // Unlike the numeric letters, an empty field fails here, because four octets are required.
      if (!ReadIpField(field, &ip)) return 0;
      return StoreAs(arg, ScanArg::Kind::kUInt32, ip);
    }
    default:
      return 0;
  }
}

int ScanTemplateArgs(const char* text, const char* tmpl, std::span<const ScanArg> args) {
  if (text == nullptr || tmpl == nullptr) return 0;
  size_t len = 0;
  // Without a field the literal may stand anywhere in text; with one, the leading literal must
  // match at the very start.
  if (strchr(tmpl, '%') == nullptr) return ScanMatchLiteral(text, tmpl, &len) != nullptr ? 1 : 0;

  auto next_literal = [](const char*& tp) {
    const char* start = tp;
    while (*tp != 0 && *tp != '%') ++tp;
    return std::string_view(start, static_cast<size_t>(tp - start));
  };
  ScanArgCursor cursor{args};
  char field[kMaxFieldText + 1];
  auto set_field = [&field](const char* from, size_t n) {
    if (n > kMaxFieldText) n = kMaxFieldText;
    memcpy(field, from, n);
    field[n] = 0;
  };

  const char* tp = tmpl;
  std::string_view literal = next_literal(tp);
  if (ScanMatchLiteral(text, literal.data(), literal.size(), &len) != text) return 0;
  const char* cur = text + len;
  for (;;) {
    // tp stands on a '%' at the start of each round: strchr found one, and the round that reaches
    // the template's end returns.
    ++tp;  // the '%'
    char letter = *tp;
    // A template ending in a lone '%' must not be stepped past its terminator; the zero letter
    // then fails as unknown.
    if (letter != 0) ++tp;
    literal = next_literal(tp);
    if (*tp == 0) {
      // The last field: up to the final literal, or the whole rest.
      if (literal.empty()) {
        set_field(cur, strlen(cur));
      } else {
        const char* m = ScanMatchLiteral(cur, literal.data(), literal.size(), &len);
        if (m == nullptr) return 0;
        set_field(cur, static_cast<size_t>(m - cur));
      }
      return ScanStoreField(field, letter, cursor);
    }
    // Only the last field may meet an exhausted text: "%d-%d" fails on "", while "%d" gives 1 and
    // stores nothing.
    if (*cur == 0) return 0;
    const char* m = ScanMatchLiteral(cur, literal.data(), literal.size(), &len);
    if (m == nullptr) return 0;
    set_field(cur, static_cast<size_t>(m - cur));
    ScanStoreField(field, letter, cursor);  // a failed conversion only stores nothing
    // For "1-2" with "%d-%d" the first round stores 1 and moves cur behind the "-", leaving "2" as
    // the last field.
    cur = m + len;
  }
}

namespace {

bool FindAndScan(const char* text, const char* key, const char* tmpl, ScanArg arg) {
  // Only the first occurrence of key is tried. The template must begin with key, so that its
  // leading literal matches at this position.
  const char* at = strstr(text, key);
  return at != nullptr && ScanTemplate(at, tmpl, arg) == 1;
}

}  // namespace

bool ParseMsgItemStr(const char* text, const char* key, char* out256) {
  // Cleared before the checks, so each failure leaves an empty text.
  memset(out256, 0, 256);
  if (text == nullptr || key == nullptr) return false;
  char tmpl[128];
  // The key "s=" gives the template "s='%s'". A key must hold no '%', which would start a field of
  // its own.
  int n = snprintf(tmpl, sizeof tmpl, "%s'%%s'", key);
  // A key too long for the buffer is refused, as a cut template would match something else.
  if (n < 0 || static_cast<size_t>(n) >= sizeof tmpl) return false;
  char value[1024];
  value[0] = 0;
  if (!FindAndScan(text, key, tmpl, value)) return false;
  StrCopyBounded(out256, value, 256);
  return true;
}

bool ParseMsgItemAttrs(const char* text, TxtMsgItem* item) {
  memset(item, 0, sizeof *item);
  if (text == nullptr) return false;
  struct NumberKey {
    const char* key;
    const char* tmpl;
    int32_t* field;
  };
  const NumberKey keys[] = {
      {"t=", "t='%d'", &item->t}, {"i=", "i='%d'", &item->i},   {"w=", "w='%d'", &item->w},
      {"h=", "h='%d'", &item->h}, {"m=", "m='%d'", &item->m}, {"sec=", "sec='%d'", &item->sec},
  };
  bool any = false;
  // |= evaluates its right side even when any is already true, so no attribute is skipped. An
  // empty t='' also counts as read, though item->t stays 0.
  for (const NumberKey& k : keys) any |= FindAndScan(text, k.key, k.tmpl, k.field);
  any |= ParseMsgItemStr(text, "s=", item->s);
  any |= ParseMsgItemStr(text, "s2=", item->s2);
  return any;
}
