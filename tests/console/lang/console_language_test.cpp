/*
 * Checks how the interface language is picked, switched and ticked in the menu, and whether the
 * carried translation tables are complete. At start the stored choice, or the system's locale when
 * that choice is 0, settles g_Language and the table DTranslator reads; a menu command later does
 * the same and stores the choice. A language command is 8000 plus the choice. Language and
 * translator are shared by the whole process, so the fixture resets them around each test and
 * keeps the stored settings in a temporary folder.
 */
#include "console/lang/console_language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <set>
#include <string>

#include "console/lang/translation_resources.h"
#include "foundation/store/settings_registry.h"
#include "foundation/text/dstring.h"
#include "foundation/text/message_table.h"
#include "foundation/text/translator.h"
#include "platform/files/state_folder.h"
#include "tests/support/processes/temp_dir.h"

namespace {

class ConsoleLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStateFolder(tmp_.path());
    SetUserConfigFolder(tmp_.File("user"));
    SetAppRegistryKey("Dravik Software");
    SetAppProfileName("DravikService");
    // These three outrank LANG when a locale is looked up; left over from the machine running the
    // tests, they would override the one set next.
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(v);
    SystemLanguage("zh_CN.UTF-8");
    g_Language = 1;
    DTranslator::Instance().Load("");
  }
  void TearDown() override {
    g_Language = 1;
    DTranslator::Instance().Load("");
  }
  static void SystemLanguage(const char* locale) { setenv("LANG", locale, 1); }
  // Gives the id of the ticked item, or -1 with none. ticked still holds the earlier id when a
  // second tick turns up, which fails the test.
  static int32_t Ticked(const LanguageMenu& menu) {
    int32_t ticked = -1;
    for (const LanguageMenuItem& item : menu.items) {
      if (item.checked) {
        EXPECT_EQ(ticked, -1) << "two items ticked";
        ticked = item.id;
      }
    }
    return ticked;
  }
  TempDir tmp_;
};

TEST_F(ConsoleLanguageTest, FirstStartOnAnEnglishSystem) {
  SystemLanguage("en_GB.UTF-8");
  EXPECT_EQ(StartUiLanguage(), 3);
  EXPECT_EQ(g_Language, 3);
  EXPECT_EQ(DString::Tr("确定").Text(), "OK");
  // The lookup uses the text with %1 still in it and the cause is put in afterwards, so the
  // translation has to carry the placeholder as well.
  EXPECT_EQ(DString("连接MYSQL数据库出错，原因：%1").Arg("timeout").Text(),
            "An error occurred while connecting to the MYSQL database. Cause: timeout");
  LanguageMenu menu = BuildLanguageMenu();
  EXPECT_EQ(menu.title, "Language");
  EXPECT_EQ(menu.items[0].text, "Same as System Language");
  EXPECT_EQ(menu.items[1].id, 0);  // separator
  EXPECT_EQ(menu.items[2].text, "简体中文");
  EXPECT_EQ(menu.items.back().id, 8025);
  // No choice was made, so the tick is on following the system, not on 8003 for English.
  EXPECT_EQ(Ticked(menu), 8000);
}

