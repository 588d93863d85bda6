#include "foundation/text/translator.h"

#include <utility>

namespace {

// A full left-to-right replacement, going on behind each replaced occurrence.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view with) {
  return DString::Raw(text).Replace(find, with).Text();
}

// The field escapes, applied one after the other over the whole field. The
// order is part of the table format: "\\\\n" ends as a line feed.
std::string Unescape(std::string_view field) {
  static constexpr std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"\\\\", "\\"}, {"\\t", "\t"}, {"\\r", "\r"}, {"\\n", "\n"}, {"\\\"", "\""}};
  std::string text(field);
  for (const auto& [find, with] : kEscapes) text = ReplaceAll(text, find, with);
  return text;
}

}  // namespace

DString ParseQuotedField(std::string_view line, size_t* position, bool* found) {
  *found = false;
  size_t open = *position < line.size() ? line.find('"', *position) : std::string_view::npos;
  if (open == std::string_view::npos) {
    *position = line.size();
    return DString();
  }
  *found = true;
  size_t i = open + 1;
  size_t end = line.size();  // a field without a closing quote runs to the line's end
  while (i < line.size()) {
    if (line[i] == '\\') {
      i += 2;  // the escaped character cannot close the field
      continue;
    }
    if (line[i] == '"') {
      end = i;
      break;
    }
    ++i;
  }
  size_t body_end = end < line.size() ? end : line.size();
  *position = end < line.size() ? end + 1 : line.size();
  return DString::Raw(Unescape(line.substr(open + 1, body_end - (open + 1))));
}

bool ParseTranslationLine(std::string_view line, TranslationRecord* record) {
  std::string_view text = TrimmedView(line);
  if (text.empty() || text.front() == '#') return false;
  std::vector<DString> fields;
  size_t position = 0;
  for (;;) {
    bool found = false;
    DString field = ParseQuotedField(text, &position, &found);
    if (!found) break;
    fields.push_back(std::move(field));
  }
  if (fields.size() < 3 || fields[1].IsEmpty() || fields[2].IsEmpty()) return false;
  record->context = fields[0];
  record->source = fields[1];
  record->translation = fields[2];
  record->plural_forms.assign(fields.begin() + 3, fields.end());
  return true;
}

void ParseTranslationText(std::string_view text, std::vector<TranslationRecord>* out) {
  size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;  // an unfinished last line is not read
    TranslationRecord record;
    if (ParseTranslationLine(text.substr(start, lf - start), &record)) {
      out->push_back(std::move(record));
    }
    start = lf + 1;
  }
}

uint64_t TranslationKeyHash(std::string_view context, std::string_view source) {
  uint64_t h = 5381;
  for (unsigned char c : context) h = h * 33 + c;
  for (unsigned char c : source) h = h * 33 + c;
  return h;
}

DTranslator& DTranslator::Instance() {
  static DTranslator translator;  // thread-safe first construction
  return translator;
}

void DTranslator::Load(std::string_view text) {
  std::vector<TranslationRecord> records;
  ParseTranslationText(text, &records);
  DEventLock hold(lock_);
  records_ = std::move(records);
  index_.clear();
  for (size_t i = 0; i < records_.size(); ++i) {
    // try_emplace keeps the first line of a repeated key.
    index_.try_emplace(Key{records_[i].context.Text(), records_[i].source.Text()}, i);
  }
}

bool DTranslator::Find(std::string_view context, std::string_view source, DString* out) {
  DEventLock hold(lock_);
  auto it = index_.find(Key{std::string(context), std::string(source)});
  if (it == index_.end()) return false;
  *out = DString::Raw(records_[it->second].translation.Text());
  return true;
}

size_t DTranslator::Size() {
  DEventLock hold(lock_);
  return index_.size();
}
