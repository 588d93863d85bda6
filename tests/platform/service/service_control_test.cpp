// The service-control stand-in: the pid-file back-end with a real process,
// the systemd back-end against a recording systemctl, the notify socket and
// the stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <functional>
#include <string>

#include "platform/threads/clock.h"
#include "platform/process/sd_notify.h"
#include "platform/service/service_control.h"
#include "platform/process/spawn.h"
#include "platform/process/stop_signals.h"
#include "platform/threads/thread.h"
#include "tests/support/peers/notify_socket.h"
#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/wait_for.h"

namespace {

ServiceState StateOf(ServiceControlManager& manager, const std::string& name) {
  ServiceState state = ServiceState::kPending;
  EXPECT_TRUE(manager.Query(name, &state));
  return state;
}

TEST(PidFileServiceTest, InstallStartStopRemove) {
  TempDir temp;
  ServiceControlOptions options;
  options.backend = ServiceControlOptions::Backend::kPidFile;
  options.pid_folder = temp.File("service");
  auto manager = OpenServiceControlManager(options);
  ASSERT_NE(manager, nullptr);
  struct stat st{};
  ASSERT_EQ(stat(options.pid_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ServiceState state;
  EXPECT_FALSE(manager->Exists("Sleeper"));
  EXPECT_FALSE(manager->Query("Sleeper", &state));
  EXPECT_FALSE(manager->Start("Sleeper"));

  ServiceDefinition definition;
  definition.name = "Sleeper";
  definition.executable = "/bin/sleep";
  definition.arguments = {"60"};
  ASSERT_TRUE(manager->Create(definition));
  EXPECT_FALSE(manager->Create(definition));  // already there
  EXPECT_TRUE(manager->Exists("Sleeper"));
  EXPECT_EQ(StateOf(*manager, "Sleeper"), ServiceState::kStopped);
  EXPECT_FALSE(manager->Stop("Sleeper"));  // not running

  ASSERT_TRUE(manager->Start("Sleeper"));
  EXPECT_EQ(StateOf(*manager, "Sleeper"), ServiceState::kRunning);
  EXPECT_FALSE(manager->Start("Sleeper"));  // already running
  std::string pid_text = ReadFileText(temp.File("service/Sleeper.pid"));
  pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  EXPECT_GT(ProcessStartTime(pid), 0u);

  ASSERT_TRUE(manager->Stop("Sleeper"));
  EXPECT_TRUE(WaitFor([&] { return StateOf(*manager, "Sleeper") == ServiceState::kStopped; }));
  EXPECT_EQ(access(temp.File("service/Sleeper.pid").c_str(), F_OK), -1);  // stale file cleared

  EXPECT_TRUE(manager->Delete("Sleeper"));
  EXPECT_FALSE(manager->Exists("Sleeper"));
  EXPECT_FALSE(manager->Delete("Sleeper"));
}

TEST(PidFileServiceTest, ReusedPidIsNotTheService) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  ServiceDefinition definition;
  definition.name = "Svc";
  definition.executable = "/bin/true";
  ASSERT_TRUE(manager->Create(definition));
  // Our own pid with a start time that is not ours: another process.
  WriteFileText(temp.File("Svc.pid"), std::to_string(getpid()) + " 1\n");
  EXPECT_EQ(StateOf(*manager, "Svc"), ServiceState::kStopped);
  WriteFileText(temp.File("Svc.pid"), "garbage\n");
  EXPECT_EQ(StateOf(*manager, "Svc"), ServiceState::kStopped);
}

TEST(PidFileServiceTest, ConcurrentStartsStartOneProcess) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  ServiceDefinition definition;
  definition.name = "Once";
  definition.executable = "/bin/sleep";
  definition.arguments = {"60"};
  ASSERT_TRUE(manager->Create(definition));
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i) {
    starters.emplace_back([&] {
      auto own = MakePidFileServiceManager(temp.path());
      if (own->Start("Once")) ++started;
    });
  }
  for (std::thread& t : starters) t.join();
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(manager->Stop("Once"));
  EXPECT_TRUE(WaitFor([&] { return StateOf(*manager, "Once") == ServiceState::kStopped; }));
}

