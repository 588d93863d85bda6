// The console in a terminal under tmux: DravikService started by hand opens
// the main dialog; with a settings file it is in application mode, the start
// button runs the server in the console's process, an administrator logs in
// to it with the packet client, and the stop button (after its question)
// takes it down again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/packet_client.h"
#include "tests/support/session_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"

namespace {

class ConsoleTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux cannot run here";
  }
  std::string Screen() { return tmux_.Screen(); }
  // Waits (at most about 20 s) until the screen shows text.
  bool WaitForText(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Keys(std::vector<std::string> keys) { ASSERT_TRUE(tmux_.Keys(std::move(keys))); }

  TempDir tmp_;
  TmuxSession tmux_{tmp_.File("tmux.sock"), "console"};
};

TEST_F(ConsoleTmuxTest, ApplicationModeServerStartsServesAndStops) {
  const std::string home = tmp_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  const uint16_t port = FreeTcpPort();
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) +
                                             "\nLoginPwd=\"plain:123456\"\nRemoteAllow=1\n");
  std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE= DRAVIK_HOME=" + home + " HOME=" + home +
                        " " + DRAVIK_SERVICE_EXE;
  ASSERT_TRUE(tmux_.Start(120, 40, command));

  // The settings file means application mode: install and remove are off,
  // the focus starts on the help button, Tab goes on to the start button.
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Tab", "Enter"});
  ASSERT_TRUE(WaitForText("Application mode is enabled.")) << Screen();

  PacketClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.ReadGreeting());
  LoginOptions admin;
  admin.kind = '2';
  admin.name = std::string(kSuperAdminName);
  admin.password_digest = kAdminDigest;
  ASSERT_TRUE(client.Send(701, 0, LoginBody(client, admin)));
  ReceivedPacket answer;
  ASSERT_TRUE(client.Read(&answer));
  EXPECT_EQ(answer.cmd, 702);
  EXPECT_EQ(static_cast<int32_t>(answer.value), 405);

  // The focus went on from the start button to the stop button: Enter, then
  // Yes in the question.
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("The service is running in application mode.")) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  EXPECT_TRUE(client.WaitClosed());
  Keys({"Escape"});
}

// The other dialogs open from the main dialog's buttons and close with
// Escape; Ctrl+D in the login settings toggles the debug log at once.
TEST_F(ConsoleTmuxTest, SettingsAndLogDialogsOpenAndClose) {
  const std::string home = tmp_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(FreeTcpPort()) + "\nDebugMode=0\n");
  std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE= DRAVIK_HOME=" + home + " HOME=" + home +
                        " " + DRAVIK_SERVICE_EXE;
  ASSERT_TRUE(tmux_.Start(120, 50, command));
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  // Help, start, then the login settings.
  Keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitForText("Allow Remote Management")) << Screen();
  Keys({"C-d"});
  ASSERT_TRUE(WaitForText("Management Console Login Settings-Debug Mode")) << Screen();
  EXPECT_NE(ReadFileText(home + "/dmservice.txt").find("DebugMode=1"), std::string::npos);
  Keys({"Escape"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  // The database settings, then the web interface settings.
  Keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitForText("Service Option")) << Screen();
  Keys({"Escape"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Tab", "Enter"});
  ASSERT_TRUE(WaitForText("Clear All Logs")) << Screen();
  Keys({"Escape"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Escape"});
}

}  // namespace
