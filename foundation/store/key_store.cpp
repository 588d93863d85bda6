/*
 * Turns the file into a list of lines, finds a section by its header and a value by its name, and
 * works on those lines directly. Changes take the process mutex, then the file lock, and only then
 * load, so each edit starts from the latest saved lines. Lookups take neither lock and rely on a
 * save replacing the file as a whole. SetInt and SetText both end in Store, which edits a line,
 * adds one to a section or appends a new section.
 */
#include "foundation/store/key_store.h"

#include <mutex>
#include <vector>

#include "foundation/store/private_text_file.h"
#include "platform/files/file_lock.h"

namespace {

std::mutex g_key_store_mutex;  // serialises read-modify-write of every key store file in this process

// Folds only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The '\r' is dropped at the end only, which lets files with CR LF line endings parse like those
// with LF.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The key path of a "[path]" line, or false.
bool ParseHeader(std::string_view line, std::string_view* key_path) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  *key_path = line.substr(1, line.size() - 2);
  return true;
}

// Splits a value line at its '='; false for a line without a name.
bool SplitValueLine(std::string_view line, std::string_view* name, size_t* value_start) {
  // The first '=' divides the line, so a text value may contain more of them while a name cannot.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *name = TrimBlanks(line.substr(0, eq));
  *value_start = eq + 1;
  return !name->empty();
}

// Writes to value only on success. A text must close at the last character, so "a"b" is refused,
// and a number must be digits with at most one leading minus.
bool ParseValue(std::string_view rest, KeyValue* value) {
  rest = TrimBlanks(rest);
  if (!rest.empty() && rest.front() == '"') {
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos || close != rest.size() - 1) return false;
    value->kind = KeyValue::Kind::kText;
    value->text = std::string(rest.substr(1, close - 1));
    return true;
  }
  bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  // Ten digits are enough for 4294967295, and the cap keeps the sum below far inside 64 bits.
  if (rest.empty() || rest.size() > 10) return false;
  int64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  // Signed or unsigned 32-bit decimal, as a DWORD may be written by hand.
  if (v < INT32_MIN || v > UINT32_MAX) return false;
  value->kind = KeyValue::Kind::kInt;
  // Unsigned values above INT32_MAX keep their 32 bits and come out negative: 4294967295 is
  // returned as -1, and FormatValue would write it as -1.
  value->number = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

std::string FormatValue(const KeyValue& value) {
  if (value.kind == KeyValue::Kind::kInt) return std::to_string(value.number);
  return "\"" + value.text + "\"";
}

