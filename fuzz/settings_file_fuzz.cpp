// The "dmservice.txt" reader and the start's settings check on any text.
// Input: a setting name, a line feed, then the file text. Whatever the text,
// a value written in place of the one found must read back, and the check
// reports at most one problem a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/store/settings_file.h"
#include "server/settings/settings_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  if (split == std::string::npos) return 0;
  std::string name = input.substr(0, split);
  std::string text = input.substr(split + 1);

  std::string_view value;
  CfgQuotedValue(text, name, &value);
  CfgReadInt(text.c_str(), name.c_str());
  size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (CheckSettingsText(text).size() > lines) abort();
  SettingIntFromText(name.c_str(), text, 0);

  bool plain_name = !name.empty() && name.find_first_of(std::string("=\"\r\0 \t", 6)) == std::string::npos;
  size_t pos = CfgFindKey(text, name);
  if (!plain_name || pos == std::string::npos || text.find('\0') != std::string::npos) return 0;
  std::string number = text;
  CfgReplaceLineValue(number, pos, "-1234567");
  if (CfgReadInt(number.c_str(), name.c_str()) != -1234567) abort();
  std::string quoted = text;
  CfgReplaceLineValue(quoted, pos, "\"abc\"");
  if (!CfgQuotedValue(quoted, name, &value) || value != "abc") abort();
  return 0;
}
