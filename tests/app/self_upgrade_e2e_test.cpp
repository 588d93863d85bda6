// The self-upgrade of the real program, installed under a temporary folder.
// Run by the pid-file service manager: an unsigned or wrongly signed package
// is refused and the installed service keeps running untouched; a package
// signed with the configured key replaces the installed program, "-i 1"
// reinstalls and restarts the service, and the new program answers. Started
// by hand with --service: the process becomes the new program and installs
// no service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "console/service/nt_service.h"
#include "foundation/codec/bytes.h"
#include "platform/files/state_folder.h"
#include "server/admin/upgrade_package.h"
#include "server/session/login_record.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/upgrade_upload.h"
#include "tests/support/peers/notify_socket.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

std::string ServicePid(const std::string& home) {
  std::string text = ReadFileText(home + "/service/DravikService.pid");
  return text.substr(0, text.find(' '));
}

// Greets and logs in as the system administrator; false when refused.
bool LogInAdmin(PacketClient& c, uint16_t port) {
  if (!c.Connect(port) || !c.ReadGreeting()) return false;
  LoginOptions o;
  o.kind = '2';
  o.name = std::string(kSuperAdminName);
  o.password_digest = kAdminDigest;
  ReceivedPacket p;
  if (!c.Send(701, 0, LoginBody(c, o)) || !c.ReadUntil(702, &p)) return false;
  // The login's other answers, up to a keep-alive.
  return static_cast<int32_t>(p.value) == 405 && c.Send(3, 0) && c.ReadUntil(4, &p);
}

// True when 160 answers the finish request.
bool FinishUpgrade(PacketClient& c, const std::string& package) {
  if (!UploadUpgradePackage(c, package, 1 << 20)) return false;
  std::vector<uint8_t> body(4);
  StoreI32(body.data(), UpgradeCheckValue(package));
  ReceivedPacket p;
  if (!c.Send(159, 406, body) || !c.Send(3, 0) || !c.Read(&p, 30000)) return false;
  return p.cmd == 160;
}

// The program installed under install_dir, and the settings of a home with
// port and the upgrade key.
void PrepareInstall(const std::string& home, uint16_t port, const std::array<uint8_t, 32>& key,
                    const std::string& installed, const std::string& program) {
  std::filesystem::create_directories(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) + "\r\nLoginPwd=\"" + kAdminDigest +
                                             "\"\r\nUpgradePublicKey=\"" + UpgradePublicKeyHex(key.data()) + "\"\r\n");
  std::filesystem::create_directories(std::filesystem::path(installed).parent_path());
  WriteFileText(installed, program);
  std::filesystem::permissions(installed, std::filesystem::perms(0755));
}

TEST(SelfUpgrade, ServiceStartedByHandBecomesTheNewProgram) {
  TempDir temp;
  const uint16_t port = FreeTcpPort();
  const std::string home = temp.File("home");
  const std::string installed = temp.File("install") + "/DravikService";
  const auto key = TestUpgradeKey(7);
  const std::string original = ReadFileText(ServerExecutablePath());
  ASSERT_GT(original.size(), 10240u);
  PrepareInstall(home, port, key, installed, original);

  // As scripts/run starts it: no service manager, no notify socket.
  ServerProcess server;
  ServerProcessOptions options;
  options.program = installed;
  options.home = home;
  options.output_path = home + "/out.txt";
  ASSERT_TRUE(server.Start(options));
  ASSERT_TRUE(WaitFor([&] { return ServesKeepAlive(port); }, 20000)) << ReadFileText(home + "/out.txt");
  const std::string running = "/proc/" + std::to_string(server.pid()) + "/exe";

  const std::string program = original + "\nupgraded-build\n";
  PacketClient c;
  ASSERT_TRUE(LogInAdmin(c, port));
  ASSERT_TRUE(FinishUpgrade(c, MakeUpgradePackage(program, &key)));
  // The same process stops cleanly and runs the new program with the same
  // arguments: it answers again, from the new bytes.
  std::error_code error;
  EXPECT_TRUE(WaitFor(
      [&] { return std::filesystem::file_size(running, error) == program.size() && ServesKeepAlive(port); }, 30000))
      << ReadFileText(home + "/DravikService.log") << ReadFileText(home + "/out.txt");
  EXPECT_TRUE(ReadFileText(running) == program);
  EXPECT_EQ(std::filesystem::read_symlink(running).string(), installed);
  EXPECT_FALSE(std::filesystem::exists(installed + ".tmp.exe"));
  EXPECT_FALSE(std::filesystem::exists(home + "/service/DravikService.service"));
  PacketClient again;
  EXPECT_TRUE(LogInAdmin(again, port));
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.WaitExit(20000), 0);
}

