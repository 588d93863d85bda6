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

#include "foundation/codec/id_text.h"
#include "tests/console/terminal/console_tmux_fixture.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"

namespace {

// The system administrator's login over the packet port with the password
// digest given: the 702's value, or -1000 when none came.
int32_t AdministratorLogin(PacketClient& client, uint16_t port, const char* digest) {
  if (!client.Connect(port) || !client.ReadGreeting()) return -1000;
  LoginOptions admin;
  admin.kind = '2';
  admin.name = std::string(kSuperAdminName);
  admin.password_digest = digest;
  ReceivedPacket answer;
  if (!client.Send(701, 0, LoginBody(client, admin)) || !client.Read(&answer) || answer.cmd != 702) return -1000;
  return static_cast<int32_t>(answer.value);
}

TEST_F(ConsoleTmuxTest, ApplicationModeServerStartsServesAndStops) {
  const std::string home = tmp_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  const uint16_t port = FreeTcpPort();
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) +
                                             "\nLoginPwd=\"plain:123456\"\nRemoteAllow=1\n");
  ASSERT_TRUE(tmux_.Start(120, 40, ConsoleCommand(home)));

  // The settings file means application mode: install and remove are off,
  // the focus starts on the help button, Tab goes on to the start button.
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Tab", "Enter"});
  ASSERT_TRUE(WaitForText("Application mode is enabled.")) << Screen();

  PacketClient client;
  EXPECT_EQ(AdministratorLogin(client, port, kAdminDigest), 405);

  // The focus went on from the start button to the stop button: Enter, then
  // Yes in the question.
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("The service is running in application mode.")) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  EXPECT_TRUE(client.WaitClosed());
  Keys({"Escape"});
}

// In a text field Space types a blank: an administrator password with a
// blank, set in the login settings, is the one the server then takes; on a
// check box Space still ticks it.
TEST_F(ConsoleTmuxTest, APasswordWithABlankLogsIn) {
  const uint16_t port = FreeTcpPort();
  const std::string home = Launch("ListenPort=" + std::to_string(port) + "\nRemoteAllow=0\n");
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  // Help, start, then the login settings; the focus starts in the password.
  Keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitForText("[ ] Allow Remote Management")) << Screen();
  Keys({"-l", "r56 pass"});
  // Past the port to the check box, which Space ticks; back in the port
  // field Enter presses the default button.
  Keys({"Tab", "Tab", "Space"});
  ASSERT_TRUE(WaitForText("[x] Allow Remote Management")) << Screen();
  Keys({"BTab", "Enter"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  char digest[kPwdDigestSize];
  MakePwdDigest("r56 pass", digest);
  const std::string settings = ReadFileText(home + "/dmservice.txt");
  EXPECT_NE(settings.find(std::string("LoginPwd=\"") + digest), std::string::npos) << settings;
  EXPECT_NE(settings.find("RemoteAllow=1"), std::string::npos) << settings;

  // The start button (before the login settings' button), then the
  // administrator logs in with that password.
  Keys({"BTab", "Enter"});
  ASSERT_TRUE(WaitForText("Application mode is enabled.")) << Screen();
  PacketClient client;
  EXPECT_EQ(AdministratorLogin(client, port, digest), 405);
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("The service is running in application mode.")) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
}

// The other dialogs open from the main dialog's buttons and close with
// Escape; Ctrl+D in the login settings toggles the debug log at once.
TEST_F(ConsoleTmuxTest, SettingsAndLogDialogsOpenAndClose) {
  const std::string home = tmp_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(FreeTcpPort()) + "\nDebugMode=0\n");
  ASSERT_TRUE(tmux_.Start(120, 50, ConsoleCommand(home)));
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

