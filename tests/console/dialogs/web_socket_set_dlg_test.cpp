// The web interface settings dialog: loading, the control rule and the
// coupling of the two services, refused input that writes nothing, and
// saving (also without checks while both services are off).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/dialogs/path_prompt_dlg.h"
#include "console/dialogs/web_socket_set_dlg.h"
#include "console/service/nt_service.h"
#include "console/widgets/message_box.h"
#include "server/settings/settings.h"
#include "tests/support/clients/scripted_dialogs.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Runs the dialog against stored settings set to known values, with a real folder and file on disk
// to point at. Members are built in the order declared, so temp_ has to stay above root_, whose
// initializer calls temp_.File.
class WebSetTest : public ::testing::Test {
 protected:
  // Both services and the login limit start off. Port 7777 marks an untouched store: no test types
  // it, so another value read back means that the dialog wrote.
  void SetUp() override {
    for (const char* key : {"WebSocketServiceFlag", "WebSocketHttpFlag", "WebSocketLoginLimit", "WebSocketLoginLimitIp"}) {
      ASSERT_EQ(SetSettingInt(key, 0), 1);
    }
    ASSERT_EQ(SetSettingInt("WebSocketPort", 7777), 1);
    for (const char* key : {"WebSocketHttpRoot", "WebSocketCaPath", "WebSocketCertPath", "WebSocketKeyPath"}) {
      ASSERT_EQ(SetSettingString(key, ""), 1);
    }
    // The dialog wants the HTTP root to be an existing folder, so it has to be made. The
    // certificate file must exist, but its plain text content does not stop a save.
    std::filesystem::create_directories(root_);
    WriteFileText(temp_.File("cert.pem"), "not checked");
  }
  // Create fills the controls from the stored settings, so a test changes the store before it
  // calls Open.
  std::shared_ptr<DlgWebSocketSet> Open() {
    auto d = std::make_shared<DlgWebSocketSet>(&app_);
    d->Create();
    return d;
  }
  // Picks a list entry as a user would. The command has to follow the new selection: the dialog
  // answers it by enabling fields and moving the other service's list.
  static void Choose(DlgWebSocketSet& d, int32_t id, int32_t index) {
    d.FindChild(id)->SetSelection(index);
    d.SendCommand(id, kLbnSelChange);
  }

  TempDir temp_;
  const std::string root_ = temp_.File("www");
  CNTService app_;
  ScriptedMessageBoxes boxes_;
};

// Index 0 is off, 1 plain and 2 over TLS for both services. The steps build on one another in a
// single dialog, so their order matters.
TEST_F(WebSetTest, ControlRuleAndCoupling) {
  auto d = Open();
  EXPECT_EQ(d->Text(), "Web接口设置");
  EXPECT_EQ(d->FindChild(kIdcWebPort)->Text(), "7777");
  EXPECT_FALSE(d->FindChild(kIdcWebPort)->IsEnabled());
  EXPECT_FALSE(d->FindChild(kIdcWebLoginLimit)->IsEnabled());
  // Plain WebSocket opens the port and the limit list. The HTTP root waits for HTTP to be on, the
  // limit address for a limit to be chosen, and the certificate path for TLS.
  Choose(*d, kIdcWebServiceFlag, 1);
  EXPECT_TRUE(d->FindChild(kIdcWebPort)->IsEnabled());
  EXPECT_FALSE(d->FindChild(kIdcWebHttpRoot)->IsEnabled());
  EXPECT_TRUE(d->FindChild(kIdcWebLoginLimit)->IsEnabled());
  EXPECT_FALSE(d->FindChild(kIdcWebLoginLimitIp)->IsEnabled());
  Choose(*d, kIdcWebLoginLimit, 1);
  EXPECT_TRUE(d->FindChild(kIdcWebLoginLimitIp)->IsEnabled());
  EXPECT_FALSE(d->FindChild(kIdcWebCertPath)->IsEnabled());
  // HTTP on beside plain WebSocket, then WebSocket over TLS: HTTP follows to HTTPS.
  Choose(*d, kIdcWebHttpFlag, 1);
  EXPECT_TRUE(d->FindChild(kIdcWebHttpRoot)->IsEnabled());
  Choose(*d, kIdcWebServiceFlag, 2);
  EXPECT_EQ(d->FindChild(kIdcWebHttpFlag)->Selection(), 2);
  EXPECT_TRUE(d->FindChild(kIdcWebCertPath)->IsEnabled());
  // Plain HTTP while the websocket runs over TLS: plain WebSocket.
  Choose(*d, kIdcWebHttpFlag, 1);
  EXPECT_EQ(d->FindChild(kIdcWebServiceFlag)->Selection(), 1);
  EXPECT_FALSE(d->FindChild(kIdcWebCertPath)->IsEnabled());
}

