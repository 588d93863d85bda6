/*
 * Checks the lookup of message texts by id. The global g_Language selects the table at each call,
 * so the tests set it and look the same id up again. The language list is checked separately and
 * does not depend on it.
 */
#include "foundation/text/message_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

class MessageTableTest : public ::testing::Test {
 protected:
  // The language is global, so it is put back to 1 for whichever test runs next.
  void TearDown() override { g_Language = 1; }
};

TEST_F(MessageTableTest, LanguageChoosesTable) {
  struct Case {
    int32_t language;
    const char* text;
  } cases[] = {{1, "连接失败"}, {2, "連接失敗"}, {7, "Connection failed"}, {0, "Connection failed"}};
  // 1 and 2 have Chinese tables of their own; 7 and 0 both end up with the English text.
  for (const Case& c : cases) {
    g_Language = c.language;
    EXPECT_STREQ(GetMessageText("UTF8_CONN_FAILED"), c.text) << c.language;
  }
  g_Language = 2;
  EXPECT_STREQ(GetMessageText("UTF8_TENCENT_MAP"), "騰訊電子地圖");
  g_Language = 3;
  EXPECT_STREQ(GetMessageText("UTF8_MYSQL_ERR_DATABASE"), "Did not create database[%s]");
}

TEST_F(MessageTableTest, MissingIds) {
  EXPECT_EQ(GetMessageText("UTF8_NO_SUCH_ID"), nullptr);
  // The Or form hands back the id itself, so an unknown message still shows something.
  EXPECT_STREQ(GetMessageTextOr("UTF8_NO_SUCH_ID"), "UTF8_NO_SUCH_ID");
  EXPECT_EQ(GetMessageText(""), nullptr);
  EXPECT_STREQ(GetMessageTextOr(""), "");
  EXPECT_EQ(GetMessageText(nullptr), nullptr);
  EXPECT_EQ(GetMessageText("UTF8_CONN"), nullptr);  // no prefix match
}

TEST_F(MessageTableTest, DuplicateIdFindsFirstRow) {
  auto table = SimplifiedChineseMessages();
  int rows = 0;
  // Adds 1 for each match, proving that the id really is there twice.
  for (const MessageRow& row : table) rows += std::string(row.id) == "UTF8_SLOPE";
  EXPECT_EQ(rows, 2);
  g_Language = 1;
  EXPECT_STREQ(GetMessageText("UTF8_SLOPE"), "坡度");
  g_Language = 9;
  EXPECT_STREQ(GetMessageText("UTF8_SLOPE"), "Slope");
}

TEST_F(MessageTableTest, LanguageList) {
  EXPECT_STREQ(GetLanguageName(1), "简体中文");
  // The languages' names in English, as the README names them.
  for (auto [number, name] : {std::pair{12, "Spanish"}, {19, "Turkish"}, {20, "Czech"}, {21, "Slovenian"}}) {
    EXPECT_STREQ(GetLanguageName(number), name) << number;
  }
  EXPECT_STREQ(GetLanguageName(24), "བོད་ཡིག");
  // 25 is in the id list below although its name is empty, just like the name of the unlisted 0.
  EXPECT_STREQ(GetLanguageName(25), "");
  EXPECT_STREQ(GetLanguageName(0), "");
  auto ids = GetLanguageIds();
  ASSERT_EQ(ids.size(), 25u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int32_t>(i + 1));
}
