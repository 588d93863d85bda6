// Checking the settings an operator wrote: every key the server knows with
// its type, range and default, so that a misspelt key, a text where a number
// belongs or a number out of range is reported at start (with the value used
// instead) rather than silently replaced by the default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class SettingType { kInt, kText };

struct SettingKeyInfo {
  const char* name;
  SettingType type;
  int64_t min;           // integers: the accepted range
  int64_t max;
  int32_t int_default;   // integers: what a missing or refused value gives
  const char* text_default;  // texts: what a missing or empty value gives
  size_t limit;          // texts: the longest value kept (0: no limit)
  // Integers whose default depends on the machine: it, instead of int_default.
  int32_t (*machine_default)() = nullptr;
  // A key or password: its value is never shown in a line about the key.
  bool secret = false;
};

// The key of that name, or null for a key the server does not read.
const SettingKeyInfo* FindSettingKey(std::string_view name);

// The integer value of a settings-file value text as written after "=": a
// whole number (blanks around it allowed) within the key's range, else def.
int32_t SettingIntFromText(const char* name, std::string_view raw, int32_t def);
// value when it lies within the key's range (any 32-bit value for a key
// without one), else def.
int32_t SettingIntInRange(const char* name, int64_t value, int32_t def);

// One line per problem in a settings text: unknown keys, keys set twice,
// wrongly typed values, numbers out of range and texts longer than kept,
// each naming the value the server uses instead. A UTF-8 byte-order mark at
// the start is accepted.
std::vector<std::string> CheckSettingsText(std::string_view text);
// The same for the settings file in use; nothing when the settings come from
// the registry store (its values are typed) or the file cannot be read.
std::vector<std::string> CheckSettingsFile();