TEST(PidFileServiceTest, RefusesUnsafeDefinitions) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  ServiceDefinition definition;
  definition.executable = "/bin/true";
  for (const char* name : {"", "../x", "a/b", ".hidden"}) {
    definition.name = name;
    EXPECT_FALSE(manager->Create(definition)) << name;
  }
  definition.name = "Ok";
  definition.executable = "relative/path";
  EXPECT_FALSE(manager->Create(definition));
  definition.executable = "/bin/true";
  definition.arguments = {"two\nlines"};
  EXPECT_FALSE(manager->Create(definition));
}

TEST(PidFileServiceTest, MissingExecutableFailsTheStart) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  ServiceDefinition definition;
  definition.name = "Gone";
  definition.executable = temp.File("no-such-program");
  ASSERT_TRUE(manager->Create(definition));
  EXPECT_FALSE(manager->Start("Gone"));
  EXPECT_EQ(StateOf(*manager, "Gone"), ServiceState::kStopped);
}

TEST(SystemdServiceTest, UnitFileAndSystemctlCalls) {
  TempDir temp;
  // A systemctl that records its arguments and answers "show" with a state file.
  const std::string calls = temp.File("calls.txt");
  const std::string state = temp.File("state.txt");
  const std::string fake = temp.File("systemctl");
  WriteFileText(fake, "#!/bin/sh\necho \"$*\" >> '" + calls + "'\n"
                      "if [ \"$1\" = show ]; then cat '" + state + "'; fi\n");
  chmod(fake.c_str(), 0700);
  ServiceControlOptions options;
  options.backend = ServiceControlOptions::Backend::kAuto;
  options.systemd_probe = temp.path();  // exists: systemd is chosen
  options.unit_folder = temp.path();
  options.systemctl = fake;
  auto manager = OpenServiceControlManager(options);
  ASSERT_NE(manager, nullptr);

  ServiceDefinition definition;
  definition.name = "DravikService";
  definition.description = "DravikMap Enterprise Server";
  definition.executable = "/opt/Dravik/Dravik Service/DravikService";
  definition.arguments = {"--service"};
  definition.environment = {"DRAVIK_HOME=/var/lib/100%"};
  ASSERT_TRUE(manager->Create(definition));
  std::string unit = ReadFileText(temp.File("DravikService.service"));
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"/opt/Dravik/Dravik Service/DravikService\" \"--service\"\n"),
            std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=\"DRAVIK_HOME=/var/lib/100%%\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=DravikMap Enterprise Server\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  EXPECT_NE(unit.find("After=network-online.target mariadb.service\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos) << unit;

  ServiceState got;
  for (auto [text, want] : {std::pair{"active\n", ServiceState::kRunning},
                            std::pair{"inactive\n", ServiceState::kStopped},
                            std::pair{"failed\n", ServiceState::kStopped},
                            std::pair{"activating\n", ServiceState::kPending}}) {
    WriteFileText(state, text);
    ASSERT_TRUE(manager->Query("DravikService", &got)) << text;
    EXPECT_EQ(got, want) << text;
  }
  WriteFileText(state, "what\n");
  EXPECT_FALSE(manager->Query("DravikService", &got));
  EXPECT_TRUE(manager->Start("DravikService"));
  EXPECT_TRUE(manager->Stop("DravikService"));
  EXPECT_TRUE(manager->Delete("DravikService"));
  EXPECT_FALSE(manager->Exists("DravikService"));
  EXPECT_EQ(ReadFileText(calls),
            "daemon-reload\n"
            "enable DravikService.service\n"
            "show --property=ActiveState --value DravikService.service\n"
            "show --property=ActiveState --value DravikService.service\n"
            "show --property=ActiveState --value DravikService.service\n"
            "show --property=ActiveState --value DravikService.service\n"
            "show --property=ActiveState --value DravikService.service\n"
            "start --no-block DravikService.service\n"
            "stop --no-block DravikService.service\n"
            "disable DravikService.service\n"
            "daemon-reload\n");
}

