// The database settings dialog against the throwaway MariaDB: refused input
// writes nothing and keeps the dialog open, a working connection is saved
// (the whole password, enciphered) and shown again, switching the user
// service off saves only the switch.
#include <gtest/gtest.h>

#include <string>

#include "console/dialogs/srv_mysql_set_dlg.h"
#include "console/service/nt_service.h"
#include "console/widgets/message_box.h"
#include "foundation/store/settings_registry.h"
#include "server/settings/settings.h"
#include "tests/support/database/test_db.h"

namespace {

class SrvMysqlSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    address_ = db_.login().host + ":" + std::to_string(db_.login().port);
    // The registry is the store here: the database name is not editable, so
    // the stored one is the test's database.
    ASSERT_EQ(SetSettingString("MysqlDbName", db_.name().c_str()), 1);
    // Known values, so that a write shows whatever ran before.
    ASSERT_EQ(SetSettingInt("UserServiceFlag", 0), 1);
    ASSERT_EQ(SetSettingString("MysqlHost", "unchanged.example"), 1);
  }
  std::shared_ptr<DlgSrvMysqlSet> Open() {
    auto dialog = std::make_shared<DlgSrvMysqlSet>(&app_);
    dialog->Create();
    return dialog;
  }
  static void Fill(DlgSrvMysqlSet& d, const std::string& host, const std::string& user, const std::string& pwd) {
    d.FindChild(kIdcUserService)->SetChecked(true);
    d.SendCommand(kIdcUserService);
    d.FindChild(kIdcMysqlHost)->SetText(host);
    d.FindChild(kIdcMysqlUser)->SetText(user);
    d.FindChild(kIdcMysqlPwd)->SetText(pwd);
  }

  TestDatabase db_;
  CNTService app_;
  std::string address_;
  ScriptedMessageBoxes boxes_;
};

TEST_F(SrvMysqlSetTest, RefusedInputWritesNothing) {
  struct Case {
    const char* what;
    std::string host;
    std::string user;
    std::string password;
    std::string message;  // empty: the client's own error text
  };
  const Case cases[] = {
      {"short address", "1.2", db_.login().user, db_.login().password, "服务器IP地址无效"},
      {"address too long", std::string(64, 'h'), db_.login().user, db_.login().password, "服务器IP地址无效"},
      {"empty user", address_, "   ", db_.login().password, "用户名不能为空"},
      {"user with a quote", address_, "a\"b", db_.login().password, "用户名无效"},
      {"user too long", address_, std::string(32, 'u'), db_.login().password, "用户名无效"},
      {"wrong password", address_, db_.login().user, db_.login().password + "x", ""},
  };
  for (const Case& c : cases) {
    auto dialog = Open();
    EXPECT_FALSE(dialog->FindChild(kIdcMysqlHost)->IsEnabled()) << c.what;
    Fill(*dialog, c.host, c.user, c.password);
    boxes_.Answer(kIdOk);
    dialog->SendCommand(kIdOk);
    EXPECT_FALSE(dialog->Ended()) << c.what;
    ASSERT_FALSE(boxes_.shown().empty()) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(boxes_.shown().back().text, c.message) << c.what;
    } else {
      EXPECT_NE(boxes_.shown().back().text.find("Access denied"), std::string::npos) << boxes_.shown().back().text;
    }
    EXPECT_EQ(GetSettingInt("UserServiceFlag", -1), 0) << c.what;
    EXPECT_EQ(GetSettingString("MysqlHost", ""), "unchanged.example") << c.what;
  }
  EXPECT_EQ(boxes_.unexpected(), 0);
}

TEST_F(SrvMysqlSetTest, SaveReopenAndSwitchOff) {
  auto dialog = Open();
  // Blanks around the address and user are neither tested nor stored.
  Fill(*dialog, "  " + address_ + " ", " " + db_.login().user, db_.login().password);
  dialog->SendCommand(kIdOk);
  ASSERT_TRUE(dialog->Ended()) << (boxes_.shown().empty() ? "" : boxes_.shown().back().text);
  EXPECT_EQ(GetSettingInt("UserServiceFlag", 0), 1);
  EXPECT_EQ(GetSettingString("MysqlHost", ""), address_);
  EXPECT_EQ(GetSettingString("MysqlUser", ""), db_.login().user);
  EXPECT_EQ(GetSettingString("MysqlDbName", ""), db_.name());
  // Stored enciphered, read back whole.
  EXPECT_NE(GetSettingText("MysqlPwd"), db_.login().password);
  EXPECT_EQ(GetSecretSetting("MysqlPwd"), db_.login().password);

  auto again = Open();
  EXPECT_TRUE(again->FindChild(kIdcUserService)->Checked());
  EXPECT_TRUE(again->FindChild(kIdcMysqlHost)->IsEnabled());
  EXPECT_FALSE(again->FindChild(kIdcMysqlDbName)->IsEnabled());
  EXPECT_EQ(again->FindChild(kIdcMysqlPwd)->Text(), db_.login().password);

  // Off: only the switch is written, without a connection test.
  again->FindChild(kIdcUserService)->SetChecked(false);
  again->SendCommand(kIdcUserService);
  again->FindChild(kIdcMysqlHost)->SetText("x");
  again->SendCommand(kIdOk);
  EXPECT_TRUE(again->Ended());
  EXPECT_EQ(GetSettingInt("UserServiceFlag", 1), 0);
  EXPECT_EQ(GetSettingString("MysqlHost", ""), address_);
  EXPECT_EQ(boxes_.unexpected(), 0);
}

TEST_F(SrvMysqlSetTest, RunningServerAsksBeforeSaving) {
  ASSERT_EQ(SetSettingInt("UserServiceFlag", 1), 1);
  app_.m_iRunning = 1;
  auto dialog = Open();
  dialog->FindChild(kIdcUserService)->SetChecked(false);
  boxes_.Answer(kIdNo);
  dialog->SendCommand(kIdOk);
  EXPECT_FALSE(dialog->Ended());
  EXPECT_EQ(GetSettingInt("UserServiceFlag", -1), 1);
  boxes_.Answer(kIdYes);
  dialog->SendCommand(kIdOk);
  EXPECT_TRUE(dialog->Ended());
  EXPECT_EQ(GetSettingInt("UserServiceFlag", -1), 0);
  app_.m_iRunning = 0;
}

}  // namespace
