// Texts the server produces for people are named by message ids such as
// "UTF8_CONN_FAILED" and looked up in three built-in tables, chosen by the
// current language number g_Language: 1 Simplified Chinese, 2 Traditional
// Chinese, anything else English.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

struct MessageRow {
  const char* id;
  const char* text;         // Chinese text (the two Chinese tables), else null
  const char* second_text;  // English text (the English table), else null
};

// The current language; 1 at start. The console writes it, any thread reads it.
extern std::atomic<int32_t> g_Language;

std::span<const MessageRow> SimplifiedChineseMessages();
std::span<const MessageRow> TraditionalChineseMessages();
std::span<const MessageRow> EnglishMessages();

// The first row of table whose id equals id byte for byte, or null.
const MessageRow* FindMessageRow(std::span<const MessageRow> table, const char* id);
// The text of id in the current language; null for a null or empty id or an
// id without a row.
const char* GetMessageText(const char* id);
// GetMessageText, or the id itself when that gives null.
const char* GetMessageTextOr(const char* id);

struct LanguageName {
  int32_t number;
  const char* name;
};
// The language numbers with their display names, ending with a row whose
// number is 0.
extern const LanguageName LanguageNameList[];
// The display name of a language number; the empty text for one without a row.
const char* GetLanguageName(int32_t number);
// The language numbers the console offers: 1 to 25, in order.
std::vector<int32_t> GetLanguageIds();