TEST_F(WebSetTest, RefusedInputWritesNothing) {
  struct Case {
    const char* what;
    int32_t s, h, l;
    std::string port, root, ca, cert, key, ip;
    const char* message;
  };
  const std::string file = temp_.File("cert.pem");
  // Rows with both services at 0 show which checks run even then: port 65536 and a path with a
  // quote are refused. Port 0 is not, as SavesAndReloads stores it, so the quote row gets past the
  // port and ends with the certificate message.
  const Case cases[] = {
      {"port 0", 1, 0, 0, "0", "", "", "", "", "", "服务端口号无效，请输入1-65535之间的数值！"},
      {"port too big", 0, 0, 0, "65536", "", "", "", "", "", "服务端口号无效，请输入1-65535之间的数值！"},
      {"port not a number", 1, 0, 0, "80a", "", "", "", "", "", "请输入一个整数。"},
      {"empty root", 0, 1, 0, "8080", "", "", "", "", "", "HTTP根路径不能为空！"},
      {"root missing", 0, 1, 0, "8080", temp_.File("none"), "", "", "", "", "HTTP根路径不存在，请重新选择！"},
      {"root is a file", 0, 1, 0, "8080", file, "", "", "", "", "HTTP根路径不存在，请重新选择！"},
      {"https without key", 0, 2, 0, "8443", root_, file, file, "", "", "您选择的服务需要配置SSL证书，请设置证书路径！"},
      {"tls without ca", 2, 0, 0, "8443", "", "", file, file, "", "您选择的服务需要配置SSL证书，请设置证书路径！"},
      {"limit without address", 1, 0, 1, "8080", "", "", "", "", "", "您输入的IP地址无效"},
      {"octet over 255", 1, 0, 1, "8080", "", "", "", "", "10.0.0.256", "您输入的IP地址无效"},
      {"quote in a path", 0, 0, 0, "0", "", "a\"b", "", "", "", "您选择的服务需要配置SSL证书，请设置证书路径！"},
  };
  for (const Case& c : cases) {
    auto d = Open();
    Choose(*d, kIdcWebServiceFlag, c.s);
    // Set without the selection command, unlike the lists before and after it, so this line does
    // not set off the coupling and the WebSocket index chosen above stands.
    d->FindChild(kIdcWebHttpFlag)->SetSelection(c.h);
    Choose(*d, kIdcWebLoginLimit, c.l);
    d->FindChild(kIdcWebPort)->SetText(c.port);
    d->FindChild(kIdcWebHttpRoot)->SetText(c.root);
    d->FindChild(kIdcWebCaPath)->SetText(c.ca);
    d->FindChild(kIdcWebCertPath)->SetText(c.cert);
    d->FindChild(kIdcWebKeyPath)->SetText(c.key);
    d->FindChild(kIdcWebLoginLimitIp)->SetText(c.ip);
    // The box comes up inside SendCommand, so its answer has to be waiting beforehand.
    boxes_.Answer(kIdOk);
    d->SendCommand(kIdOk);
    EXPECT_FALSE(d->Ended()) << c.what;
    ASSERT_FALSE(boxes_.shown().empty()) << c.what;
    EXPECT_EQ(boxes_.shown().back().text, c.message) << c.what;
    // The port is the telling value: rows with s at 0 would leave the service flag at 0 even after
    // a write, but no row types 7777.
    EXPECT_EQ(GetSettingInt("WebSocketPort", -1), 7777) << c.what;
    EXPECT_EQ(GetSettingInt("WebSocketServiceFlag", -1), 0) << c.what;
  }
  EXPECT_EQ(boxes_.unexpected(), 0);
}

