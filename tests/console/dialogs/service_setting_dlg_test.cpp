// The login settings dialog and its two small dialogs, headless with scripted
// message boxes and nested dialogs: load, edit, save, and refused input that
// writes nothing; the settings store after each save.
#include <gtest/gtest.h>

#include <string>

#include "console/dialogs/add_mac_ip_dlg.h"
#include "console/dialogs/service_setting_dlg.h"
#include "console/widgets/message_box.h"
#include "foundation/codec/id_text.h"
#include "server/settings/settings.h"
#include "server/settings/settings_lists.h"
#include "tests/support/clients/scripted_dialogs.h"

namespace {

// Drives the dialogs by setting child controls and sending commands, then compares the settings
// store with the values seeded before. An allow-list entry has two forms: a tab-separated row on
// screen, where a zero address or code is blank, and a "name|address|code;" record in the store,
// where zeros are written out. A save reports through two channels, the dialog's Changed() and the
// stored RemoteAllowListChange mark. Nested dialogs are scripted before the command that opens
// them.
constexpr char kCode[] = "0123ABCD - 4567EF01";

class ServiceSettingTest : public ::testing::Test {
 protected:
  // The change mark starts at 0 so that a save raising it can be seen. SavesAndReportsChanges also
  // calls this before each of its cases, to undo what the previous one stored.
  void SetUp() override {
    // Known values, so that a write shows.
    ASSERT_EQ(SetSettingInt("ListenPort", 1616), 1);
    ASSERT_EQ(SetSettingInt("RemoteAllow", 1), 1);
    ASSERT_EQ(SetSettingInt("AllowListOnly", 0), 1);
    ASSERT_EQ(SetSettingInt("DebugMode", 0), 1);
    ASSERT_EQ(SetSettingInt("RemoteAllowListChange", 0), 1);
    ASSERT_EQ(SetSettingString("RemoteAllowList", "office|10.0.0.7|00000000 - 00000000;"), 1);
    ASSERT_EQ(SetLoginPwd("first-password"), 1);
    for (const char* key : {"DenyConsoleSetMysql", "DenyConsoleSetMap", "DenyConsoleSetModel", "DenyConsoleUpgrade",
                            "DenyConsoleSetLogin", "DenyConsoleDelFavoHistory"}) {
      ASSERT_EQ(SetSettingInt(key, 0), 1);
    }
  }
  std::shared_ptr<DlgServiceSetting> Open() {
    auto dialog = std::make_shared<DlgServiceSetting>();
    dialog->Create();
    return dialog;
  }

  ScriptedMessageBoxes boxes_;
  ScriptedDialogs dialogs_;
};

TEST_F(ServiceSettingTest, LoadsTheStoredValues) {
  auto d = Open();
  EXPECT_EQ(d->Text(), "管理控制台登录设置");
  EXPECT_EQ(d->FindChild(kIdcListenPort)->Text(), "1616");
  // The field is filled with the stored digest, not the password, so a save has to tell an
  // untouched digest from newly typed text.
  EXPECT_EQ(d->FindChild(kIdcLoginPwd)->Text(), GetLoginPwdDigest());
  EXPECT_TRUE(d->FindChild(kIdcRemoteAllow)->Checked());
  EXPECT_FALSE(d->FindChild(kIdcAllowListOnly)->Checked());
  ASSERT_EQ(d->FindChild(kIdcAllowList)->Items().size(), 1u);
  // The row ends in a tab with nothing after it: the stored code 00000000 - 00000000 is shown as
  // blank.
  EXPECT_EQ(d->FindChild(kIdcAllowList)->Items()[0], "office\t10.0.0.7\t");
  // Hidden: what it sets is stored nowhere.
  EXPECT_FALSE(d->FindChild(kIdcBakAdmin)->IsVisible());
  // Unticking remote administration disables what depends on it.
  d->FindChild(kIdcRemoteAllow)->SetChecked(false);
  // The tick only sets the box; the command is what makes the dialog react to it.
  d->SendCommand(kIdcRemoteAllow);
  for (int32_t id : {kIdcAllowListOnly, kIdcAllowList, kIdcAllowAdd, kIdcAllowModify, kIdcAllowDelete}) {
    EXPECT_FALSE(d->FindChild(id)->IsEnabled()) << id;
  }
}

TEST_F(ServiceSettingTest, RefusedPortWritesNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"99", "服务端口号无效[100-65535]"}, {"65536", "服务端口号无效[100-65535]"},
      {"-1", "服务端口号无效[100-65535]"}, {"abc", "请输入一个整数。"},
      {"", "请输入一个整数。"},          {"99999999999", "请输入一个整数。"}};
  // 99 and 65536 lie just outside the range whose ends, 100 and 65535, are accepted in
  // SavesAndReportsChanges. -1 parses and so gets the range message, while 99999999999 is too big
  // for a 32-bit integer and is reported like text that is no number.
  for (const auto& [port, message] : cases) {
    auto d = Open();
    d->FindChild(kIdcListenPort)->SetText(port);
    // Two acceptable edits go along with the bad port. If the dialog stored fields one by one
    // before validating the port, these would show up in the store.
    d->FindChild(kIdcAllowListOnly)->SetChecked(true);
    d->FindChild(kIdcLoginPwd)->SetText("other");
    d->SendCommand(kIdOk);
    EXPECT_FALSE(d->Ended()) << port;
    ASSERT_FALSE(boxes_.shown().empty());
    EXPECT_EQ(boxes_.shown().back().text, message) << port;
    EXPECT_EQ(GetSettingInt("ListenPort", 0), 1616);
    EXPECT_EQ(GetSettingInt("AllowListOnly", -1), 0);
    char digest[kPwdDigestSize];
    MakePwdDigest("first-password", digest);
    EXPECT_EQ(GetLoginPwdDigest(), digest);
  }
}

