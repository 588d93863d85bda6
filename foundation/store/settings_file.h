// The settings text file "dmservice.txt": one setting a line, Name=123 for an
// integer or Name="text" for a text, every written line ending in CR LF.
// Blanks and tabs may stand before the name and between the name and "=";
// a UTF-8 byte-order mark may open the file;
// any other line is kept as it stands when the file is rewritten. There is no
// escape, so a text holding a double quote, CR or LF is refused.
//
// Every read and every read-modify-write of the file runs under the
// process-wide SettingsLock() (the functions below take it themselves: do not
// call them while holding it) and every rewrite also holds an flock on
// "<file>.lock" against a second process; the file is replaced atomically
// and kept private (0600).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DEvent;

// The integer read's "missing" answer: no file, or no such name.
constexpr int64_t kCfgMissingInt = -123456789;
// A text value is read only when it is shorter than this.
constexpr size_t kCfgMaxTextValue = 64000;

// Set by the console at start when the settings text file exists: 1 keeps the
// settings in the file, 0 in the registry store.
extern std::atomic<int32_t> g_UseSettingsFile;
// The path of the settings text file (g_SettingsPath).
void SetSettingsPath(const std::string& path);
std::string GetSettingsPath();

// The process-wide settings lock.
DEvent& SettingsLock();

// In a settings text held in memory: the offset just after the "=" of the
// line that sets name, or npos.
size_t CfgFindKey(std::string_view text, std::string_view name);
// The 64-bit integer after name's "=" (white space skipped, an optional sign,
// saturating); kCfgMissingInt when text is null or name is not found; 0
// when the value does not start with a number.
int64_t CfgReadInt(const char* text, const char* name);
// The quoted value of name in a settings text held in memory: the opening
// quote on the line of name's "=", the closing quote before the next line
// feed (or anywhere when none follows). False when there is none.
bool CfgQuotedValue(std::string_view text, std::string_view name, std::string_view* value);
// Replaces everything from pos to the end of its line (the CR LF or LF stays)
// with value.
void CfgReplaceLineValue(std::string& text, size_t pos, std::string_view value);

// CfgReadInt on the whole settings file.
int64_t CfgReadFileInt(const char* name);
// The value text of name in the settings file as written: everything after
// its "=" up to the end of the line (without the CR). False when the file or
// name is missing.
bool CfgReadFileRaw(const char* name, std::string* raw);
// The quoted value of name in the settings file, or def (the empty text for a
// null def) when the file or name is missing, the value is empty, has no
// closing quote on its line, or is kCfgMaxTextValue bytes or longer.
std::string CfgReadString(const char* name, const char* def);
// The quoted value of any length, or the empty text.
std::string CfgReadText(const char* name);
// Sets name to the quoted text / the decimal integer and rewrites the file.
// 1 on success; 0 when refused (a value with '"', CR or LF, a bad name) or the
// file cannot be written, or exists but cannot be read.
int CfgWriteString(const char* name, const char* value);
int CfgWriteInt(const char* name, int64_t value);
