// The console's display language: the translation table of each language
// number (26 slots, 0 to 25), the user's choice "Lang" in the per-user
// profile (section "Setting"; 0 follows the system), the language menu of the
// main window and switching while the console runs. The choice also sets
// g_Language, the language of the server's own message texts.
//
// Used on the console's user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/widgets/menu.h"

constexpr int32_t kLanguageSlotCount = 26;
constexpr int32_t kLanguageMenuBase = 8000;  // 8000 follows the system, 8000 + n language n

// The table text of slot number; empty outside 0..25.
std::string_view TranslationSlot(int32_t number);
// Copies the carried tables into their slots: 138 into 2, 139 into 3, 142
// into 1 (a missing or empty table leaves its slot as it is).
void FillTranslationSlots();
// Sets g_Language to number when it lies in 1..25 and loads the slot's table
// into the translator; a number outside 0..25 loads nothing.
void SetUiLanguage(int32_t number);

// The stored choice "Lang" (0 when missing).
int32_t StoredLanguageChoice();
// The console's start: the stored choice (or the system's language for 0),
// the slots filled and the language set. The number chosen.
int32_t StartUiLanguage();

// The language popup of the main window's system menu.
using LanguageMenuItem = DMenuItem;
using LanguageMenu = DMenu;
// Builds the popup: "follow the system", a separator, then languages 1 to 25
// by name; texts in the current language and the stored choice ticked.
LanguageMenu BuildLanguageMenu();
// Re-texts the popup and item 8000 and ticks the stored choice.
void UpdateLanguageMenu(LanguageMenu* menu);

enum class LanguageCommandResult {
  kNotLanguage,  // not a language item: the platform's command
  kUnchanged,    // the item already chosen
  kChoiceMoved,  // stored, but the language in force stays
  kSwitched,     // stored and switched: every text must be set again
};
// A system-menu command: ids 8000 to 8024 choose a language (8000: follow
// the system). Stores the choice and switches when the language changes.
LanguageCommandResult OnLanguageCommand(uint32_t command_id);
