// The executable as the service: started with --service on a temporary
// DRAVIK_HOME and settings file it reports readiness, listens on the
// configured port, answers keep-alive and stops on SIGTERM; a second instance
// on the same port fails its start; and the pid-file back-end installs,
// starts, stops and removes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/nt_service.h"
#include "platform/clock.h"
#include "platform/state_folder.h"
#include "platform/thread.h"
#include "tests/support/packet_client.h"
#include "tests/support/notify_socket.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 10000) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  while (!condition()) {
    if (MonotonicMs() >= deadline) return false;
    SleepMs(10);
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The server executable of this build, beside the tests' folder.
std::string ServerPath() {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "app" / "DravikService").string();
}

// A state folder with a settings file that sets the port.
void MakeHome(const std::string& home, uint16_t port) {
  std::filesystem::create_directories(home);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) + "\r\n");
}

// Starts the server as our child with the given state folder and notify socket.
pid_t StartServer(const std::string& home, const std::string& notify_socket) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view text(*e);
    if (text.starts_with("DRAVIK_HOME=") || text.starts_with("NOTIFY_SOCKET=")) continue;
    env.emplace_back(text);
  }
  env.push_back("DRAVIK_HOME=" + home);
  if (!notify_socket.empty()) env.push_back("NOTIFY_SOCKET=" + notify_socket);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = ServerPath();
  std::string flag = "--service";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Waits for the child to exit: its exit status, or -1 on time-out or a signal.
int WaitExit(pid_t pid, int timeout_ms) {
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (MonotonicMs() >= deadline) return -1;
    SleepMs(10);
  }
}

bool Serves(uint16_t port) {
  PacketClient client;
  return client.Connect(port) && client.ReadGreeting(nullptr, 2000) && client.KeepAlive(2000) > 0;
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t Start(const std::string& home, const std::string& notify = "") {
    pid_t pid = StartServer(home, notify);
    if (pid > 0) children_.push_back(pid);
    return pid;
  }
  int Finish(pid_t pid, int timeout_ms) {
    int status = WaitExit(pid, timeout_ms);
    if (status >= 0) std::erase(children_, pid);
    return status;
  }

  TempDir temp_;
  std::vector<pid_t> children_;
};

TEST_F(ServiceProcessTest, ServesAndStopsOnSigterm) {
  const uint16_t port = FreeTcpPort();
  const std::string home = temp_.File("home");
  MakeHome(home, port);
  NotifySocket notify(temp_.File("notify"));
  ASSERT_TRUE(notify.ok());
  pid_t pid = Start(home, temp_.File("notify"));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Contains(notify.Receive(), "READY=1"));
  ASSERT_TRUE(WaitFor([&] { return Serves(port); }, 20000)) << "no keep-alive answer on port " << port;

  // The console's live change: the worker rereads and clears the mark.
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) +
                                             "\r\nDebugMode=1\r\nRemoteAllowListChange=1\r\n");
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFileText(home + "/dmservice.txt"), "RemoteAllowListChange=0"); }));

  const uint64_t signalled = MonotonicMs();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(Finish(pid, 10000), 0);
  const uint64_t stop_ms = MonotonicMs() - signalled;
  printf("stopped %llu ms after SIGTERM\n", static_cast<unsigned long long>(stop_ms));
  RecordProperty("stop_ms", static_cast<int>(stop_ms));
  EXPECT_TRUE(Contains(notify.Receive(), "STOPPING=1"));
  EXPECT_FALSE(Serves(port));

  const std::string lines = ReadFileText(home + "/DravikService.log");
  EXPECT_TRUE(Contains(lines, "Service start,version=405,mode=1")) << lines;
  EXPECT_TRUE(Contains(lines, "Service stop")) << lines;
  EXPECT_TRUE(Contains(ReadFileText(home + "/registry.txt"), "RunError=0"));
}

TEST_F(ServiceProcessTest, SecondInstanceOnTheSamePortFails) {
  const uint16_t port = FreeTcpPort();
  const std::string first_home = temp_.File("first");
  const std::string second_home = temp_.File("second");
  MakeHome(first_home, port);
  MakeHome(second_home, port);
  pid_t first = Start(first_home);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([&] { return Serves(port); }, 20000));

  pid_t second = Start(second_home);
  ASSERT_GT(second, 0);
  EXPECT_EQ(Finish(second, 20000), 1);
  EXPECT_TRUE(Contains(ReadFileText(second_home + "/registry.txt"), "RunError=-100"))
      << ReadFileText(second_home + "/registry.txt");
  const std::string debug = ReadFileText(second_home + "/DravikServiceDebug.txt");
  EXPECT_TRUE(Contains(debug, "Service start failed, use port:" + std::to_string(port))) << debug;
  EXPECT_TRUE(Serves(port));  // the first one is untouched

  kill(first, SIGTERM);
  EXPECT_EQ(Finish(first, 10000), 0);
}

TEST(ServiceControlTest, PidFileBackEndRoundTrip) {
  TempDir temp;
  const uint16_t port = FreeTcpPort();
  const std::string home = temp.File("home");
  MakeHome(home, port);
  SetStateFolder(home);  // the installed service is given this folder
  const std::string install_dir = temp.File("install");
  std::filesystem::create_directories(install_dir);
  std::filesystem::create_symlink(ServerPath(), install_dir + "/DravikService");

  CNTService service;
  service.m_szInstallDir = install_dir;
  service.control_options().backend = ServiceControlOptions::Backend::kPidFile;
  service.control_options().pid_folder = home + "/service";
  // A failure half-way must not leave a detached server behind.
  struct StopAtEnd {
    CNTService& service;
    ~StopAtEnd() { service.StartStopService(true); }
  } stop_at_end{service};
  service.m_iVersion = 7;
  EXPECT_EQ(service.QueryServiceState(), 1);  // not installed
  EXPECT_EQ(service.m_iVersion, 7);           // and nothing read
  EXPECT_EQ(service.StartStopService(false), 0);
  EXPECT_EQ(service.RemoveService(), 0);

  ASSERT_EQ(service.InstallService(), 1);
  EXPECT_EQ(service.InstallService(), 0);  // already installed
  EXPECT_EQ(service.QueryServiceState(), 3);
  EXPECT_EQ(service.m_iVersion, 405);

  ASSERT_EQ(service.StartStopService(false), 1);
  EXPECT_EQ(service.QueryServiceState(), 2);
  EXPECT_TRUE(WaitFor([&] { return Serves(port); }, 20000));
  EXPECT_EQ(service.StartStopService(false), 1);  // running already
  EXPECT_EQ(service.QueryServiceState(), 2);
  EXPECT_EQ(service.m_iRunError, 0);

  ASSERT_EQ(service.StartStopService(true), 1);
  EXPECT_EQ(service.QueryServiceState(), 3);
  EXPECT_FALSE(Serves(port));
  EXPECT_EQ(service.StartStopService(true), 1);  // stopped already
  const std::string lines = ReadFileText(home + "/DravikService.log");
  EXPECT_TRUE(Contains(lines, "Service start,version=405,mode=1")) << lines;
  EXPECT_TRUE(Contains(lines, "Service stop")) << lines;

  EXPECT_NE(service.RemoveService(), 0);
  EXPECT_EQ(service.QueryServiceState(), 1);
}

}  // namespace
