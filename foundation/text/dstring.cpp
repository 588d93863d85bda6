/*
 * Parses a template once into text with one-character blanks, then fills the blanks by number and
 * hands out the growing text. A DString creates its parser at the first Arg or Resolved and passes
 * it along the chain, so in DString("%1 of %2").Arg(3).Arg(7) both calls work on one
 * DStringArgPrase, and each result counts the argument number up by one. Values go in after
 * parsing, so a "%2" inside a value stays as written.
 */
#include "foundation/text/dstring.h"

#include <cstdlib>

#include "foundation/text/translator.h"
#include "foundation/text/utf.h"

namespace {

// The number between "%(" and ")": read as atoi would (leading blanks and a
// sign allowed, anything unreadable counts as 0).
int32_t ReadBracketNumber(std::string_view digits) {
  std::string text(digits);
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

std::string_view TrimmedView(std::string_view text) {
  for (char c : {' ', '\t', '\r', '\n'}) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
  }
  return text;
}

DStringArgPrase::DStringArgPrase(std::string_view tmpl) {
  built_.reserve(tmpl.size());
  size_t i = 0;
  while (i < tmpl.size()) {
    char c = tmpl[i];
    if (c == '%' && i + 1 < tmpl.size()) {
      char next = tmpl[i + 1];
      if (next == '%') {
        built_ += '%';
        i += 2;
        continue;
      }
      if (next >= '1' && next <= '9') {
        built_ += ' ';
        // The place is kept as the position behind the blank: "a%1b" builds "a b" and records 2.
        positions_[next - '0'].push_back(built_.size());
        i += 2;
        continue;
      }
      if (next == '(') {
        size_t close = tmpl.find(')', i + 2);
        // At most two characters may stand between the brackets: "%(12)" is number 12, while
        // "%(123)" is copied as plain text.
        if (close != std::string_view::npos && close - (i + 2) <= 2) {
          built_ += ' ';
          positions_[ReadBracketNumber(tmpl.substr(i + 2, close - (i + 2)))].push_back(
              built_.size());
          i = close + 1;
          continue;
        }
      }
    }
    built_ += c;
    ++i;
  }
}

const std::string& DStringArgPrase::SetArg(int32_t number, std::string_view value) {
  auto it = positions_.find(number);
  while (it != positions_.end() && !it->second.empty()) {
    size_t p = it->second.front();
    it->second.erase(it->second.begin());
    if (p == 0 || p > built_.size()) continue;  // never recorded that way; stay in bounds
    built_.replace(p - 1, 1, value);
    // Every later blank moved by the length the text grew (or shrank) by.
    for (auto& [n, list] : positions_) {
      // For "%1-%2" the places are 1 and 3; filling %1 with "abc" moves the 3 to 5, and filling it
      // with an empty value moves it to 2.
      for (size_t& q : list) {
        if (q >= p) q = q + value.size() - 1;
      }
    }
  }
  // With the number gone, a later SetArg for it returns the text unchanged.
  if (it != positions_.end()) positions_.erase(it);
  return built_;
}

DString::DString(const char* source) {
  if (source == nullptr) return;
  DString translated;
  if (DTranslator::Instance().Find("", source, &translated)) {
    text_ = translated.text_;
  } else {
    text_ = source;
  }
}

DString DString::Raw(std::string_view text) {
  DString d;
  d.text_ = std::string(text);
  return d;
}

DString::DString(const DString& other)
    : parser_(other.parser_), text_(other.text_), arg_count_(other.arg_count_) {}

DString& DString::operator=(const DString& other) {
  if (this != &other) {
    parser_ = other.parser_;
    wide_.reset();
    text_ = other.text_;
    arg_count_ = other.arg_count_;
  }
  return *this;
}

// text_ stays, so the next Arg parses the current text as a new template.
void DString::Reset() {
  parser_.reset();
  wide_.reset();
  arg_count_ = 0;
}

// Although const, this fills the parser shared by the whole chain. The next argument must be given
// to the result: a second Arg on the same object asks for the same number, whose places are
// already filled.
DString DString::Arg(std::string_view value) const {
  if (!parser_) parser_ = std::make_shared<DStringArgPrase>(text_);
  DString result;
  result.parser_ = parser_;
  result.arg_count_ = arg_count_ + 1;
  result.text_ = parser_->SetArg(result.arg_count_, value);
  return result;
}

DString DString::Arg(int32_t number) const { return Arg(std::to_string(number)); }

DString DString::Resolved() {
  if (!parser_) parser_ = std::make_shared<DStringArgPrase>(text_);
  arg_count_ = 0;
  text_ = parser_->GetText();
  wide_.reset();
  return *this;
}

DString DString::Tr(const char* source) { return DString(source).Resolved(); }

DString DString::Replace(std::string_view find, std::string_view replacement) const {
  // An empty find would match at every step without moving from forward, and the loop would never
  // end.
  if (find.empty()) return Raw(text_);
  std::string out;
  out.reserve(text_.size());
  size_t from = 0;
  for (;;) {
    size_t at = text_.find(find, from);
    if (at == std::string::npos) break;
    out.append(text_, from, at - from);
    out.append(replacement);
    // The search goes on behind the match and never looks at replaced text: "aaa" with "aa"
    // replaced by "a" gives "aa".
    from = at + find.size();
  }
  out.append(text_, from, std::string::npos);
  return Raw(out);
}

DString DString::Mid(size_t position, size_t count) const {
  // substr throws for a position past the end; a position equal to the size is allowed and gives
  // the empty text.
  if (position > text_.size()) return DString();
  return Raw(std::string_view(text_).substr(position, count));
}

DString DString::Trimmed() const {
  return Raw(TrimmedView(text_));
}

std::u16string DString::ToWString() const { return Utf8ToCString(text_.c_str()); }

const char16_t* DString::GetWide() {
  wide_ = std::make_unique<std::u16string>(ToWString());
  return wide_->c_str();
}
