/*
 * Feeds whole settings texts to CheckSettingsText and compares the complete list of problem
 * sentences, so a missing, extra, reordered or reworded problem fails a case. An empty expected
 * list means the text is accepted as it stands. The last test calls the integer helpers and the
 * key lookup directly, passing the fallback as the last argument, which is how a refused value
 * turns into the default that the sentences name.
 */
#include "server/settings/settings_check.h"

#include "server/engine/engine_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SettingsCheck, ReportsEachProblemWithTheValueUsed) {
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  };
  // The twenty-digit port does not fit 64 bits, yet it is reported as out of range and not as "not
  // a whole number", so overflow has to be told apart from bad characters. A text that is too long
  // is cut (21 bytes to 19), while one without its quotes is replaced by the default. The last row
  // shows that checking carries on past a bad line.
  const Case cases[] = {
      {"ListenPort=1616\r\nLoginPwd=\"x\"\r\nMysqlHost=\"h:3306\"\r\n", {}},
      {"\xEF\xBB\xBFListenPort=1616\r\n", {}},  // a byte-order mark is no part of the key
      {"\r\n; a comment\r\n# another\r\n  \r\n", {}},
      {"  ListenPort\t= 7\n", {}},
      {"DmGpsSrvHost=\"gps.example.com\"\r\n", {}},  // read by the GPS link
      {"ListenPort=-5\r\n", {"Setting ListenPort=-5: outside 0..65535; 1616 is used instead"}},
      {"ListenPort=99999999999999999999\r\n",
       {"Setting ListenPort=99999999999999999999: outside 0..65535; 1616 is used instead"}},
      {"WebSocketServiceFlag=3\r\n", {"Setting WebSocketServiceFlag=3: outside 0..2; 0 is used instead"}},
      {"NotLoggedInPerIpLimit=99999\r\n",
       {"Setting NotLoggedInPerIpLimit=99999: outside 1..8191; 512 is used instead"}},
      {"NotLoggedInPerIpLimit=-5\r\n", {"Setting NotLoggedInPerIpLimit=-5: outside 1..8191; 512 is used instead"}},
      {"DebugMode=on\r\n", {"Setting DebugMode=on: not a whole number; -1 is used instead"}},
      {"ListenPort=\"1617\"\r\n", {"Setting ListenPort=\"1617\": not a whole number; 1616 is used instead"}},
      {"MysqlUser=dravik\r\n", {"Setting MysqlUser=dravik: a text needs double quotes; \"root\" is used instead"}},
      {"MysqlUser=\"dravik\r\n", {"Setting MysqlUser=\"dravik: a text needs double quotes; \"root\" is used instead"}},
      // A key's value is never repeated.
      {"MapRelaySignKey=abcdEFGH12345678\r\n",
       {"Setting MapRelaySignKey=(hidden): a text needs double quotes; \"\" is used instead"}},
      // Nor is a password written by hand.
      {"MysqlPwd=plain:s3cret\r\n", {"Setting MysqlPwd=(hidden): a text needs double quotes; \"\" is used instead"}},
      {"MysqlDbName=\"abcdefghijklmnopqrstu\"\r\n",
       {"Setting MysqlDbName: 21 bytes, longer than 19; the first 19 are used"}},
      {"Listenport=1\r\n", {"Setting Listenport is not a known key and is ignored"}},
      {"ListenPort 1617\r\n", {"Settings line \"ListenPort 1617\" is not Name=value and is ignored"}},
      {"ListenPort=1\r\nListenPort=2\r\n", {"Setting ListenPort is set more than once; the first line is used"}},
      {"=5\r\nMapServiceFlag=1\r\n", {"Settings line \"=5\" is not Name=value and is ignored"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckSettingsText(c.text), c.problems) << c.text;
  }
}

// The loop count's default depends on the machine; a refused value names it.
TEST(SettingsCheck, EventLoopCountRangeNamesTheMachineDefault) {
  // Built at run time from the same function that supplies the default, since a number written
  // here would hold only on some machines.
  const std::string used = "; " + std::to_string(DefaultDealLoops()) + " is used instead";
  // 1 and 64 are the inclusive ends of the range, and 0 and 65 below are the first values outside
  // it.
  EXPECT_EQ(CheckSettingsText("EventLoopCount=1\r\n"), std::vector<std::string>{});
  EXPECT_EQ(CheckSettingsText("EventLoopCount=64\r\n"), std::vector<std::string>{});
  EXPECT_EQ(CheckSettingsText("EventLoopCount=0\r\n"),
            std::vector<std::string>{"Setting EventLoopCount=0: outside 1..64" + used});
  EXPECT_EQ(CheckSettingsText("EventLoopCount=65\r\n"),
            std::vector<std::string>{"Setting EventLoopCount=65: outside 1..64" + used});
  EXPECT_EQ(CheckSettingsText("EventLoopCount=four\r\n"),
            std::vector<std::string>{"Setting EventLoopCount=four: not a whole number" + used});
}

TEST(SettingsCheck, IntegerValuesAndRanges) {
  // The value and the fallback differ by one, so the result shows which of the two was returned.
  EXPECT_EQ(SettingIntFromText("ListenPort", " 1617 ", 1616), 1617);
  EXPECT_EQ(SettingIntFromText("ListenPort", "+1617", 1616), 1617);
  EXPECT_EQ(SettingIntFromText("ListenPort", "65536", 1616), 1616);
  EXPECT_EQ(SettingIntFromText("ListenPort", "", 1616), 1616);
  // A blank inside the digits refuses the whole text; reading up to the blank would have given 16.
  EXPECT_EQ(SettingIntFromText("ListenPort", "16 17", 1616), 1616);
  // A key without its own range takes any 32-bit value, and no more.
  EXPECT_EQ(SettingIntFromText("MapServiceAuthFlag", "3", 0), 3);
  EXPECT_EQ(SettingIntFromText("NotAKey", "-2147483648", 5), -2147483648LL);
  // One past the largest 32-bit value gives the fallback 5 and does not wrap to -2147483648.
  EXPECT_EQ(SettingIntFromText("NotAKey", "2147483648", 5), 5);
  EXPECT_EQ(SettingIntInRange("MapServiceHttpIpMask", 256, 0), 0);
  EXPECT_EQ(SettingIntInRange("MapServiceHttpIpMask", 255, 0), 255);
  // Stops the test on a null result, because the next line dereferences the pointer.
  ASSERT_NE(FindSettingKey("MysqlHost"), nullptr);
  EXPECT_EQ(FindSettingKey("MysqlHost")->type, SettingType::kText);
  EXPECT_EQ(FindSettingKey("Version"), nullptr);  // kept in the registry store, not here
}

}  // namespace
