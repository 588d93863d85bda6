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

// The state starts as kPending, so a failed query that leaves it untouched is not mistaken for
// running or stopped.
ServiceState StateOf(ServiceControlManager& manager, const std::string& name) {
  ServiceState state = ServiceState::kPending;
  EXPECT_TRUE(manager.Query(name, &state));
  return state;
}

// Leaves the description and the environment at their defaults; ServerDefinition fills them in.
ServiceDefinition Definition(const std::string& name, const std::string& executable,
                             std::vector<std::string> arguments = {}) {
  ServiceDefinition definition;
  definition.name = name;
  definition.executable = executable;
  definition.arguments = std::move(arguments);
  return definition;
}

// The server's unit as the installer defines it, with the given command
// line and environment.
ServiceDefinition ServerDefinition(const std::string& executable, std::vector<std::string> arguments,
                                   std::vector<std::string> environment) {
  ServiceDefinition definition = Definition("DravikService", executable, std::move(arguments));
  definition.description = "DravikMap Enterprise Server";
  definition.environment = std::move(environment);
  return definition;
}

// A systemctl in temp that records its arguments in calls.txt and answers
// "show" with the text of state.txt; the options of a systemd back-end that
// writes its units into temp and runs it.
ServiceControlOptions FakeSystemd(const TempDir& temp, ServiceControlOptions::Backend backend) {
  const std::string fake = temp.File("systemctl");
  // "$*" joins the arguments with spaces, so each call becomes one line of calls.txt. For anything
  // but "show" the script still ends with status 0, so those commands count as successful. The
  // paths stand in single quotes and must not contain one themselves.
  WriteFileText(fake, "#!/bin/sh\necho \"$*\" >> '" + temp.File("calls.txt") + "'\n"
                      "if [ \"$1\" = show ]; then cat '" + temp.File("state.txt") + "'; fi\n");
  // Without the execute bit the back-end could not run the script.
  chmod(fake.c_str(), 0700);
  ServiceControlOptions options;
  options.backend = backend;
  // The units, the script and its log all live in temp, so temp has to outlive the manager that
  // uses these options.
  options.unit_folder = temp.path();
  options.systemctl = fake;
  return options;
}