// The log viewer shows pages of the log, one line a row, and its text
// scrolls to the oldest line of the page.
TEST_F(ConsoleTmuxTest, LogViewerShowsThePagesOfTheLog) {
  const std::string home = tmp_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  std::string log;
  for (int i = 1; i <= 50; ++i) {
    char line[128];
    snprintf(line, sizeof line, "[2026-12-16 10:00:%02d] entry %02d of the log, srvIP=127.0.0.1\n", i, i);
    log += line;
  }
  WriteFileText(home + "/DravikService.log", log);
  Launch("ListenPort=" + std::to_string(FreeTcpPort()) + "\n");
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  // Help, start, the three settings buttons, then the log.
  Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitForText("Clear All Logs")) << Screen();
  ASSERT_TRUE(WaitForText("entry 50 of the log")) << Screen();
  const std::string page = Screen();
  int shown = 0;
  for (int i = 20; i <= 50; ++i) {
    char entry[32];
    snprintf(entry, sizeof entry, "entry %02d of the log", i);
    shown += page.find(entry) != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(shown, 20) << page;
  // Newest first: the oldest line is below the fold until the text scrolls.
  EXPECT_EQ(page.find("entry 01 of the log"), std::string::npos) << page;
  // Change, clear, then the text; End scrolls to its last line.
  Keys({"Tab", "Tab", "End"});
  ASSERT_TRUE(WaitForText("entry 01 of the log")) << Screen();
  EXPECT_EQ(Screen().find("entry 50 of the log"), std::string::npos) << Screen();
  Keys({"Home"});
  ASSERT_TRUE(WaitForText("entry 50 of the log")) << Screen();
  Keys({"Escape"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Escape"});
}

// F2 opens the language popup the help line names; choosing a language
// re-texts the console at once and is kept in the user's profile.
TEST_F(ConsoleTmuxTest, LanguagePopupSwitchesTheLanguage) {
  const std::string home = Launch("ListenPort=" + std::to_string(FreeTcpPort()) + "\n");
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  EXPECT_NE(Screen().find("F2 Language"), std::string::npos) << Screen();
  // A blank between the English title and the version; none after the Chinese one.
  EXPECT_NE(Screen().find("DravikMap Enterprise Server V4.0.5 (DB:dvsrv)"), std::string::npos) << Screen();
  Keys({"F2"});
  ASSERT_TRUE(WaitForText("(*) Same as System Language")) << Screen();
  for (const char* name : {"( ) Spanish", "( ) Turkish", "( ) Czech", "( ) Slovenian"}) {
    EXPECT_NE(Screen().find(name), std::string::npos) << name << "\n" << Screen();
  }
  // Past the separator to Simplified Chinese.
  Keys({"Down", "Enter"});
  ASSERT_TRUE(WaitForText("应用模式服务没有启动")) << Screen();
  EXPECT_NE(Screen().find("F2 显示语言"), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("Dravik地图企业服务器V4.0.5(DB:dvsrv)"), std::string::npos) << Screen();
  EXPECT_NE(ReadFileText(home + "/.config/DravikService/registry.txt").find("Lang=1"), std::string::npos);
  Keys({"F2"});
  ASSERT_TRUE(WaitForText("(*) 简体中文")) << Screen();
  // Escape closes the popup and changes nothing.
  Keys({"Escape"});
  ASSERT_TRUE(WaitForGone("(*) 简体中文")) << Screen();
  EXPECT_NE(Screen().find("应用模式服务没有启动"), std::string::npos) << Screen();
  Keys({"Escape"});
}

// Chinese named by a locale this machine does not have (zh_CN.UTF-8 is not
// installed on a bare Debian): the frame and the Chinese texts are drawn all
// the same, as the terminal is UTF-8.
TEST_F(ConsoleTmuxTest, ChineseShowsWithoutItsLocaleInstalled) {
  const std::string home = tmp_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(FreeTcpPort()) + "\n");
  ASSERT_TRUE(tmux_.Start(120, 40,
                          "env LANG=zh_CN.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE= DRAVIK_HOME=" + home +
                              " HOME=" + home + " " + DRAVIK_SERVICE_EXE));
  ASSERT_TRUE(WaitForText("应用模式服务没有启动")) << Screen();
  EXPECT_NE(Screen().find("F2 显示语言"), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("┌"), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("└"), std::string::npos) << Screen();
  Keys({"Escape"});
}

// A database that cannot be reached: the server this console runs shows the
// database's error in a message box.
TEST_F(ConsoleTmuxTest, UnreachableDatabaseIsReported) {
  const uint16_t closed_port = FreeTcpPort();
  Launch("ListenPort=" + std::to_string(FreeTcpPort()) + "\nUserServiceFlag=1\nMysqlHost=\"127.0.0.1:" +
         std::to_string(closed_port) + "\"\nMysqlUser=\"dravik\"\nMysqlPwd=\"plain:secret\"\n");
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Tab", "Enter"});
  ASSERT_TRUE(WaitForText("An error occurred while connecting")) << Screen();
  EXPECT_NE(Screen().find("Can't connect to server on '127.0.0.1'"), std::string::npos) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("Application mode is enabled.")) << Screen();
  Keys({"Escape"});
}

