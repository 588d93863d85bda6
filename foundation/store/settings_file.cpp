/*
 * Reads and edits settings by searching the file's text directly, without building a table of
 * names. CfgFindKey gives the offset behind a name's '=', and the integer, quoted and raw readers
 * each interpret what follows. Both write functions format their value and pass it to WriteValue,
 * which replaces that stretch of text or appends a line. The path has its own mutex, released
 * before the settings lock is taken, so the two are not held together.
 */
#include "foundation/store/settings_file.h"

#include <limits>
#include <mutex>

#include "foundation/store/key_store.h"
#include "foundation/store/private_text_file.h"
#include "platform/threads/event.h"
#include "platform/files/file_lock.h"

std::atomic<int32_t> g_UseSettingsFile{0};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct SettingsPathHolder {
  std::mutex mutex;  // guards path
  std::string path;
};

SettingsPathHolder& PathHolder() {
  static SettingsPathHolder* holder = new SettingsPathHolder;  // lives until exit
  return *holder;
}

}  // namespace

// Anything between the '=' and the opening quote is passed over, but both quotes must come before
// the line's end. value points into text and lasts no longer than it.
bool CfgQuotedValue(std::string_view text, std::string_view name, std::string_view* value) {
  size_t pos = CfgFindKey(text, name);
  if (pos == std::string_view::npos) return false;
  size_t line_end = text.find('\n', pos);
  if (line_end == std::string_view::npos) line_end = text.size();
  size_t open = text.find('"', pos);
  if (open == std::string_view::npos || open >= line_end) return false;
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos || close >= line_end) return false;
  *value = text.substr(open + 1, close - open - 1);
  return true;
}

namespace {

// The whole settings file, read under the settings lock; false when no path
// is set or the file is missing or cannot be read.
bool ReadSettingsText(std::string* text) {
  std::string path = GetSettingsPath();
  DEventLock lock(SettingsLock());
  bool exists = false;
  return !path.empty() && ReadTextFile(path, text, &exists) && exists;
}

// Where the value that starts at pos ends: its line's CR LF or LF, or the
// text's end.
size_t LineValueEnd(std::string_view text, size_t pos) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  // The test against pos keeps an empty value from reaching back before its own start.
  if (end > pos && text[end - 1] == '\r') --end;
  return end;
}

// An '=' inside a name would let its first part answer as a setting too: a line for "a=b" would
// also be found as "a".
bool ValidName(const char* name) {
  if (name == nullptr || *name == 0 || IsBlank(*name)) return false;
  for (const char* p = name; *p != 0; ++p) {
    if (*p == '=' || *p == '\r' || *p == '\n' || *p == '"') return false;
  }
  return true;
}

// Sets name to the formatted value and rewrites the file.
int WriteValue(const char* name, const std::string& formatted) {
  if (!ValidName(name)) return 0;
  std::string path = GetSettingsPath();
  if (path.empty()) return 0;
  // The locks cover reading, editing and saving together, so another writer's change cannot slip
  // in between and be lost.
  DEventLock lock(SettingsLock());
  FileLock file_lock(path + ".lock");
  if (!file_lock.locked()) return 0;
  std::string text;
  bool exists = false;
  if (!ReadTextFile(path, &text, &exists)) return 0;  // never replace what could not be read
  std::string before = text;
  size_t pos = text.empty() ? std::string::npos : CfgFindKey(text, name);
  if (pos != std::string::npos) {
    CfgReplaceLineValue(text, pos, formatted);
  } else {
    // A last line without a line feed is ended first, or the new setting would become part of its
    // value.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += name;
    text += '=';
    text += formatted;
    text += "\r\n";
  }
  // The whole text is compared, so "Level= 5" set to 5 is still rewritten as "Level=5", while
  // "Level=5" is not.
  if (exists && text == before) return 1;
  return SavePrivateTextFile(path, text) ? 1 : 0;
}

}  // namespace

void SetSettingsPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(PathHolder().mutex);
  PathHolder().path = path;
}

std::string GetSettingsPath() {
  std::lock_guard<std::mutex> lock(PathHolder().mutex);
  return PathHolder().path;
}

DEvent& SettingsLock() {
  static DEvent* lock = new DEvent(true);  // lives until exit: settings are read from any thread
  return *lock;
}

