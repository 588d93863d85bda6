/*
 * Resolves the console's language from the stored choice or the system, holds the translation
 * texts in numbered slots and hands the selected one to the translator. A menu command writes the
 * new choice to the profile first and only then compares it with the language in force, so a
 * choice can be stored without a reload. Menu texts are translated when the menu is updated, so
 * they follow a switch only after another update.
 */
#include "console/lang/console_language.h"

#include <array>

#include "console/lang/translation_resources.h"
#include "foundation/store/settings_registry.h"
#include "foundation/sys/sys_util.h"
#include "foundation/text/dstring.h"
#include "foundation/text/message_table.h"
#include "foundation/text/translator.h"

namespace {

constexpr const char* kProfileSection = "Setting";
constexpr const char* kLangValue = "Lang";

// The tables by language number; written at start on the UI thread, which is
// also the only reader.
std::array<std::string, kLanguageSlotCount>& Slots() {
  static std::array<std::string, kLanguageSlotCount> slots;
  return slots;
}

bool InLanguageRange(int32_t n) { return n >= 1 && n <= 25; }

}  // namespace

// The view points into the slot's own string, so refilling that slot invalidates views taken
// earlier.
std::string_view TranslationSlot(int32_t number) {
  if (number < 0 || number >= kLanguageSlotCount) return {};
  return Slots()[static_cast<size_t>(number)];
}

void FillTranslationSlots() {
  static constexpr std::pair<int32_t, int32_t> kFills[] = {{2, 138}, {3, 139}, {1, 142}};
  for (const auto& [slot, resource] : kFills) {
    std::string_view text = TranslationResource(resource);
    if (!text.empty()) Slots()[static_cast<size_t>(slot)] = std::string(text);
  }
}

void SetUiLanguage(int32_t number) {
  // 0 fails this test but passes the next: g_Language keeps its value while slot 0 is loaded.
  if (InLanguageRange(number)) g_Language = number;
  if (number < 0 || number >= kLanguageSlotCount) return;
  DTranslator::Instance().Load(TranslationSlot(number));
}

int32_t StoredLanguageChoice() { return ProfileGetInt(kProfileSection, kLangValue, 0); }

int32_t StartUiLanguage() {
  int32_t number = StoredLanguageChoice();
  if (number == 0) number = GetUiLanguageIndex();
  // The slots come first because SetUiLanguage reads its table from them.
  FillTranslationSlots();
  SetUiLanguage(number);
  return number;
}

LanguageMenu BuildLanguageMenu() {
  LanguageMenu menu;
  menu.items.push_back(LanguageMenuItem{kLanguageMenuBase, "", false});
  // Id 0 marks the separator, which UpdateLanguageMenu leaves without text or tick.
  menu.items.push_back(LanguageMenuItem{0, "", false});
  for (int32_t n : GetLanguageIds()) {
    menu.items.push_back(LanguageMenuItem{kLanguageMenuBase + n, GetLanguageName(n), false});
  }
  UpdateLanguageMenu(&menu);
  return menu;
}

void UpdateLanguageMenu(LanguageMenu* menu) {
  menu->title = DString::Tr("显示语言").Text();
  int32_t chosen = StoredLanguageChoice();
  for (LanguageMenuItem& item : menu->items) {
    if (item.id == kLanguageMenuBase) item.text = DString::Tr("与系统语言一致").Text();
    int32_t i = item.id - kLanguageMenuBase;
    // Items 8000 to 8024 carry the tick; 8025 is listed but never chosen.
    if (item.id != 0 && i >= 0 && i <= 24) item.checked = (i == chosen);
  }
}

LanguageCommandResult OnLanguageCommand(uint32_t command_id) {
  int32_t n = static_cast<int32_t>(command_id & 0xFFFF) - kLanguageMenuBase;
  if (n < 0 || n > 24) return LanguageCommandResult::kNotLanguage;
  if (n == StoredLanguageChoice()) return LanguageCommandResult::kUnchanged;
  ProfileSetInt(kProfileSection, kLangValue, n);
  // The profile keeps 0, and only the local number is resolved. With 3 stored and in force and a
  // system language of 3, command 8000 stores 0 and returns kChoiceMoved.
  if (n == 0) n = GetUiLanguageIndex();
  if (n == g_Language) return LanguageCommandResult::kChoiceMoved;
  SetUiLanguage(n);
  return LanguageCommandResult::kSwitched;
}
