// The interval clock and the user's interface language.
#pragma once

#include <cstdint>

// Milliseconds for measuring intervals and time-outs: the 64-bit monotonic
// clock, so differences stay right however long the process runs.
uint64_t GetMsClock();

// The system's language number (1 Simplified Chinese, 2 Traditional Chinese,
// 3 English, 4 to 23 the languages of the names table) of the user's
// interface language, taken from LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES or LANG, the first that is set and not empty.
int GetUiLanguageIndex();

// The language number for one locale name such as "zh_CN.UTF-8", "de_AT" or
// "pt"; 3 (English) for a language without a number of its own, "C" and "POSIX".
int LanguageIndexFromLocale(const char* locale);