TEST(PidFileServiceTest, InstallStartStopRemove) {
  TempDir temp;
  ServiceControlOptions options;
  options.backend = ServiceControlOptions::Backend::kPidFile;
  // Nothing has made this folder yet. Opening the manager creates it, and the check below expects
  // it to be open to the owner alone.
  options.pid_folder = temp.File("service");
  auto manager = OpenServiceControlManager(options);
  ASSERT_NE(manager, nullptr);
  struct stat st{};
  ASSERT_EQ(stat(options.pid_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ServiceState state;
  // A name that was never created is refused by Query and Start as well, not reported as stopped.
  EXPECT_FALSE(manager->Exists("Sleeper"));
  EXPECT_FALSE(manager->Query("Sleeper", &state));
  EXPECT_FALSE(manager->Start("Sleeper"));

  // Sixty seconds outlast the checks, and a process left behind by a failed test still ends by
  // itself.
  const ServiceDefinition definition = Definition("Sleeper", "/bin/sleep", {"60"});
  ASSERT_TRUE(manager->Create(definition));
  EXPECT_FALSE(manager->Create(definition));  // already there
  EXPECT_TRUE(manager->Exists("Sleeper"));
  EXPECT_EQ(StateOf(*manager, "Sleeper"), ServiceState::kStopped);
  EXPECT_FALSE(manager->Stop("Sleeper"));  // not running

  ASSERT_TRUE(manager->Start("Sleeper"));
  EXPECT_EQ(StateOf(*manager, "Sleeper"), ServiceState::kRunning);
  EXPECT_FALSE(manager->Start("Sleeper"));  // already running
  std::string pid_text = ReadFileText(temp.File("service/Sleeper.pid"));
  // The file starts with the pid in decimal. stol stops at the first character that is not a
  // digit, so anything after the number is ignored.
  pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  // A start time above zero shows that the pid belongs to a real process.
  EXPECT_GT(ProcessStartTime(pid), 0u);

  ASSERT_TRUE(manager->Stop("Sleeper"));
  // Stop may return before the process has gone, so the state is polled. The pid file is looked at
  // only after that, when the service is known to be stopped.
  EXPECT_TRUE(WaitFor([&] { return StateOf(*manager, "Sleeper") == ServiceState::kStopped; }));
  EXPECT_EQ(access(temp.File("service/Sleeper.pid").c_str(), F_OK), -1);  // stale file cleared

  EXPECT_TRUE(manager->Delete("Sleeper"));
  EXPECT_FALSE(manager->Exists("Sleeper"));
  EXPECT_FALSE(manager->Delete("Sleeper"));
}

TEST(PidFileServiceTest, ReusedPidIsNotTheService) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  // The service is never started. The pid files are written by hand, so the state depends on their
  // text alone.
  ASSERT_TRUE(manager->Create(Definition("Svc", "/bin/true")));
  struct Case {
    const char* name;
    std::string pid_file;
  };
  const Case cases[] = {
      // Our own pid with a start time that is not ours: another process.
      {"a reused pid", std::to_string(getpid()) + " 1\n"},
      {"no pid at all", "garbage\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first case the pid is alive, since it is the test's own. Checking only for a live
    // process would answer kRunning; the start time of 1 that does not match is what makes it
    // kStopped.
    WriteFileText(temp.File("Svc.pid"), c.pid_file);
    EXPECT_EQ(StateOf(*manager, "Svc"), ServiceState::kStopped);
  }
}

TEST(PidFileServiceTest, ConcurrentStartsStartOneProcess) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  ASSERT_TRUE(manager->Create(Definition("Once", "/bin/sleep", {"60"})));
  std::atomic<int> started{0};
  std::vector<std::thread> starters;
  for (int i = 0; i < 4; ++i) {
    starters.emplace_back([&] {
      // Each thread opens its own manager on the shared folder, so a lock inside one manager
      // object would not be enough. The starts have to exclude each other through something all
      // the managers share.
      auto own = MakePidFileServiceManager(temp.path());
      if (own->Start("Once")) ++started;
    });
  }
  // The threads use temp and started by reference, and the count is final only once all of them
  // have ended.
  for (std::thread& t : starters) t.join();
  // One start succeeds, and the other three must return false rather than claim a process they did
  // not start.
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(manager->Stop("Once"));
  EXPECT_TRUE(WaitFor([&] { return StateOf(*manager, "Once") == ServiceState::kStopped; }));
}

TEST(PidFileServiceTest, RefusesUnsafeDefinitions) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  struct Case {
    const char* name;
    ServiceDefinition definition;
  };
  // Each row has a single flaw and is otherwise valid, so the refusal can be traced to it. The
  // name becomes part of a file name, as in Svc.pid, so a slash or ".." would lead out of the
  // folder.
  const Case cases[] = {
      {"an empty name", Definition("", "/bin/true")},
      {"a name that climbs out of the folder", Definition("../x", "/bin/true")},
      {"a name with a slash", Definition("a/b", "/bin/true")},
      {"a hidden name", Definition(".hidden", "/bin/true")},
      {"a relative executable", Definition("Ok", "relative/path")},
      {"an argument of two lines", Definition("Ok", "/bin/true", {"two\nlines"})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(manager->Create(c.definition)) << c.name;
  }
}

TEST(PidFileServiceTest, MissingExecutableFailsTheStart) {
  TempDir temp;
  auto manager = MakePidFileServiceManager(temp.path());
  // Create accepts a path with no program behind it; only Start finds out. Start must report that
  // failure itself instead of returning true for a child that could not run the program.
  ASSERT_TRUE(manager->Create(Definition("Gone", temp.File("no-such-program"))));
  EXPECT_FALSE(manager->Start("Gone"));
  EXPECT_EQ(StateOf(*manager, "Gone"), ServiceState::kStopped);
}

TEST(SystemdServiceTest, UnitFileAndSystemctlCalls) {
  TempDir temp;
  ServiceControlOptions options = FakeSystemd(temp, ServiceControlOptions::Backend::kAuto);
  options.systemd_probe = temp.path();  // exists: systemd is chosen
  auto manager = OpenServiceControlManager(options);
  ASSERT_NE(manager, nullptr);

  // The space in the path and the percent sign in the environment are deliberate: they show that
  // words are quoted and that % is written as %%.
  ASSERT_TRUE(manager->Create(ServerDefinition("/opt/Dravik/Dravik Service/DravikService", {"--service"},
                                               {"DRAVIK_HOME=/var/lib/100%"})));
  const std::string unit = ReadFileText(temp.File("DravikService.service"));
  struct Line {
    const char* name;
    const char* text;
  };
  const Line lines[] = {
      {"started as a notifying service", "Type=notify\n"},
      {"the command line quoted", "ExecStart=\"/opt/Dravik/Dravik Service/DravikService\" \"--service\"\n"},
      {"the environment with its specifier escaped", "Environment=\"DRAVIK_HOME=/var/lib/100%%\"\n"},
      {"the description", "Description=DravikMap Enterprise Server\n"},
      {"enabled for the multi-user target", "WantedBy=multi-user.target"},
      {"started after the network and the database", "After=network-online.target mariadb.service\n"},
      {"restarted when it fails", "Restart=on-failure\n"},
      {"reloaded by a hang-up", "ExecReload=/bin/kill -HUP $MAINPID\n"},
  };
  for (const Line& line : lines) {
    // Searching for single lines leaves their order in the unit free. The newline at the end of
    // nearly every text also makes sure that nothing follows on the same line.
    EXPECT_NE(unit.find(line.text), std::string::npos) << line.name << "\n" << unit;
  }

  struct Case {
    const char* name;
    const char* active_state;
    bool known;
    ServiceState want;
  };
  const Case cases[] = {
      {"active", "active\n", true, ServiceState::kRunning},
      {"inactive", "inactive\n", true, ServiceState::kStopped},
      {"failed", "failed\n", true, ServiceState::kStopped},
      {"activating", "activating\n", true, ServiceState::kPending},
      {"a state systemd does not have", "what\n", false, ServiceState::kPending},
  };
  // The script prints state.txt, so rewriting it before each query plays the next answer of
  // systemd. "failed" counts as stopped. An unknown word makes Query return false, and the state
  // in that row is never compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(temp.File("state.txt"), c.active_state);
    ServiceState got;
    if (!c.known) {
      EXPECT_FALSE(manager->Query("DravikService", &got));
      continue;
    }
    ASSERT_TRUE(manager->Query("DravikService", &got));
    EXPECT_EQ(got, c.want);
  }
  EXPECT_TRUE(manager->Start("DravikService"));
  EXPECT_TRUE(manager->Stop("DravikService"));
  EXPECT_TRUE(manager->Delete("DravikService"));
  EXPECT_FALSE(manager->Exists("DravikService"));
  // The whole log is compared, so extra calls and a changed order fail too. Create reloads before
  // it enables, Delete disables before it reloads. The five "show" lines belong to the five cases
  // above, so a new case needs another line. Exists adds none after the delete.
  EXPECT_EQ(ReadFileText(temp.File("calls.txt")),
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
  // The expected words are escaped for C++ as well as for the unit. In the backslash row, four in
  // the source are two in the file and stand for one in the folder name.
  const Case cases[] = {
      {"/srv/a$b", "\"--home=/srv/a$$b\"", "\"DRAVIK_HOME=/srv/a$b\""},
      {"/srv/${X}", "\"--home=/srv/$${X}\"", "\"DRAVIK_HOME=/srv/${X}\""},
      {"/srv/100%", "\"--home=/srv/100%%\"", "\"DRAVIK_HOME=/srv/100%%\""},
      {"/srv/a\\b", "\"--home=/srv/a\\\\b\"", "\"DRAVIK_HOME=/srv/a\\\\b\""},
      {"/srv/\"q\"", "\"--home=/srv/\\\"q\\\"\"", "\"DRAVIK_HOME=/srv/\\\"q\\\"\""},
  };
  for (const Case& c : cases) {
    // A new folder for each case makes sure that the unit read back is the one just written.
    TempDir temp;
    auto manager = OpenServiceControlManager(FakeSystemd(temp, ServiceControlOptions::Backend::kSystemd));
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->Create(ServerDefinition("/opt/Dravik/DravikService",
                                                 {"--service", std::string("--home=") + c.folder},
                                                 {std::string("DRAVIK_HOME=") + c.folder})))
        << c.folder;
    const std::string unit = ReadFileText(temp.File("DravikService.service"));
    // The match runs from the start of the command to the newline, so it also fixes the order of
    // the arguments and allows nothing after the last one.
    EXPECT_NE(unit.find(std::string("ExecStart=\"/opt/Dravik/DravikService\" \"--service\" ") + c.exec_word + "\n"),
              std::string::npos) << c.folder << "\n" << unit;
    EXPECT_NE(unit.find(std::string("Environment=") + c.environment_word + "\n"), std::string::npos)
        << c.folder << "\n" << unit;
  }
}