TEST_F(ServiceSettingTest, SavesAndReportsChanges) {
  // The two results are separate: changed is what Changed() returns, list_change is the mark left
  // in the store. A list edit alone gives false and 1, but together with a new port it gives true
  // and 0, so the mark is raised only when nothing else reports the change.
  struct Case {
    const char* what;
    const char* port;
    bool add_machine;
    bool changed;
    int32_t list_change;
  };
  const Case cases[] = {
      {"unchanged", "1616", false, false, 0},
      {"lowest port", "100", false, true, 0},
      {"highest port", "65535", false, true, 0},
      {"list only", "1616", true, false, 1},
      {"port and list", "2000", true, true, 0},
  };
  for (const Case& c : cases) {
    // Without the reset, the port and the added machine of one case would be the starting values
    // of the next.
    SetUp();
    auto d = Open();
    d->FindChild(kIdcListenPort)->SetText(c.port);
    if (c.add_machine) {
      // An address of 0 with a code: written as four zeros, shown empty.
      dialogs_.ThenFillAndOk({{kIdcMacIpName, "laptop"}, {kIdcMacIpCode, kCode}});
      d->SendCommand(kIdcAllowAdd);
      ASSERT_EQ(d->FindChild(kIdcAllowList)->Items().size(), 2u) << c.what;
      EXPECT_EQ(d->FindChild(kIdcAllowList)->Items()[1], std::string("laptop\t\t") + kCode);
    }
    d->SendCommand(kIdOk);
    ASSERT_TRUE(d->Ended()) << c.what << (boxes_.shown().empty() ? "" : boxes_.shown().back().text);
    EXPECT_EQ(d->Changed(), c.changed) << c.what;
    // The fallback of -1 matches neither expected value, so a missing key fails the check instead
    // of passing as 0.
    EXPECT_EQ(GetSettingInt("RemoteAllowListChange", -1), c.list_change) << c.what;
    EXPECT_EQ(GetSettingInt("ListenPort", 0), atoi(c.port)) << c.what;
    // The seeded entry must come back unchanged, with the zero code that the row shows as blank
    // written out again.
    std::string list = "office|10.0.0.7|00000000 - 00000000;";
    if (c.add_machine) list += std::string("laptop|0.0.0.0|") + kCode + ";";
    EXPECT_EQ(GetSettingText("RemoteAllowList"), list) << c.what;
  }
  EXPECT_EQ(boxes_.unexpected(), 0);
  EXPECT_EQ(dialogs_.unexpected(), 0);
}

