// The executable's start as an operator meets it: the command line,
// readiness only once the port is bound, every refused start with its reason
// on stderr and in the service log, one instance per state folder, settings
// written wrongly reported with the value used, a state folder and settings
// file tightened, and SIGHUP survived.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/codec/id_text.h"
#include "platform/net/socket.h"
#include "server/session/login_record.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/peers/notify_socket.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class StartTest : public ::testing::Test {
 protected:
  StartTest() : home_(temp_.File("home")), port_(FreeTcpPort()) {
    std::filesystem::create_directories(home_);
    chmod(home_.c_str(), 0700);
  }

  void WriteSettings(const std::string& text) { WriteFileText(home_ + "/dmservice.txt", text); }
  std::string PortLine() const { return "ListenPort=" + std::to_string(port_) + "\r\n"; }

  bool Start(ServerProcess& process, const std::vector<std::string>& args = {"--service"},
             const std::string& notify = "") {
    ServerProcessOptions options;
    options.home = home_;
    options.args = args;
    options.notify_socket = notify;
    options.output_path = temp_.File("out." + std::to_string(++runs_));
    return process.Start(options);
  }
  std::string Output() const { return ReadFileText(temp_.File("out." + std::to_string(runs_))); }
  std::string ServiceLog() const { return ReadFileText(home_ + "/DravikService.log"); }

  TempDir temp_;
  std::string home_;
  uint16_t port_;
  int runs_ = 0;
};

TEST_F(StartTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: DravikService [-t] [-i N] | --service | --help | --version"},
      {{"--version"}, 0, "DravikService version 405"},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--service", "--port=7"}, 2, "unknown option '--port=7'"},
      {{"-i"}, 2, "-i needs a number"},
      {{"-i", "1x"}, 2, "-i needs a number"},
      // Without options the console opens, which needs a terminal.
      {{}, 1, "the console needs a terminal"},
  };
  for (const Case& c : cases) {
    ServerProcess process;
    ASSERT_TRUE(Start(process, c.args));
    EXPECT_EQ(process.WaitExit(20000), c.status) << c.output;
    EXPECT_TRUE(Contains(Output(), c.output)) << Output();
  }
  // None of them started a server or wrote a log.
  EXPECT_FALSE(std::filesystem::exists(home_ + "/DravikService.log"));
}

TEST_F(StartTest, ReadyOnlyOnceTheSocketIsBound) {
  WriteSettings(PortLine() + "LoginPwd=\"plain:ready-test\"\r\n");
  const std::string notify_name = temp_.File("notify");
  {
    // The port is taken: the start fails and never says READY.
    NotifySocket notify(notify_name, 1);
    ASSERT_TRUE(notify.ok());
    int holder = SocketCreateTcp();
    ASSERT_TRUE(SocketSetReuseAddr(holder) && SocketBindAny(holder, port_));
    ASSERT_EQ(listen(holder, 1), 0);
    ServerProcess process;
    ASSERT_TRUE(Start(process, {"--service"}, notify_name));
    EXPECT_EQ(process.WaitExit(20000), 1);
    SocketClose(holder);
    // The process has ended: whatever it sent is queued already.
    for (std::string message = notify.Receive(); !message.empty(); message = notify.Receive()) {
      EXPECT_FALSE(Contains(message, "READY=1")) << message;
    }
  }
  std::filesystem::remove(notify_name);
  NotifySocket notify(notify_name);
  ServerProcess process;
  ASSERT_TRUE(Start(process, {"--service"}, notify_name));
  ASSERT_TRUE(Contains(notify.Receive(), "READY=1"));
  // Told ready, it serves at once.
  EXPECT_TRUE(ServesKeepAlive(port_));
  // SIGHUP rereads what a running server takes, and the server goes on.
  ASSERT_TRUE(process.Signal(SIGHUP));
  EXPECT_TRUE(WaitFor([&] { return Contains(ServiceLog(), "Settings reread on request"); }, 10000)) << ServiceLog();
  EXPECT_TRUE(ServesKeepAlive(port_));
  ASSERT_TRUE(process.Signal(SIGTERM));
  EXPECT_EQ(process.WaitExit(20000), 0);
  EXPECT_TRUE(Contains(ServiceLog(), "Service stop"));
}