TEST(SdNotifyTest, PathAndAbstractSockets) {
  TempDir temp;
  struct Listened {
    const char* name;
    std::string address;
    const char* message;
  };
  // A leading "@" marks an address in Linux's abstract namespace, which has no file and is not
  // confined to temp. The pid in the name keeps test runs at the same time apart.
  const Listened listened[] = {
      {"a socket by path", temp.File("notify"), "READY=1\n"},
      {"an abstract socket", "@dravik-test-" + std::to_string(getpid()), "STOPPING=1\n"},
  };
  for (const Listened& l : listened) {
    SCOPED_TRACE(l.name);
    // The socket has to be listening before the message is sent; with nobody there the send fails,
    // as the first refused row shows.
    NotifySocket socket(l.address);
    ASSERT_TRUE(socket.ok());
    EXPECT_EQ(SdNotifyTo(l.address, l.message), 1);
    EXPECT_EQ(socket.Receive(), l.message);
  }

  struct Refused {
    const char* name;
    std::string address;
  };
  // A Unix socket address on Linux holds 108 bytes of path. The last row has 201 characters and
  // must be refused, not cut to a different path.
  const Refused refused[] = {
      {"nobody listening", temp.File("nobody-listens")},
      {"a relative path", "relative"},
      {"a path too long for a socket address", "/" + std::string(200, 'x')},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(SdNotifyTo(r.address, "READY=1\n"), -1) << r.name;
  }
  // The tests may run under a service manager that sets this variable, and the message would then
  // really be sent. With no socket named the answer is 0, which is neither sent (1) nor failed
  // (-1).
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(SdNotify("READY=1\n"), 0);
}