// A service already running on the state folder: the console says so in its
// status, and its start leaves the running service's files alone.
TEST_F(ConsoleTmuxTest, StartRefusedWhileTheServiceRunsOnTheFolder) {
  ServerHome server;
  server.Prepare(tmp_.File("home"), "");
  ASSERT_TRUE(server.Start()) << server.Log();
  mkdir((server.home + "/transfer").c_str(), 0700);  // the service may have made it
  const std::string upload = server.home + "/transfer/upload-in-progress";
  WriteFileText(upload, "half of a file");
  ASSERT_TRUE(tmux_.Start(120, 40, ConsoleCommand(server.home)));
  EXPECT_TRUE(WaitForText("Status: The service is running.")) << Screen();
  Keys({"Tab", "Enter"});
  EXPECT_TRUE(WaitForText("The service already runs on this state folder")) << Screen();
  EXPECT_EQ(ReadFileText(upload), "half of a file");
  // The log tells the click and that no start came of it.
  const std::string log = server.Log();
  const size_t click = log.find("Start Service from application");
  EXPECT_NE(click, std::string::npos) << log;
  EXPECT_NE(log.find("Service start refused: process " + std::to_string(server.process.pid()) +
                         " serves the state folder",
                     click),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadFileText(server.home + "/registry.txt").find("RunError=-100"), std::string::npos);
  Keys({"Enter"});
  ASSERT_TRUE(WaitForText("Status: The service is running.")) << Screen();
  EXPECT_TRUE(ServesKeepAlive(server.port));
  Keys({"Escape"});
  EXPECT_TRUE(server.Stop()) << server.Log();
}

// Without a settings file the console opens in Background Service Mode,
// whose status is the service manager's: a server started by hand on the
// same state folder is no installed service, before it stops and after.
TEST_F(ConsoleTmuxTest, BackgroundModeStatusIsTheServiceManagers) {
  ServerHome server;
  server.home = tmp_.File("home");
  server.port = FreeTcpPort();
  ASSERT_EQ(mkdir(server.home.c_str(), 0700), 0);
  WriteFileText(server.home + "/registry.txt",
                "[HKEY_LOCAL_MACHINE\\software\\Dravik Software\\DravikService\\Setting]\n"
                "ListenPort=" + std::to_string(server.port) + "\n");
  chmod((server.home + "/registry.txt").c_str(), 0600);
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(tmux_.Start(80, 24, ConsoleCommand(server.home)));
  ASSERT_TRUE(WaitForText("Background Service Mode")) << Screen();
  EXPECT_TRUE(WaitForText("Status: The service is not installed.")) << Screen();
  EXPECT_TRUE(ServesKeepAlive(server.port));
  EXPECT_TRUE(server.Stop()) << server.Log();
  EXPECT_TRUE(WaitForText("Status: The service is not installed.")) << Screen();
  Keys({"Escape"});
}

// At 120 x 40 the settings dialogs fit inside their frame: every check
// box's label is whole and no line runs past the right edge.
TEST_F(ConsoleTmuxTest, SettingsDialogsFitTheTerminal) {
  Launch("ListenPort=" + std::to_string(FreeTcpPort()) + "\n");
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitForText("[ ] Not Allowed to Modify Cloud Favorites History via Console")) << Screen();
  EXPECT_NE(Screen().find("[ ] Not Allowed to Modify Model Service Settings via Console"), std::string::npos);
  EXPECT_TRUE(Framed(Screen())) << Screen();
  Keys({"Escape"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Tab", "Enter"});
  ASSERT_TRUE(WaitForText("Enable Database Service")) << Screen();
  EXPECT_NE(Screen().find("[ ] Enable Database Service"), std::string::npos) << Screen();
  EXPECT_TRUE(Framed(Screen())) << Screen();
  Keys({"Escape"});
  ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  Keys({"Escape"});
}

}  // namespace