TEST_F(ServiceSettingTest, PasswordAndSwitches) {
  auto d = Open();
  d->FindChild(kIdcLoginPwd)->SetText("second-password");
  d->FindChild(kIdcDenyUpgrade)->SetChecked(true);
  d->FindChild(kIdcDenySetModel)->SetChecked(true);
  d->SendCommand(kIdOk);
  ASSERT_TRUE(d->Ended());
  EXPECT_TRUE(d->Changed());
  char digest[kPwdDigestSize];
  MakePwdDigest("second-password", digest);
  // The store receives the digest of the typed text, never the text itself.
  EXPECT_EQ(GetSettingText("LoginPwd"), digest);
  EXPECT_EQ(GetSettingInt("DenyConsoleUpgrade", 0), 1);
  EXPECT_EQ(GetSettingInt("DenyConsoleSetModel", 0), 1);
  // A switch left unticked stays 0; the fallback of 1 makes a missing key fail.
  EXPECT_EQ(GetSettingInt("DenyConsoleSetMysql", 1), 0);

  // The map and model switches count as changes too.
  auto again = Open();
  // The password field now holds the second password's digest and is not touched, so the map
  // switch alone accounts for the change.
  again->FindChild(kIdcDenySetMap)->SetChecked(true);
  again->SendCommand(kIdOk);
  EXPECT_TRUE(again->Changed());

  // An emptied field admits no administrator: nothing is stored.
  auto empty = Open();
  empty->FindChild(kIdcLoginPwd)->SetText("");
  empty->SendCommand(kIdOk);
  ASSERT_TRUE(empty->Ended());
  // An empty string is stored, not the digest of one.
  EXPECT_EQ(GetSettingText("LoginPwd"), "");
}

TEST_F(ServiceSettingTest, ListEditing) {
  auto d = Open();
  // Without a selection.
  d->SendCommand(kIdcAllowModify);
  d->SendCommand(kIdcAllowDelete);
  ASSERT_EQ(boxes_.shown().size(), 2u);
  EXPECT_EQ(boxes_.shown()[0].text, "请选择单个条目");
  EXPECT_EQ(boxes_.shown()[1].text, "请选择单个条目");
  // Modify opens the row's texts.
  d->FindChild(kIdcAllowList)->SetSelection(0);
  dialogs_.Then([](DDialog& m) {
    EXPECT_EQ(m.FindChild(kIdcMacIpName)->Text(), "office");
    EXPECT_EQ(m.FindChild(kIdcMacIpAddress)->Text(), "10.0.0.7");
    EXPECT_EQ(m.FindChild(kIdcMacIpCode)->Text(), "");
    m.FindChild(kIdcMacIpAddress)->SetText("10.0.0.8");
    m.SendCommand(kIdOk);
  });
  // A double click on the row opens the same editor as the Modify button, and the script queued
  // above answers it.
  d->SendCommand(kIdcAllowList, kLbnDblClk);
  EXPECT_EQ(d->FindChild(kIdcAllowList)->Items()[0], "office\t10.0.0.8\t");
  // A cancelled add adds nothing.
  dialogs_.Then([](DDialog& m) { m.SendCommand(kIdCancel); });
  d->SendCommand(kIdcAllowAdd);
  EXPECT_EQ(d->FindChild(kIdcAllowList)->Items().size(), 1u);
  // Up to 32; the 33rd is refused with the count.
  for (int i = 1; i < 32; ++i) {
    dialogs_.ThenFillAndOk({{kIdcMacIpName, "m" + std::to_string(i)}, {kIdcMacIpAddress, "10.1.0." + std::to_string(i)}});
    d->SendCommand(kIdcAllowAdd);
  }
  EXPECT_EQ(d->FindChild(kIdcAllowList)->Items().size(), 32u);
  // No dialog is scripted for this press: the limit is checked before the entry dialog opens,
  // which the zero unexpected count at the end confirms.
  d->SendCommand(kIdcAllowAdd);
  EXPECT_EQ(boxes_.shown().back().text, "最多只能添加32个");
  // Delete takes the selected row without a question.
  d->FindChild(kIdcAllowList)->SetSelection(0);
  d->SendCommand(kIdcAllowDelete);
  EXPECT_EQ(d->FindChild(kIdcAllowList)->Items().size(), 31u);
  d->SendCommand(kIdOk);
  ASSERT_TRUE(d->Ended());
  // rfind with position 0 can match only at the start, so this is a prefix test: with the office
  // row deleted, m1 comes first.
  EXPECT_EQ(GetSettingText("RemoteAllowList").rfind("m1|10.1.0.1|00000000 - 00000000;", 0), 0u);
  EXPECT_EQ(dialogs_.unexpected(), 0);
  EXPECT_EQ(dialogs_.steps_left(), 0u);
}