TEST_F(WebSetTest, SavesAndReloads) {
  // Both off: any port, empty paths, no message.
  auto off = Open();
  off->FindChild(kIdcWebPort)->SetText("0");
  off->SendCommand(kIdOk);
  ASSERT_TRUE(off->Ended());
  EXPECT_EQ(GetSettingInt("WebSocketPort", -1), 0);
  EXPECT_TRUE(boxes_.shown().empty());

  const std::string file = temp_.File("cert.pem");
  auto d = Open();
  Choose(*d, kIdcWebServiceFlag, 2);
  Choose(*d, kIdcWebHttpFlag, 2);
  Choose(*d, kIdcWebLoginLimit, 1);
  d->FindChild(kIdcWebPort)->SetText("65535");
  d->FindChild(kIdcWebHttpRoot)->SetText(root_);
  for (int32_t id : {kIdcWebCaPath, kIdcWebCertPath, kIdcWebKeyPath}) d->FindChild(id)->SetText(file);
  d->FindChild(kIdcWebLoginLimitIp)->SetText("192.168.0.9");
  // The console's own server runs: asked first; No keeps everything.
  app_.m_iRunning = 1;
  boxes_.Answer(kIdNo);
  // After No the dialog stays open with its fields as typed, so the second OK below saves the same
  // input.
  d->SendCommand(kIdOk);
  EXPECT_FALSE(d->Ended());
  EXPECT_EQ(GetSettingInt("WebSocketServiceFlag", -1), 0);
  boxes_.Answer(kIdYes);
  d->SendCommand(kIdOk);
  ASSERT_TRUE(d->Ended());
  app_.m_iRunning = 0;
  EXPECT_EQ(GetSettingInt("WebSocketServiceFlag", -1), 2);
  EXPECT_EQ(GetSettingInt("WebSocketHttpFlag", -1), 2);
  EXPECT_EQ(GetSettingInt("WebSocketPort", -1), 65535);
  EXPECT_EQ(GetSettingInt("WebSocketLoginLimit", -1), 1);
  EXPECT_EQ(static_cast<uint32_t>(GetSettingInt("WebSocketLoginLimitIp", 0)), (192u << 24) | (168u << 16) | 9u);
  EXPECT_EQ(GetSettingText("WebSocketHttpRoot"), root_);
  EXPECT_EQ(GetSettingText("WebSocketKeyPath"), file);

  auto again = Open();
  EXPECT_EQ(again->FindChild(kIdcWebServiceFlag)->Selection(), 2);
  EXPECT_EQ(again->FindChild(kIdcWebLoginLimitIp)->Text(), "192.168.0.9");
  EXPECT_EQ(again->FindChild(kIdcWebHttpRoot)->Text(), root_);
  EXPECT_TRUE(again->FindChild(kIdcWebLoginLimitIp)->IsEnabled());
}

// The ".." buttons prompt for a path: only an existing file (a folder for
// the HTTP root) is taken, into its own field; what was typed elsewhere stays.
TEST_F(WebSetTest, PickButtonsPromptForAPathAndKeepTheOtherFields) {
  auto d = Open();
  Choose(*d, kIdcWebServiceFlag, 2);
  Choose(*d, kIdcWebHttpFlag, 2);
  d->FindChild(kIdcWebPort)->SetText("8443");
  d->FindChild(kIdcWebKeyPath)->SetText("/typed/key.pem");
  const std::string cert = temp_.File("cert.pem");
  // The rows share one dialog, so for each field the refused paths come before the accepted one;
  // that way an empty field still proves that nothing was taken.
  struct Case {
    int32_t button;
    std::string typed;  // into the prompt
    bool taken;
    int32_t field;
    std::string after;  // the field's text afterwards
  } cases[] = {
      {kIdcWebPickCert, temp_.File("missing.pem"), false, kIdcWebCertPath, ""},
      {kIdcWebPickCert, root_, false, kIdcWebCertPath, ""},  // a folder is no file
      {kIdcWebPickCert, cert, true, kIdcWebCertPath, cert},
      {kIdcWebPickRoot, cert, false, kIdcWebHttpRoot, ""},  // a file is no folder
      {kIdcWebPickRoot, root_, true, kIdcWebHttpRoot, root_},
  };
  for (const Case& c : cases) {
    ScriptedDialogs prompts;
    // Runs against the prompt while SendCommand below is still busy, so c can be held by
    // reference. Were no prompt opened, the step would remain and steps_left would not be 0.
    prompts.Then([&c](DDialog& prompt) {
      prompt.FindChild(kIdcPromptPath)->SetText(c.typed);
      prompt.SendCommand(kIdOk);
    });
    if (!c.taken) boxes_.Answer(kIdOk);
    // The fixture keeps its list of boxes across rows, so a row counts by difference: one box for
    // a refused path, none for a taken one.
    const size_t boxes_before = boxes_.shown().size();
    d->SendCommand(c.button);
    EXPECT_EQ(prompts.steps_left(), 0u) << c.typed;
    EXPECT_EQ(d->FindChild(c.field)->Text(), c.after) << c.typed;
    EXPECT_EQ(boxes_.shown().size() - boxes_before, c.taken ? 0u : 1u) << c.typed;
    EXPECT_EQ(d->Focus(), d->FindChild(c.field)) << c.typed;
  }
  EXPECT_EQ(d->FindChild(kIdcWebPort)->Text(), "8443");
  EXPECT_EQ(d->FindChild(kIdcWebKeyPath)->Text(), "/typed/key.pem");
  EXPECT_EQ(boxes_.unexpected(), 0);
}

}  // namespace
