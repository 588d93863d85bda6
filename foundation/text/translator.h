// The console translator: the translation table of the current language,
// looked up by (context, Simplified-Chinese source). The table text is UTF-8,
// one entry a line ("context","source","translation"[,"plural"...]), lines
// starting with "#" are comments; the console loads the table of the chosen
// language and every DString made from a source text asks here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/text/dstring.h"
#include "platform/threads/event.h"

struct TranslationRecord {
  DString source;
  DString translation;
  std::vector<DString> plural_forms;  // fields 4 and later; no lookup uses them
  DString context;
};

// The next double-quoted field of line from *position: *found is false (and
// the text empty) when no double quote follows; otherwise the unescaped field,
// with *position behind its closing quote (or at the line's end when the field
// has none). Never reads past the line's end.
DString ParseQuotedField(std::string_view line, size_t* position, bool* found);
// Fills record from one line (trimmed here); false for comments, blank lines,
// lines with fewer than three fields and lines whose source or translation is
// empty.
bool ParseTranslationLine(std::string_view line, TranslationRecord* record);
// Appends a record for each valid line. Lines end at a line feed; the text
// ends at its first zero byte, and whatever follows the last line feed is not
// read.
void ParseTranslationText(std::string_view text, std::vector<TranslationRecord>* out);

// The djb2 hash of the context's bytes followed by the source's.
uint64_t TranslationKeyHash(std::string_view context, std::string_view source);

class DTranslator {
 public:
  // The one translator of the process, empty until the first Load.
  static DTranslator& Instance();

  // Replaces the table with the entries of text; an empty text empties it.
  void Load(std::string_view text);
  // When an entry has the key, sets out to its translation and returns true;
  // otherwise leaves out unchanged.
  bool Find(std::string_view context, std::string_view source, DString* out);
  // The number of entries in the index.
  size_t Size();

  DTranslator() = default;
  DTranslator(const DTranslator&) = delete;
  DTranslator& operator=(const DTranslator&) = delete;

 private:
  struct Key {
    std::string context;
    std::string source;
    bool operator==(const Key& other) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return static_cast<size_t>(TranslationKeyHash(key.context, key.source));
    }
  };

  DEvent lock_;  // guards records_ and index_: a lookup never sees a half-loaded table
  std::vector<TranslationRecord> records_;
  std::unordered_map<Key, size_t, KeyHash> index_;  // key -> position in records_
};