TEST_F(ConsoleLanguageTest, SwitchingWhileRunning) {
  StartUiLanguage();
  LanguageMenu menu = BuildLanguageMenu();
  EXPECT_EQ(menu.title, "显示语言");
  // Each row starts from the state the row before left. stored and language differ when following
  // the system: choice 0 gives language 1 here. A command may carry more above its low 16 bits:
  // 0x10000 + 8008 is taken as 8008.
  struct Step {
    uint32_t command;
    LanguageCommandResult result;
    int32_t stored;
    int32_t language;
    const char* cancel;  // what "取消" reads as afterwards
    int32_t ticked;
  } steps[] = {
      {8003, LanguageCommandResult::kSwitched, 3, 3, "Cancel", 8003},
      {8003, LanguageCommandResult::kUnchanged, 3, 3, "Cancel", 8003},
      {8002, LanguageCommandResult::kSwitched, 2, 2, "取消", 8002},
      {0x10000 + 8008, LanguageCommandResult::kSwitched, 8, 8, "取消", 8008},  // empty slot
      {8001, LanguageCommandResult::kSwitched, 1, 1, "取消", 8001},
      // Following the system, whose language is the one in force: only the tick moves.
      {8000, LanguageCommandResult::kChoiceMoved, 0, 1, "取消", 8000},
      {8025, LanguageCommandResult::kNotLanguage, 0, 1, "取消", 8000},
      {7999, LanguageCommandResult::kNotLanguage, 0, 1, "取消", 8000},
      {8003, LanguageCommandResult::kSwitched, 3, 3, "Cancel", 8003},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(OnLanguageCommand(s.command), s.result) << s.command;
    EXPECT_EQ(StoredLanguageChoice(), s.stored) << s.command;
    EXPECT_EQ(g_Language, s.language) << s.command;
    EXPECT_EQ(DString::Tr("取消").Text(), s.cancel) << s.command;
    UpdateLanguageMenu(&menu);
    EXPECT_EQ(Ticked(menu), s.ticked) << s.command;
  }
  EXPECT_EQ(menu.title, "Language");
  // The choice lives in the user's profile.
  EXPECT_NE(ReadFileText(tmp_.File("user/registry.txt")).find("Lang=3"), std::string::npos);
}

TEST_F(ConsoleLanguageTest, StoredChoiceOutsideTheRange) {
  ASSERT_EQ(ProfileSetInt("Setting", "Lang", 99), 1);
  // The marker text shows whether the start loaded another table over this one.
  DTranslator::Instance().Load("\"\",\"取消\",\"kept\"\n");
  EXPECT_EQ(StartUiLanguage(), 99);
  EXPECT_EQ(g_Language, 1);
  EXPECT_EQ(DString::Tr("取消").Text(), "kept");  // no slot read for 99
  EXPECT_TRUE(TranslationSlot(-1).empty());
  EXPECT_TRUE(TranslationSlot(26).empty());
}

TEST_F(ConsoleLanguageTest, CarriedTablesAreWhole) {
  FillTranslationSlots();
  EXPECT_TRUE(TranslationSlot(1).empty());
  EXPECT_TRUE(TranslationSlot(4).empty());
  EXPECT_NE(TranslationSlot(2).find("#:Language: \"zh_TW\""), std::string::npos);
  EXPECT_NE(TranslationSlot(3).find("#:Language: \"en\""), std::string::npos);
  std::set<std::string> sources[2];
  int i = 0;
  for (int32_t id : {138, 139}) {
    std::string_view text = TranslationResource(id);
    size_t lines = 0, comments = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string_view::npos; ++at) ++lines;
    // A comment on the very first line has no line break before it and is missed, so three are
    // found where there are four; the check below adds it back.
    for (size_t at = 0; (at = text.find("\n#", at)) != std::string_view::npos; ++at) ++comments;
    std::vector<TranslationRecord> records;
    ParseTranslationText(text, &records);
    // Every line but the four comment lines is an entry.
    EXPECT_EQ(comments + 1, 4u) << id;
    EXPECT_EQ(records.size(), lines - 4) << id;
    // Placeholders are counted but their order is ignored, since a translation may need to move
    // them; a dropped one would lose its value.
    std::regex placeholder("%[1-9]");
    for (const TranslationRecord& r : records) {
      sources[i].insert(r.source.Text());
      auto count = [&](const std::string& s) {
        return std::distance(std::sregex_iterator(s.begin(), s.end(), placeholder),
                             std::sregex_iterator());
      };
      EXPECT_EQ(count(r.source.Text()), count(r.translation.Text())) << r.source.Text();
    }
    ++i;
  }
  // Every English text has its Traditional-Chinese form unless the two
  // Chinese forms are the same.
  for (const std::string& s : sources[1]) {
    if (s == "取消" || s == "不限制") continue;
    EXPECT_TRUE(sources[0].count(s)) << s;
  }
}

}  // namespace
