// The template scanner: pulls typed fields out of a text by a template such
// as "t='%d'", and the parsers of message-item attributes built on it.
// White space is exactly blank, tab, carriage return and line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One destination of a template field. A null destination checks the field
// without storing it. Text fields ("%s") need a char array: the field text is
// cut to fit it (1001 bytes hold any field).
class ScanArg {
 public:
  enum class Kind { kNone, kInt32, kUInt32, kFloat, kDouble, kText };

  ScanArg(std::nullptr_t) {}  // NOLINT: a null pointer argument
  ScanArg(int32_t* p) : kind_(Kind::kInt32), p_(p) {}
  ScanArg(uint32_t* p) : kind_(Kind::kUInt32), p_(p) {}
  ScanArg(float* p) : kind_(Kind::kFloat), p_(p) {}
  ScanArg(double* p) : kind_(Kind::kDouble), p_(p) {}
  ScanArg(std::span<char> text) : kind_(Kind::kText), p_(text.data()), size_(text.size()) {}
  template <size_t N>
  ScanArg(char (&text)[N]) : ScanArg(std::span<char>(text, N)) {}

  Kind kind() const { return p_ == nullptr ? Kind::kNone : kind_; }
  void* pointer() const { return p_; }
  size_t size() const { return size_; }

 private:
  Kind kind_ = Kind::kNone;
  void* p_ = nullptr;
  size_t size_ = 0;
};

// The pointer arguments of one ScanTemplate call, taken in order. Running past
// the end yields null destinations.
struct ScanArgCursor {
  std::span<const ScanArg> args;
  size_t next = 0;
  ScanArg Take() { return next < args.size() ? args[next++] : ScanArg(nullptr); }
};

// Finds the first place in text where literal matches (a run of white space in
// the literal matches one or more white-space characters of the text). Returns
// the position and sets *length to the number of text characters matched, or
// null when there is no match.
const char* ScanMatchLiteral(const char* text, const char* literal, size_t literal_len,
                             size_t* length);
inline const char* ScanMatchLiteral(const char* text, const char* literal, size_t* length) {
  size_t n = 0;
  while (literal[n] != 0) ++n;
  return ScanMatchLiteral(text, literal, n, length);
}

// Converts one field text by its letter (d, u, f, F, s, I) into the next
// argument of the cursor. 1 on success (an empty numeric field stores nothing
// and still gives 1), 0 when the text fails its check or the letter is unknown.
int ScanStoreField(const char* field, char letter, ScanArgCursor& cursor);

// 1 when text matches the template and the last field converted, else 0.
int ScanTemplateArgs(const char* text, const char* tmpl, std::span<const ScanArg> args);

template <typename... Args>
int ScanTemplate(const char* text, const char* tmpl, Args&&... args) {
  const ScanArg list[] = {ScanArg(nullptr), ScanArg(args)...};
  return ScanTemplateArgs(text, tmpl, std::span<const ScanArg>(list + 1, sizeof...(Args)));
}

// The attributes of one item of a text message, as in t='5' i='2' s='name'.
struct TxtMsgItem {
  int32_t t;
  int32_t i;
  int32_t w;
  int32_t h;
  int32_t m;
  int32_t sec;
  char s[256];
  char s2[256];
};
static_assert(sizeof(TxtMsgItem) == 536);

// Fills item (zeroed first); true when at least one attribute was read.
bool ParseMsgItemAttrs(const char* text, TxtMsgItem* item);
// Reads the quoted text attribute key (such as "s=") into out (256 bytes,
// zero-filled); true when it was found.
bool ParseMsgItemStr(const char* text, const char* key, char* out256);