// Matches case exactly and accepts a hit only at a line's start with '=' behind it. Looking for
// Port in "ServerPort=1", a line feed, then "Port = 2", the hit at 6 fails because a letter
// precedes it, and the hit at 13 succeeds and returns 19. Port2 is passed over because '2' follows
// the name.
size_t CfgFindKey(std::string_view text, std::string_view name) {
  if (name.empty()) return std::string_view::npos;
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + name.size())) {
    size_t back = at;
    while (back > 0 && IsBlank(text[back - 1])) --back;
    // A UTF-8 byte-order mark that an editor put before the first line is
    // the start of that line.
    const bool after_bom = back == kUtf8Bom.size() && text.starts_with(kUtf8Bom);
    if (back > 0 && !after_bom && text[back - 1] != '\n') continue;
    size_t p = at + name.size();
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p < text.size() && text[p] == '=') return p + 1;
  }
  return std::string_view::npos;
}

int64_t CfgReadInt(const char* text, const char* name) {
  if (text == nullptr || name == nullptr) return kCfgMissingInt;
  std::string_view view(text);
  size_t pos = CfgFindKey(view, name);
  if (pos == std::string_view::npos) return kCfgMissingInt;
  // White space is skipped as the C library's integer reader skips it.
  while (pos < view.size() && (IsBlank(view[pos]) || (view[pos] >= '\n' && view[pos] <= '\r'))) ++pos;
  bool negative = false;
  // One sign at most is taken and reading stops at the first character that is not a digit:
  // "-12abc" gives -12, and "--5" gives 0.
  if (pos < view.size() && (view[pos] == '-' || view[pos] == '+')) negative = view[pos++] == '-';
  // The magnitude saturates, as the C library's reader does, instead of overflowing.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; pos < view.size() && view[pos] >= '0' && view[pos] <= '9'; ++pos) {
    if (magnitude < kLimit) magnitude = magnitude * 10 + static_cast<uint64_t>(view[pos] - '0');
  }
  if (negative) return magnitude >= kLimit ? std::numeric_limits<int64_t>::min()
                                           : -static_cast<int64_t>(magnitude);
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

void CfgReplaceLineValue(std::string& text, size_t pos, std::string_view value) {
  // npos exceeds any text size, so passing on a failed search changes nothing.
  if (pos > text.size()) return;
  // In "A=1" CR LF "B=2", pos 2 and value 30 replace just the "1", and the line ending stays.
  text.replace(pos, LineValueEnd(text, pos) - pos, value);
}

int64_t CfgReadFileInt(const char* name) {
  std::string text;
  if (!ReadSettingsText(&text)) return kCfgMissingInt;
  return CfgReadInt(text.c_str(), name);
}

bool CfgReadFileRaw(const char* name, std::string* raw) {
  if (name == nullptr) return false;
  std::string text;
  if (!ReadSettingsText(&text)) return false;
  size_t pos = CfgFindKey(text, name);
  if (pos == std::string::npos) return false;
  // Quotes and blanks are included, as the bytes are copied without being parsed.
  raw->assign(text, pos, LineValueEnd(text, pos) - pos);
  return true;
}

std::string CfgReadString(const char* name, const char* def) {
  std::string fallback = def != nullptr ? def : "";
  std::string text = CfgReadText(name);
  // CfgReadText answers every failure with an empty string, so a stored empty text cannot be told
  // from a missing one and gives the fallback as well.
  if (text.empty() || text.size() >= kCfgMaxTextValue) return fallback;
  return text;
}

std::string CfgReadText(const char* name) {
  if (name == nullptr) return std::string();
  std::string text;
  if (!ReadSettingsText(&text)) return std::string();
  std::string_view value;
  if (!CfgQuotedValue(text, name, &value)) return std::string();
  // The view points into the local text, so a copy must be returned.
  return std::string(value);
}

int CfgWriteString(const char* name, const char* value) {
  // The null test must come first, since a string_view cannot be made from a null pointer.
  if (value == nullptr || !KeyStore::IsStorableText(value)) return 0;
  return WriteValue(name, "\"" + std::string(value) + "\"");
}

// Storing -123456789 works, but CfgReadFileInt then returns the same number as for a missing name.
int CfgWriteInt(const char* name, int64_t value) { return WriteValue(name, std::to_string(value)); }
