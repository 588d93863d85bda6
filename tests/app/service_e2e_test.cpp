// The executable as the service: started with --service on a temporary
// DRAVIK_HOME and settings file it reports readiness, listens on the
// configured port, answers keep-alive and stops on SIGTERM; a second instance
// on the same port fails its start; and the pid-file back-end installs,
// starts, stops and removes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/service/nt_service.h"
#include "platform/threads/clock.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/peers/notify_socket.h"
#include "tests/support/processes/temp_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A state folder with a settings file that sets the port.
void MakeHome(const std::string& home, uint16_t port) {
  std::filesystem::create_directories(home);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) + "\r\n");
}

bool Serves(uint16_t port) { return ServesKeepAlive(port); }

class ServiceProcessTest : public ::testing::Test {
 protected:
  // Starts a server (owned by the fixture, killed at the end if still running).
  ServerProcess& Start(const std::string& home, const std::string& notify = "") {
    auto& process = *children_.emplace_back(std::make_unique<ServerProcess>());
    ServerProcessOptions options;
    options.home = home;
    options.notify_socket = notify;
    options.output_path = home + ".out";
    process.Start(options);
    return process;
  }

  TempDir temp_;
  std::vector<std::unique_ptr<ServerProcess>> children_;
};

TEST_F(ServiceProcessTest, ServesAndStopsOnSigterm) {
  const uint16_t port = FreeTcpPort();
  const std::string home = temp_.File("home");
  MakeHome(home, port);
  NotifySocket notify(temp_.File("notify"));
  ASSERT_TRUE(notify.ok());
  ServerProcess& server = Start(home, temp_.File("notify"));
  ASSERT_GT(server.pid(), 0);
  EXPECT_TRUE(Contains(notify.Receive(), "READY=1"));
  ASSERT_TRUE(WaitFor([&] { return Serves(port); }, 20000)) << "no keep-alive answer on port " << port;

  // The console's live change: the worker rereads and clears the mark.
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) +
                                             "\r\nDebugMode=1\r\nRemoteAllowListChange=1\r\n");
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFileText(home + "/dmservice.txt"), "RemoteAllowListChange=0"); }));

  const uint64_t signalled = MonotonicMs();
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitExit(10000), 0);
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
  ServerProcess& first = Start(first_home);
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return Serves(port); }, 20000));

  ServerProcess& second = Start(second_home);
  ASSERT_GT(second.pid(), 0);
  EXPECT_EQ(second.WaitExit(20000), 1);
  EXPECT_TRUE(Contains(ReadFileText(second_home + "/registry.txt"), "RunError=-100"))
      << ReadFileText(second_home + "/registry.txt");
  const std::string debug = ReadFileText(second_home + "/DravikServiceDebug.txt");
  EXPECT_TRUE(Contains(debug, "Service start failed, use port:" + std::to_string(port))) << debug;
  // The reason, with the system's error text, on stderr and in the service log.
  const std::string reason = "Service start failed, use port:" + std::to_string(port) + ": cannot listen on port " +
                             std::to_string(port) + ": Address already in use; free the port or change \"ListenPort\"";
  EXPECT_TRUE(Contains(ReadFileText(second_home + ".out"), reason)) << ReadFileText(second_home + ".out");
  EXPECT_TRUE(Contains(ReadFileText(second_home + "/DravikService.log"), reason));
  EXPECT_TRUE(Serves(port));  // the first one is untouched

  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(10000), 0);
}

TEST(ServiceControlTest, PidFileBackEndRoundTrip) {
  TempDir temp;
  const uint16_t port = FreeTcpPort();
  const std::string home = temp.File("home");
  MakeHome(home, port);
  SetStateFolder(home);  // the installed service is given this folder
  const std::string install_dir = temp.File("install");
  std::filesystem::create_directories(install_dir);
  std::filesystem::create_symlink(ServerExecutablePath(), install_dir + "/DravikService");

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