// A bracket or line break in the path would change how its header line is read back.
bool ValidKeyPath(std::string_view key_path) {
  if (key_path.empty()) return false;
  for (char c : key_path) {
    if (c == '[' || c == ']' || c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

// SplitValueLine trims the names it reads, so a name with outer blanks could be written but never
// found again.
bool ValidName(std::string_view name) {
  if (name.empty() || TrimBlanks(name) != name || name.front() == '[') return false;
  for (char c : name) {
    if (c == '=' || c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

// The file as lines (without their '\n'; a '\r' stays with the line).
struct KeyFile {
  std::vector<std::string> lines;

  // Reads the file; a missing file is empty. False when it exists but cannot be read.
  bool Load(const std::string& path) {
    lines.clear();
    std::string raw;
    bool exists = false;
    if (!ReadTextFile(path, &raw, &exists)) return false;
    std::string_view text(raw);
    // A final '\n' does not produce an extra empty line, so loading and saving an unchanged file
    // adds nothing; a last line without one gains it in Save.
    while (!text.empty()) {
      size_t nl = text.find('\n');
      if (nl == std::string_view::npos) {
        lines.emplace_back(text);
        break;
      }
      lines.emplace_back(text.substr(0, nl));
      text.remove_prefix(nl + 1);
    }
    return true;
  }

  bool Save(const std::string& path) const {
    std::string text;
    for (const std::string& line : lines) {
      text += line;
      text += '\n';
    }
    return SavePrivateTextFile(path, text);
  }

  // [first, end) line range of the first section with key_path; false when missing.
  bool FindSection(std::string_view key_path, size_t* first, size_t* end) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string_view path;
      if (!ParseHeader(lines[i], &path) || !EqualNoCase(path, key_path)) continue;
      // Any header ends the section, including that of a key below it. A section without lines
      // gives first equal to end.
      size_t j = i + 1;
      while (j < lines.size() && !ParseHeader(lines[j], &path)) ++j;
      *first = i + 1;
      *end = j;
      return true;
    }
    return false;
  }

  // Index of the value line of name in [first, end), or -1.
  long FindValue(size_t first, size_t end, std::string_view name) const {
    // When a name occurs twice in the section, the earlier line wins.
    for (size_t i = first; i < end; ++i) {
      std::string_view line_name;
      size_t value_start = 0;
      if (SplitValueLine(lines[i], &line_name, &value_start) && EqualNoCase(line_name, name)) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }
};

bool IsBelow(std::string_view path, std::string_view key_path) {
  // The backslash must follow the whole key path: A\B is below A, but AB is not. The size test
  // comes first to keep the index in range.
  return path.size() > key_path.size() && path[key_path.size()] == '\\' &&
         EqualNoCase(path.substr(0, key_path.size()), key_path);
}

}  // namespace

bool KeyStore::IsStorableText(std::string_view text) {
  // The length is given because the set contains a zero byte, at which a plain C string would end.
  return text.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

bool KeyStore::KeyExists(std::string_view key_path) const {
  KeyFile file;
  // A missing file loads as no lines, so it gives false just as an unreadable one does.
  if (!file.Load(path_)) return false;
  for (const std::string& line : file.lines) {
    std::string_view path;
    if (ParseHeader(line, &path) && (EqualNoCase(path, key_path) || IsBelow(path, key_path))) return true;
  }
  return false;
}

bool KeyStore::CreateKey(std::string_view key_path) {
  if (!ValidKeyPath(key_path)) return false;
  // Answers without locking when the key is already there. A negative answer is not final, since
  // another writer may add the key before the locks are taken; hence the second search below.
  if (KeyExists(key_path)) return true;
  std::lock_guard<std::mutex> lock(g_key_store_mutex);
  FileLock file_lock(path_ + ".lock");
  KeyFile file;
  if (!file_lock.locked() || !file.Load(path_)) return false;
  for (const std::string& line : file.lines) {
    std::string_view path;
    if (ParseHeader(line, &path) && (EqualNoCase(path, key_path) || IsBelow(path, key_path))) return true;
  }
  // Puts one blank line before the new header unless the file is empty or already ends in a blank
  // line.
  if (!file.lines.empty() && !TrimBlanks(file.lines.back()).empty()) file.lines.emplace_back();
  file.lines.push_back("[" + std::string(key_path) + "]");
  return file.Save(path_);
}

bool KeyStore::GetValue(std::string_view key_path, std::string_view name, KeyValue* value) const {
  KeyFile file;
  size_t first = 0, end = 0;
  if (!file.Load(path_) || !file.FindSection(key_path, &first, &end)) return false;
  long at = file.FindValue(first, end, name);
  if (at < 0) return false;
  std::string_view line_name;
  size_t value_start = 0;
  const std::string& line = file.lines[static_cast<size_t>(at)];
  // The result needs no check, because FindValue has already split this line successfully.
  SplitValueLine(line, &line_name, &value_start);
  return ParseValue(std::string_view(line).substr(value_start), value);
}

bool KeyStore::GetInt(std::string_view key_path, std::string_view name, int32_t* value) const {
  KeyValue v;
  // A value of the other kind counts as a failure and is not converted: Name="5" has no integer
  // value here.
  if (!GetValue(key_path, name, &v) || v.kind != KeyValue::Kind::kInt) return false;
  *value = v.number;
  return true;
}

bool KeyStore::GetText(std::string_view key_path, std::string_view name, std::string* value) const {
  KeyValue v;
  if (!GetValue(key_path, name, &v) || v.kind != KeyValue::Kind::kText) return false;
  *value = std::move(v.text);
  return true;
}

int KeyStore::SetInt(std::string_view key_path, std::string_view name, int32_t value) {
  KeyValue v;
  v.number = value;
  return Store(key_path, name, v);
}

int KeyStore::SetText(std::string_view key_path, std::string_view name, std::string_view text) {
  // FormatValue adds quotes without escaping, so a quote or line break inside the text would make
  // the line unreadable.
  if (!IsStorableText(text)) return 0;
  KeyValue v;
  v.kind = KeyValue::Kind::kText;
  v.text = std::string(text);
  return Store(key_path, name, v);
}

int KeyStore::Store(std::string_view key_path, std::string_view name, const KeyValue& value) {
  if (!ValidKeyPath(key_path) || !ValidName(name)) return 0;
  // Both locks must be held before Load; otherwise two writers could start from the same lines and
  // the later save would undo the earlier one.
  std::lock_guard<std::mutex> lock(g_key_store_mutex);
  FileLock file_lock(path_ + ".lock");
  KeyFile file;
  if (!file_lock.locked() || !file.Load(path_)) return 0;
  std::string formatted = FormatValue(value);
  size_t first = 0, end = 0;
  if (file.FindSection(key_path, &first, &end)) {
    long at = file.FindValue(first, end, name);
    if (at >= 0) {
      std::string& line = file.lines[static_cast<size_t>(at)];
      std::string_view line_name;
      size_t value_start = 0;
      SplitValueLine(line, &line_name, &value_start);
      KeyValue old;
      // Parsed values are compared, not spelling: storing -1 over "Limit = 4294967295" changes
      // nothing.
      if (ParseValue(std::string_view(line).substr(value_start), &old) && old.kind == value.kind &&
          old.number == value.number && old.text == value.text) {
        return 1;  // equal: the file is not touched
      }
      bool cr = !line.empty() && line.back() == '\r';
      // Keeps the name as spelled, the '=' and any '\r', so "Size = 5" set to 7 becomes "Size =7".
      // line_name points into the old line and must not be used after this.
      line = line.substr(0, value_start) + formatted + (cr ? "\r" : "");
    } else {
      // After the section's last non-empty line.
      size_t insert = end;
      while (insert > first && TrimBlanks(file.lines[insert - 1]).empty()) --insert;
      // Blank lines before the next header stay below the new value, so the gap between sections
      // is preserved.
      file.lines.insert(file.lines.begin() + static_cast<long>(insert),
                        std::string(name) + "=" + formatted);
    }
  } else {
    if (!file.lines.empty() && !TrimBlanks(file.lines.back()).empty()) file.lines.emplace_back();
    file.lines.push_back("[" + std::string(key_path) + "]");
    file.lines.push_back(std::string(name) + "=" + formatted);
  }
  return file.Save(path_) ? 1 : 0;
}

int KeyStore::DeleteValue(std::string_view key_path, std::string_view name) {
  std::lock_guard<std::mutex> lock(g_key_store_mutex);
  FileLock file_lock(path_ + ".lock");
  KeyFile file;
  if (!file_lock.locked() || !file.Load(path_)) return 0;
  size_t first = 0, end = 0;
  // A missing section or name already meets the request, so the answer is 1 without a write.
  if (!file.FindSection(key_path, &first, &end)) return 1;
  long at = file.FindValue(first, end, name);
  if (at < 0) return 1;
  file.lines.erase(file.lines.begin() + at);
  return file.Save(path_) ? 1 : 0;
}

int KeyStore::DeleteKeyTree(std::string_view key_path, bool delete_itself) {
  std::lock_guard<std::mutex> lock(g_key_store_mutex);
  FileLock file_lock(path_ + ".lock");
  KeyFile file;
  if (!file_lock.locked() || !file.Load(path_)) return -1;
  std::vector<std::string> kept;
  bool dropping = false;
  bool changed = false;
  // Each header decides the fate of the lines up to the next one. Deleting below A while keeping A
  // itself drops section A\B but keeps A and C. Lines before the first header are kept, as
  // dropping starts false.
  for (std::string& line : file.lines) {
    std::string_view path;
    if (ParseHeader(line, &path)) {
      // The key's own values stay when the key itself stays.
      dropping = IsBelow(path, key_path) || (delete_itself && EqualNoCase(path, key_path));
    }
    if (dropping) {
      changed = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  // Nothing matched, so the file is left alone; a missing file ends here too and is not created.
  if (!changed) return 0;
  file.lines = std::move(kept);
  return file.Save(path_) ? 0 : -1;
}