TEST(StopSignalsTest, SignalAndWake) {
  StopSignals signals;
  ASSERT_TRUE(signals.ok());
  // Blocked in this thread, so it waits on the descriptor instead of killing us.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    // raise sends the signal to the calling thread, where it stays pending until Wait collects it.
    raise(signal);
    EXPECT_EQ(signals.Wait(), signal);
  }
  // A wake that comes before the wait must not be lost. Wait answers 0 for it, which no signal
  // number equals.
  signals.Wake();
  EXPECT_EQ(signals.Wait(), 0);
  // The pause lets Wait block first in most runs. If the wake comes earlier the result is still 0,
  // so the test does not depend on timing.
  std::thread waker([&] {
    SleepMs(20);
    signals.Wake();
  });
  EXPECT_EQ(signals.Wait(), 0);
  // The thread uses signals by reference and must end before it is destroyed.
  waker.join();
}

TEST(RunProgramTest, StatusAndOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    int status;
    const char* output;  // nullptr: the output is not asked for
  };
  // A program that cannot be started gives -1, which no exit status from 0 to 255 can be confused
  // with. "sh" has no slash and is therefore looked up on the path.
  const Case cases[] = {
      {"a status and its output", {"/bin/sh", "-c", "echo hello; exit 3"}, 3, "hello\n"},
      {"a program found on the path", {"sh", "-c", "exit 0"}, 0, nullptr},
      {"a program that is not there", {"/no/such/program"}, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows without an expected output use the call with one argument, so both forms are covered.
    if (c.output == nullptr) {
      EXPECT_EQ(RunProgram(c.command), c.status);
      continue;
    }
    std::string out;
    EXPECT_EQ(RunProgram(c.command, &out), c.status);
    EXPECT_EQ(out, c.output);
  }
}

}  // namespace
