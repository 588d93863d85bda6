// DString: the console's text type. UTF-8 text with a UTF-16 form for the
// window layer and numbered placeholders ("%1" to "%9", "%(nn)") filled in
// order by Arg. A DString made from a source text is translated on the spot
// through the console translator, so the console writes its texts in
// Simplified Chinese and shows them in the current language.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The parsed form of a template: the text with every placeholder turned into
// one blank, and where each placeholder's blank sits. Shared by a DString and
// every result of its Arg calls, so filling is seen by all of them.
class DStringArgPrase {
 public:
  explicit DStringArgPrase(std::string_view tmpl);
  virtual ~DStringArgPrase() = default;

  // Fills every place of placeholder number with value; the built text.
  const std::string& SetArg(int32_t number, std::string_view value);
  virtual std::string GetText() const { return built_; }

 private:
  // Placeholder number -> positions just behind its blanks, in text order.
  std::map<int32_t, std::vector<size_t>> positions_;
  std::string built_;
};

// The text without blanks, then tabs, then carriage returns, then line feeds at
// both ends, one kind per pass (a blank under a tab stays).
std::string_view TrimmedView(std::string_view text);

class DString {
 public:
  DString() = default;
  // The translation of source under the empty context, or source itself; a
  // null source gives the empty text.
  DString(const char* source);  // NOLINT: texts are written as literals
  explicit DString(const std::string& source) : DString(source.c_str()) {}
  // A text taken as it stands, without translation (data, names, numbers).
  static DString Raw(std::string_view text);

  DString(const DString& other);
  DString& operator=(const DString& other);
  DString(DString&&) noexcept = default;
  DString& operator=(DString&&) noexcept = default;
  virtual ~DString() = default;

  // Back to no parser, no arguments and no wide form.
  void Reset();

  // Fills the next placeholder (the first Arg of a chain fills %1).
  DString Arg(std::string_view value) const;
  DString Arg(const char* value) const { return Arg(std::string_view(value ? value : "")); }
  DString Arg(const std::string& value) const { return Arg(std::string_view(value)); }
  DString Arg(const DString& value) const { return Arg(std::string_view(value.text_)); }
  DString Arg(int32_t number) const;
  // The final text: "%%" as "%", placeholders still open as one blank each.
  DString Resolved();
  // DString(source).Resolved().
  static DString Tr(const char* source);

  DString Replace(std::string_view find, std::string_view replacement) const;
  // At most count bytes from position; a position past the end gives the
  // empty text.
  DString Mid(size_t position, size_t count = std::string::npos) const;
  // Blanks, then tabs, then carriage returns, then line feeds off both ends,
  // one kind per pass.
  DString Trimmed() const;

  std::u16string ToWString() const;
  std::u16string ToCString() const { return ToWString(); }
  // The UTF-16 text, valid until the next GetWide or the end of this DString.
  const char16_t* GetWide();

  const std::string& Text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool IsEmpty() const { return text_.empty(); }
  size_t Length() const { return text_.size(); }
  int32_t ArgCount() const { return arg_count_; }

  bool operator==(const DString& other) const { return text_ == other.text_; }
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  mutable std::shared_ptr<DStringArgPrase> parser_;
  std::unique_ptr<std::u16string> wide_;
  std::string text_;
  int32_t arg_count_ = 0;
};