TEST_F(ServiceSettingTest, CtrlDTogglesTheDebugLogAtOnce) {
  auto d = Open();
  // The toggle goes straight into the store without OK, and it raises the change mark as a list
  // edit does.
  d->PostKey('D', false, true);
  EXPECT_EQ(GetSettingInt("DebugMode", -1), 1);
  EXPECT_EQ(GetSettingInt("RemoteAllowListChange", -1), 1);
  EXPECT_EQ(d->Text(), "管理控制台登录设置-调试模式");
  d->PostKey('D', false, true);
  // Cancelling takes nothing back: the second toggle has already stored 0, and the mark remains 1.
  d->SendCommand(kIdCancel);
  EXPECT_EQ(GetSettingInt("DebugMode", -1), 0);
  EXPECT_EQ(GetSettingInt("RemoteAllowListChange", -1), 1);
  EXPECT_EQ(d->Text(), "管理控制台登录设置");
  // A plain D is only a key.
  auto plain = Open();
  plain->PostKey('D');
  EXPECT_EQ(GetSettingInt("DebugMode", -1), 0);
}

TEST(AddMacIpTest, RefusesWhatTheListCannotHold) {
  ScriptedMessageBoxes boxes;
  struct Case {
    const char* name;
    const char* address;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"a", "abc", "", "您输入的IP地址无效"},
      {"a", "256.1.1.1", "", "您输入的IP地址无效"},
      {"a", "1.2.3", "", "您输入的IP地址无效"},
      {"a", "0.0.0.0", "", "您输入的IP地址无效"},
      {"a", "", "0123ABCD - 4567", "您输入的机器码无效"},
      {"a", "", "", "IP地址不能为空"},
      {"a|b", "1.2.3.4", "", "名称不能包含“|”、“;”或引号"},
      {"a;b", "1.2.3.4", "", "名称不能包含“|”、“;”或引号"},
      {"a\"b", "1.2.3.4", "", "名称不能包含“|”、“;”或引号"},
  };
  for (const Case& c : cases) {
    auto d = std::make_shared<DlgAddMacIp>(0, c.name, c.address, c.code);
    d->Create();
    d->SendCommand(kIdOk);
    EXPECT_FALSE(d->Ended()) << c.address;
    ASSERT_FALSE(boxes.shown().empty());
    EXPECT_EQ(boxes.shown().back().text, c.message) << c.name << " " << c.address << " " << c.code;
  }
  // An empty name is accepted; only the separators and the quote are refused in it.
  auto d = std::make_shared<DlgAddMacIp>(1, "", "192.168.1.20", "");
  d->Create();
  d->SendCommand(kIdOk);
  ASSERT_TRUE(d->Ended());
  EXPECT_EQ(d->Address(), (192u << 24) | (168u << 16) | (1u << 8) | 20u);
  EXPECT_EQ(d->MachineCode(), 0);
  auto code = std::make_shared<DlgAddMacIp>(0, "x", "", kCode);
  code->Create();
  code->SendCommand(kIdOk);
  ASSERT_TRUE(code->Ended());
  EXPECT_EQ(code->Address(), 0u);
  // Turning the parsed number back into text must reproduce the input, which shows that no digit
  // was lost or moved between the two halves.
  EXPECT_EQ(MachineCodeText(code->MachineCode()), kCode);
}

TEST(BakAdminTest, DigestAndChangeMark) {
  auto d = std::make_shared<DlgServiceSetBakAdmin>("", 0);
  d->Create();
  EXPECT_EQ(d->Text(), "设置只读管理员");
  d->FindChild(kIdcBakAdminPwd)->SetText("viewer");
  d->SendCommand(kIdOk);
  ASSERT_TRUE(d->Ended());
  char digest[kPwdDigestSize];
  MakePwdDigest("viewer", digest);
  EXPECT_TRUE(d->Changed());
  EXPECT_EQ(d->Result(), digest);
  auto same = std::make_shared<DlgServiceSetBakAdmin>("", 0);
  same->Create();
  same->SendCommand(kIdOk);
  // OK with nothing edited is no change, although the dialog ends the same way.
  EXPECT_FALSE(same->Changed());
  auto flag = std::make_shared<DlgServiceSetBakAdmin>(digest, 0);
  flag->Create();
  flag->FindChild(kIdcBakAdminRealtime)->SetChecked(true);
  flag->SendCommand(kIdOk);
  EXPECT_TRUE(flag->Changed());
  EXPECT_EQ(flag->AllowRealtime(), 1);
  // Result reflects what was typed, not the digest passed in: only the tick was changed here, so
  // it is empty while Changed() is true.
  EXPECT_EQ(flag->Result(), "");
}

}  // namespace