TEST_F(StartTest, SecondInstanceOnTheSameFolderIsRefused) {
  WriteSettings(PortLine() + "LoginPwd=\"plain:lock-test\"\r\n");
  ServerProcess first;
  ASSERT_TRUE(Start(first));
  ASSERT_TRUE(WaitFor([&] { return ServesKeepAlive(port_); }, 20000));
  // Written once the start hand-shake is through, a moment after it listens.
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadFileText(home_ + "/registry.txt"), "RunError=0"); }, 20000));

  ServerProcess second;
  ASSERT_TRUE(Start(second));
  EXPECT_EQ(second.WaitExit(20000), 1);
  const std::string refusal = "another DravikService (pid " + std::to_string(first.pid()) +
                              ") runs on the state folder " + home_;
  EXPECT_TRUE(Contains(Output(), refusal)) << Output();
  EXPECT_TRUE(Contains(ServiceLog(), refusal)) << ServiceLog();
  // The running instance's state is untouched and it still serves.
  EXPECT_TRUE(Contains(ReadFileText(home_ + "/registry.txt"), "RunError=0"));
  EXPECT_FALSE(Contains(ServiceLog(), "Service start failed"));
  EXPECT_TRUE(ServesKeepAlive(port_));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(20000), 0);
}

// A MySQL client library that cannot be loaded fails the start before the
// settings are read; the failure still names the configured port.
TEST_F(StartTest, UnloadableMysqlLibraryNamesTheConfiguredPort) {
  WriteSettings(PortLine());
  // The loader finds this empty file first, and cannot load it.
  const std::string libs = temp_.File("libs");
  std::filesystem::create_directories(libs);
  WriteFileText(libs + "/libmariadb.so.3", "");
  ServerProcess process;
  ServerProcessOptions options;
  options.home = home_;
  options.env = {"LD_LIBRARY_PATH=" + libs};
  options.output_path = temp_.File("out.mysql");
  ASSERT_TRUE(process.Start(options));
  EXPECT_EQ(process.WaitExit(20000), 1);
  const std::string line = "Service start failed, use port:" + std::to_string(port_) + ": Error loading MySQL module";
  EXPECT_TRUE(Contains(ReadFileText(temp_.File("out.mysql")), line)) << ReadFileText(temp_.File("out.mysql"));
  EXPECT_TRUE(Contains(ServiceLog(), line)) << ServiceLog();
  EXPECT_TRUE(Contains(ReadFileText(home_ + "/registry.txt"), "RunError=-100"));
}

// "-i N" with the old copy an upgrade moved aside still there after ten
// tries: only 0, which would open the console, says so and ends with 1; any
// other number ends quietly.
TEST_F(StartTest, UpgradeFinishWithAnOldCopyThatStays) {
  const std::string program = temp_.File("DravikService");
  std::filesystem::copy_file(ServerExecutablePath(), program);
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  // A folder that is not empty: it cannot be deleted as the old file can.
  std::filesystem::create_directories(program + ".tmp.exe/held");
  struct Case {
    const char* number;
    int status;
    bool message;
  };
  const Case cases[] = {{"0", 1, true}, {"7", 0, false}};
  ServerProcess processes[2];
  for (int i = 0; i < 2; ++i) {  // side by side: each takes its ten seconds
    ServerProcessOptions options;
    options.program = program;
    options.home = home_;
    options.args = {"-i", cases[i].number};
    options.output_path = temp_.File(std::string("out.i") + cases[i].number);
    ASSERT_TRUE(processes[i].Start(options));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(processes[i].WaitExit(60000), cases[i].status) << cases[i].number;
    const std::string output = ReadFileText(temp_.File(std::string("out.i") + cases[i].number));
    const std::string message = "启动错误，无法删除文件" + program + ".tmp.exe";
    EXPECT_EQ(Contains(output, message), cases[i].message) << cases[i].number << ": " << output;
  }
}

TEST_F(StartTest, StateFolderThatCannotBeUsedIsRefused) {
  // A regular file where a folder of the path belongs: no state folder can be made.
  WriteFileText(temp_.File("file"), "x");
  home_ = temp_.File("file") + "/home";
  ServerProcess process;
  ASSERT_TRUE(Start(process));
  EXPECT_EQ(process.WaitExit(20000), 1);
  EXPECT_TRUE(Contains(Output(), "cannot start: cannot create the state folder " + home_ + ": Not a directory"))
      << Output();
}