// systemd expands $VAR on ExecStart= lines but never inside Environment=,
// so "$" is doubled on the command line and kept as is in the environment;
// "%" specifiers, backslash and quote are escaped in both.
TEST(SystemdServiceTest, UnitWordsKeepOddCharacters) {
  struct Case {
    const char* folder;
    const char* exec_word;
    const char* environment_word;
  };
  const Case cases[] = {
      {"/srv/a$b", "\"--home=/srv/a$$b\"", "\"DRAVIK_HOME=/srv/a$b\""},
      {"/srv/${X}", "\"--home=/srv/$${X}\"", "\"DRAVIK_HOME=/srv/${X}\""},
      {"/srv/100%", "\"--home=/srv/100%%\"", "\"DRAVIK_HOME=/srv/100%%\""},
      {"/srv/a\\b", "\"--home=/srv/a\\\\b\"", "\"DRAVIK_HOME=/srv/a\\\\b\""},
      {"/srv/\"q\"", "\"--home=/srv/\\\"q\\\"\"", "\"DRAVIK_HOME=/srv/\\\"q\\\"\""},
  };
  for (const Case& c : cases) {
    TempDir temp;
    const std::string fake = temp.File("systemctl");
    WriteFileText(fake, "#!/bin/sh\nexit 0\n");
    chmod(fake.c_str(), 0700);
    ServiceControlOptions options;
    options.backend = ServiceControlOptions::Backend::kSystemd;
    options.unit_folder = temp.path();
    options.systemctl = fake;
    auto manager = OpenServiceControlManager(options);
    ASSERT_NE(manager, nullptr);
    ServiceDefinition definition;
    definition.name = "DravikService";
    definition.description = "DravikMap Enterprise Server";
    definition.executable = "/opt/Dravik/DravikService";
    definition.arguments = {"--service", std::string("--home=") + c.folder};
    definition.environment = {std::string("DRAVIK_HOME=") + c.folder};
    ASSERT_TRUE(manager->Create(definition)) << c.folder;
    const std::string unit = ReadFileText(temp.File("DravikService.service"));
    EXPECT_NE(unit.find(std::string("ExecStart=\"/opt/Dravik/DravikService\" \"--service\" ") + c.exec_word + "\n"),
              std::string::npos) << c.folder << "\n" << unit;
    EXPECT_NE(unit.find(std::string("Environment=") + c.environment_word + "\n"), std::string::npos)
        << c.folder << "\n" << unit;
  }
}

TEST(SdNotifyTest, PathAndAbstractSockets) {
  TempDir temp;
  NotifySocket by_path(temp.File("notify"));
  ASSERT_TRUE(by_path.ok());
  EXPECT_EQ(SdNotifyTo(temp.File("notify"), "READY=1\n"), 1);
  EXPECT_EQ(by_path.Receive(), "READY=1\n");

  const std::string abstract = "@dravik-test-" + std::to_string(getpid());
  NotifySocket by_name(abstract);
  ASSERT_TRUE(by_name.ok());
  EXPECT_EQ(SdNotifyTo(abstract, "STOPPING=1\n"), 1);
  EXPECT_EQ(by_name.Receive(), "STOPPING=1\n");

  EXPECT_EQ(SdNotifyTo(temp.File("nobody-listens"), "READY=1\n"), -1);
  EXPECT_EQ(SdNotifyTo("relative", "READY=1\n"), -1);
  EXPECT_EQ(SdNotifyTo("/" + std::string(200, 'x'), "READY=1\n"), -1);
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(SdNotify("READY=1\n"), 0);
}

TEST(StopSignalsTest, SignalAndWake) {
  StopSignals signals;
  ASSERT_TRUE(signals.ok());
  // Blocked in this thread, so it waits on the descriptor instead of killing us.
  raise(SIGTERM);
  EXPECT_EQ(signals.Wait(), SIGTERM);
  raise(SIGINT);
  EXPECT_EQ(signals.Wait(), SIGINT);
  signals.Wake();
  EXPECT_EQ(signals.Wait(), 0);
  std::thread waker([&] {
    SleepMs(20);
    signals.Wake();
  });
  EXPECT_EQ(signals.Wait(), 0);
  waker.join();
}

TEST(RunProgramTest, StatusAndOutput) {
  std::string out;
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "echo hello; exit 3"}, &out), 3);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(RunProgram({"sh", "-c", "exit 0"}), 0);
  EXPECT_EQ(RunProgram({"/no/such/program"}), -1);
}

}  // namespace
