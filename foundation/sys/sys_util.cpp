#include "foundation/sys/sys_util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/threads/clock.h"

namespace {

struct LanguageNumber {
  const char* code;  // ISO 639 code as locale names carry it
  int number;
};

constexpr LanguageNumber kLanguageNumbers[] = {
    {"fi", 4},  {"da", 5},  {"he", 6},  {"iw", 6},  {"ko", 7},  {"ja", 8},  {"nl", 9},
    {"pt", 10}, {"fr", 11}, {"es", 12}, {"de", 13}, {"ru", 14}, {"it", 15}, {"el", 16},
    {"no", 17}, {"nb", 17}, {"nn", 17}, {"hu", 18}, {"tr", 19}, {"cs", 20}, {"sl", 21},
    {"pl", 22}, {"sv", 23},
};

const char* FirstSetLocale() {
  // LANGUAGE is a priority list ("zh_CN:en"); only its first entry counts.
  static const char* const kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : kNames) {
    const char* value = getenv(name);
    if (value != nullptr && *value != 0 && *value != ':') return value;
  }
  return nullptr;
}

}  // namespace

uint64_t GetMsClock() { return MonotonicMs(); }

int LanguageIndexFromLocale(const char* locale) {
  if (locale == nullptr) return 3;
  // language[_territory][.codeset][@modifier][:next...]
  std::string name(locale, strcspn(locale, ":.@"));
  size_t sep = name.find_first_of("_-");
  std::string language = name.substr(0, sep);
  std::string territory = sep == std::string::npos ? std::string() : name.substr(sep + 1);
  for (char& c : language) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : territory) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (language == "zh") {
    // Simplified for the mainland (and a bare "zh" or the Hans script),
    // Traditional for every other Chinese locale.
    return territory.empty() || territory == "CN" || territory.rfind("HANS", 0) == 0 ? 1 : 2;
  }
  for (const LanguageNumber& entry : kLanguageNumbers) {
    if (language == entry.code) return entry.number;
  }
  return 3;
}

int GetUiLanguageIndex() { return LanguageIndexFromLocale(FirstSetLocale()); }