TEST_F(StartTest, ServiceLogThatCannotBeWrittenIsReported) {
  WriteFileText(temp_.File("file"), "x");
  const std::string log_path = temp_.File("file") + "/service.log";
  WriteSettings(PortLine() + "LoginPwd=\"plain:log-test\"\r\nLogPath=\"" + log_path + "\"\r\n");
  ServerProcess process;
  ASSERT_TRUE(Start(process));
  ASSERT_TRUE(WaitFor([&] { return ServesKeepAlive(port_); }, 20000)) << Output();
  EXPECT_TRUE(Contains(Output(), "Warning: the service log " + log_path + " cannot be written: Not a directory"))
      << Output();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitExit(20000), 0);
}

TEST_F(StartTest, SettingsProblemsAreReportedAndLooseModesTightened) {
  // A byte-order mark before the first line: the port there is still read.
  WriteSettings("\xEF\xBB\xBF" + PortLine() +
                "ListenPrt=1700\r\n"
                "WebSocketPort=70000\r\n"
                "MapServiceHttpPort=abc\r\n"
                "LogMaxSize=\"5\"\r\n"
                "MysqlHost=db.example\r\n"
                "ListenPort=1701\r\n");
  chmod((home_ + "/dmservice.txt").c_str(), 0644);
  chmod(home_.c_str(), 0777);
  ServerProcess process;
  ASSERT_TRUE(Start(process));
  ASSERT_TRUE(WaitFor([&] { return ServesKeepAlive(port_); }, 20000)) << Output();
  const std::string expected[] = {
      "Setting ListenPrt is not a known key and is ignored",
      "Setting WebSocketPort=70000: outside 0..65535; 0 is used instead",
      "Setting MapServiceHttpPort=abc: not a whole number; 0 is used instead",
      "Setting LogMaxSize=\"5\": not a whole number; 0 is used instead",
      "Setting MysqlHost=db.example: a text needs double quotes; \"127.0.0.1\" is used instead",
      "Setting ListenPort is set more than once; the first line is used",
      "Warning: no administrator password is set (LoginPwd): no administrator can log in",
      "the state folder " + home_ + " had mode 0777; tightened to 0700",
      "the settings file " + home_ + "/dmservice.txt had mode 0644; tightened to 0600",
  };
  const std::string log = ServiceLog();
  const std::string output = Output();
  for (const std::string& line : expected) {
    EXPECT_TRUE(Contains(output, line)) << line << "\n" << output;
    EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
  }
  EXPECT_EQ(ModeOf(home_), 0700u);
  EXPECT_EQ(ModeOf(home_ + "/dmservice.txt"), 0600u);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitExit(20000), 0);
}

TEST_F(StartTest, HandWrittenPasswordsAreStoredInTheirOwnFormsAndAdmitTheAdministrator) {
  // Hex digits alone, marked as written by hand.
  WriteSettings(PortLine() + "LoginPwd=\"plain:0A1B2C3D\"\r\nMysqlPwd=\"plain:DEADBEEF\"\r\n");
  ServerProcess process;
  ASSERT_TRUE(Start(process));
  ASSERT_TRUE(WaitFor([&] { return ServesKeepAlive(port_); }, 20000)) << Output();
  // Only the stored forms are left in the file.
  const std::string settings = ReadFileText(home_ + "/dmservice.txt");
  char digest[kPwdDigestSize];
  MakePwdDigest("0A1B2C3D", digest);
  EXPECT_TRUE(Contains(settings, std::string("LoginPwd=\"") + digest + "\"")) << settings;
  EXPECT_FALSE(Contains(settings, "plain:")) << settings;
  EXPECT_FALSE(Contains(settings, "DEADBEEF")) << settings;
  EXPECT_FALSE(Contains(Output(), "no administrator password is set"));

  PacketClient client;
  ASSERT_TRUE(client.Connect(port_) && client.ReadGreeting());
  LoginOptions admin;
  admin.kind = '2';
  admin.name = std::string(kSuperAdminName);
  admin.password_digest = digest;
  ASSERT_TRUE(client.Send(701, 0, LoginBody(client, admin)));
  ReceivedPacket answer;
  ASSERT_TRUE(client.Read(&answer, 10000));
  EXPECT_EQ(answer.cmd, 702);
  EXPECT_EQ(answer.value, 405u);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitExit(20000), 0);
}

}  // namespace