// Started by systemd (here: its notify socket): the service leaves with the
// code that Restart= answers, and starts nothing itself.
TEST(SelfUpgrade, ServiceStartedBySystemdExitsForRestart) {
  TempDir temp;
  const uint16_t port = FreeTcpPort();
  const std::string home = temp.File("home");
  const std::string installed = temp.File("install") + "/DravikService";
  const auto key = TestUpgradeKey(8);
  const std::string original = ReadFileText(ServerExecutablePath());
  PrepareInstall(home, port, key, installed, original);
  NotifySocket notify(temp.File("notify"));
  ASSERT_TRUE(notify.ok());

  ServerProcess server;
  ServerProcessOptions options;
  options.program = installed;
  options.home = home;
  options.notify_socket = temp.File("notify");
  options.output_path = home + "/out.txt";
  ASSERT_TRUE(server.Start(options));
  ASSERT_TRUE(WaitFor([&] { return ServesKeepAlive(port); }, 20000)) << ReadFileText(home + "/out.txt");

  const std::string program = original + "\nupgraded-build\n";
  PacketClient c;
  ASSERT_TRUE(LogInAdmin(c, port));
  ASSERT_TRUE(FinishUpgrade(c, MakeUpgradePackage(program, &key)));
  EXPECT_EQ(server.WaitExit(30000), 75) << ReadFileText(home + "/out.txt");
  EXPECT_TRUE(ReadFileText(installed) == program);
  EXPECT_FALSE(std::filesystem::exists(installed + ".tmp.exe"));
  EXPECT_FALSE(std::filesystem::exists(home + "/service/DravikService.service"));
  EXPECT_FALSE(ServesKeepAlive(port));
}

TEST(SelfUpgrade, SignedPackageUpgradesTheInstalledService) {
  TempDir temp;
  const uint16_t port = FreeTcpPort();
  const std::string home = temp.File("home");
  std::filesystem::create_directories(home);
  SetStateFolder(home);
  const auto key = TestUpgradeKey(5);
  WriteFileText(home + "/dmservice.txt", "ListenPort=" + std::to_string(port) + "\r\nLoginPwd=\"" + kAdminDigest +
                                             "\"\r\nUpgradePublicKey=\"" + UpgradePublicKeyHex(key.data()) + "\"\r\n");
  const std::string install_dir = temp.File("install");
  std::filesystem::create_directories(install_dir);
  const std::string installed = install_dir + "/DravikService";
  const std::string original = ReadFileText(ServerExecutablePath());
  ASSERT_GT(original.size(), 10240u);
  WriteFileText(installed, original);
  std::filesystem::permissions(installed, std::filesystem::perms(0755));

  CNTService service;
  service.m_szInstallDir = install_dir;
  service.control_options().backend = ServiceControlOptions::Backend::kPidFile;
  service.control_options().pid_folder = home + "/service";
  // A failure half-way must not leave a detached server behind.
  struct StopAtEnd {
    CNTService& service;
    ~StopAtEnd() { service.RemoveService(); }
  } stop_at_end{service};
  ASSERT_EQ(service.InstallService(), 1);
  ASSERT_EQ(service.StartStopService(false), 1);
  ASSERT_TRUE(WaitFor([&] { return ServesKeepAlive(port); }, 20000));
  const std::string old_pid = ServicePid(home);

  // The new build: the same program with bytes of its own behind it.
  const std::string program = original + "\nupgraded-build\n";
  const auto other_key = TestUpgradeKey(6);
  for (const auto* signer : {static_cast<const std::array<uint8_t, 32>*>(nullptr), &other_key}) {
    PacketClient c;
    ASSERT_TRUE(LogInAdmin(c, port));
    EXPECT_FALSE(FinishUpgrade(c, MakeUpgradePackage(program, signer)));
    EXPECT_EQ(ServicePid(home), old_pid);
    EXPECT_TRUE(ReadFileText(installed) == original);
    EXPECT_FALSE(std::filesystem::exists(installed + ".tmp.exe"));
  }
  EXPECT_TRUE(ServesKeepAlive(port));

  PacketClient c;
  ASSERT_TRUE(LogInAdmin(c, port));
  ASSERT_TRUE(FinishUpgrade(c, MakeUpgradePackage(program, &key)));
  // "-i 1" stops the old service, reinstalls and starts the new program,
  // then deletes the old copy.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string pid = ServicePid(home);
        return !pid.empty() && pid != old_pid && ServesKeepAlive(port);
      },
      30000))
      << ReadFileText(home + "/DravikService.log");
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(installed + ".tmp.exe"); }, 15000));
  EXPECT_TRUE(ReadFileText(installed) == program);
  struct stat st {};
  ASSERT_EQ(stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  PacketClient again;
  EXPECT_TRUE(LogInAdmin(again, port));
  const std::string log = ReadFileText(home + "/DravikService.log");
  EXPECT_NE(log.find("Upgrading service fail, refused: the package is not signed"), std::string::npos) << log;
  EXPECT_NE(log.find("Upgrading service fail, refused: the signature does not match"), std::string::npos);
  EXPECT_NE(log.find("Upgrading service OK, version=406"), std::string::npos);
}

}  // namespace
