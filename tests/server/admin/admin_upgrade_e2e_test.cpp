// The self-upgrade commands over loopback: chunks in order only and under the
// size cap; a package is run only when a configured key signed it. Every
// refused package leaves the installed program as it was and starts nothing;
// a good one replaces it in place (0755, the old one kept beside it) and is
// handed over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/store/settings_file.h"
#include "foundation/store/settings_registry.h"
#include "platform/files/state_folder.h"
#include "server/admin/upgrade_handoff.h"
#include "server/admin/upgrade_package.h"
#include "server/settings/settings.h"
#include "tests/support/clients/upgrade_upload.h"
#include "tests/support/processes/session_fixture.h"

namespace {

// Drives the upgrade commands through a logged-in administrator's client and checks what the
// service leaves on disk, in its log and in the hand-off. A small text file plays the installed
// program, and the hand-off names that file and records starts instead of running anything. Packet
// 157 carries a chunk and is answered by 158 with the bytes held so far; 159 asks to finish and is
// answered by 160 on success. A refusal has no answer, so a keep-alive is sent behind the request
// and the first reply tells which way it went.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The service asks this object which file to replace and tells it which file to run. The calls are
// kept in started, so an empty list proves that a refusal launched nothing.
class RecordingHandOff : public UpgradeHandOff {
 public:
  explicit RecordingHandOff(std::string executable) : executable_(std::move(executable)) {}
  std::string ExecutablePath() override { return executable_; }
  void Start(const std::string& executable) override { started.push_back(executable); }
  std::vector<std::string> started;

 private:
  std::string executable_;
};

class UpgradeTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SetAppRegistryKey("Dravik Software");
    SetAppProfileName("DravikService");
    SetSettingsPath(temp_.File("dmservice.txt"));
    g_UseSettingsFile = 1;
    std::filesystem::create_directories(temp_.File("install"));
    WriteFileText(installed_, kOldProgram);
    SetUpgradeHandOff(&handoff_);
    key_ = TestUpgradeKey(1);
    ASSERT_EQ(SetSettingString("UpgradePublicKey", UpgradePublicKeyHex(key_.data()).c_str()), 1);
    Start();
    Greet(client_);
    ASSERT_EQ(static_cast<int32_t>(Login(client_, Admin()).value), 405);
    // The login's other answers, up to a keep-alive.
    ReceivedPacket p;
    ASSERT_TRUE(client_.Send(3, 0));
    // Login answers left unread here would later be taken for the reply to an upgrade packet.
    ASSERT_TRUE(client_.ReadUntil(4, &p));
  }
  void TearDown() override {
    // The hand-off pointer is process-wide and handoff_ dies with the fixture, so it is cleared
    // before the member goes away.
    SetUpgradeHandOff(nullptr);
    SessionFixture::TearDown();
    g_UseSettingsFile = 0;
  }
  // Uploads and asks to finish; true when 160 came back.
  bool Finish(const std::string& package, int32_t check) {
    EXPECT_TRUE(UploadUpgradePackage(client_, package, 7000));
    std::vector<uint8_t> body(4);
    StoreI32(body.data(), check);
    // The packet's value, 406, turns up again in the service log as the version of a finished
    // upgrade.
    EXPECT_TRUE(client_.Send(159, 406, body));
    ReceivedPacket p;
    // The keep-alive behind it answers first when 159 is not answered.
    EXPECT_TRUE(client_.Send(3, 0));
    EXPECT_TRUE(client_.Read(&p));
    // After a refusal the first reply is the keep-alive's 4. It has been read by now, so the
    // connection is in step for the next package.
    if (p.cmd != 160) return false;
    EXPECT_EQ(p.value, 0u);
    // On success the keep-alive's answer is still to come; reading it here leaves nothing behind
    // for the caller.
    return client_.Read(&p) && p.cmd == 4;
  }
  // A finished upgrade keeps the old program as .tmp.exe beside the new one, so that file must be
  // missing too: it would show that the swap had begun.
  void ExpectNothingReplaced(const std::string& what) {
    EXPECT_EQ(ReadFileText(installed_), kOldProgram) << what;
    EXPECT_FALSE(std::filesystem::exists(installed_ + ".tmp.exe")) << what;
    EXPECT_TRUE(handoff_.started.empty()) << what;
  }

  static constexpr char kOldProgram[] = "the installed program";
  // Must stay above handoff_: members are initialised in the order they are declared, and handoff_
  // copies this path.
  const std::string installed_ = temp_.File("install/DravikService");
  RecordingHandOff handoff_{installed_};
  std::array<uint8_t, 32> key_{};
  PacketClient client_;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape. The four leading bytes and the size both count: the refused packages below include one
  // with another start and one with 9000 bytes of noise.
  const std::string program_ = std::string("\x7f" "ELF", 4) + NoiseBytes(30000, 7);
};

TEST_F(UpgradeTest, ChunksInOrderOnly) {
  const std::string received = StatePath("upgrade") + "/DravikService.upgrade.tmp";
  std::string data = NoiseBytes(3000, 3);
  for (int i = 0; i < 3; ++i) {
    // A chunk is a 16-byte head, its first four bytes giving the offset in the package, followed
    // by the data. Offsets 0, 1000 and 2000 are answered with totals of 1000, 2000 and 3000.
    std::vector<uint8_t> body(16 + 1000, 0);
    StoreI32(body.data(), i * 1000);
    memcpy(body.data() + 16, data.data() + i * 1000, 1000);
    ReceivedPacket p;
    ASSERT_TRUE(client_.Send(157, 0, body));
    ASSERT_TRUE(client_.Read(&p));
    EXPECT_EQ(p.cmd, 158);
    EXPECT_EQ(p.value, static_cast<uint32_t>(1000 * (i + 1)));
  }
  EXPECT_EQ(ReadFileText(received), data);
  struct stat st {};
  ASSERT_EQ(stat(StatePath("upgrade").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Out of order: refused without an answer and the file is gone.
  std::vector<uint8_t> body(16 + 10, 0);
  // 3000 bytes are held, so offset 500 neither continues the file nor starts a new one.
  StoreI32(body.data(), 500);
  ASSERT_TRUE(client_.Send(157, 0, body));
  // The keep-alive is dealt after the chunk, so its answer shows both that the session survived
  // and that the file can be looked at now.
  EXPECT_GT(client_.KeepAlive(), 0);
  EXPECT_FALSE(std::filesystem::exists(received));
  // The log text is matched letter by letter, its spelling included; changing it in the service
  // means changing it here.
  EXPECT_TRUE(Contains(ServiceLogText(), "Upgrading service fail, [" + received + "] is inavlid"));
  // Past the size cap: refused before anything is written.
  StoreI32(body.data(), static_cast<int32_t>(kMaxUpgradePackageBytes - 5));
  ASSERT_TRUE(client_.Send(157, 0, body));
  EXPECT_GT(client_.KeepAlive(), 0);
  EXPECT_FALSE(std::filesystem::exists(received));
  // A link in the file's place is not followed.
  StoreI32(body.data(), 0);
  // The link points to a path that does not exist, so writing through it would create that file.
  std::filesystem::create_symlink(temp_.File("elsewhere"), received);
  ASSERT_TRUE(client_.Send(157, 0, body));
  EXPECT_GT(client_.KeepAlive(), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_.File("elsewhere")));
}

TEST_F(UpgradeTest, RefusedPackagesReplaceNothing) {
  const auto other_key = TestUpgradeKey(2);
  std::string tampered = MakeUpgradePackage(program_, &key_);
  // One flipped bit in the signed package is enough to make its signature fail.
  tampered[tampered.size() / 2] ^= 1;
  // Signed but never compressed: the signature holds, so the refusal has to come from unpacking.
  const std::string not_gzip = [&] {
    std::string p = program_;
    SignUpgradePackage(&p, key_.data());
    return p;
  }();
  struct Case {
    const char* what;
    std::string package;
    std::string key_setting;
    std::string log;
  };
  const std::string key_hex = UpgradePublicKeyHex(key_.data());
  const Case cases[] = {
      {"unsigned", MakeUpgradePackage(program_, nullptr), key_hex, "the package is not signed"},
      {"another key", MakeUpgradePackage(program_, &other_key), key_hex, "the signature does not match"},
      {"tampered", tampered, key_hex, "the signature does not match"},
      {"no key set", MakeUpgradePackage(program_, &key_), "", "no UpgradePublicKey is set"},
      {"key not hex", MakeUpgradePackage(program_, &key_), std::string(64, 'z'), "not an Ed25519 public key"},
      {"not gzip", not_gzip, key_hex, "is inavlid"},
      {"not a program", MakeUpgradePackage("#!/bin/sh\n" + NoiseBytes(30000, 9), &key_), key_hex, "is inavlid"},
      {"too small", MakeUpgradePackage(std::string("\x7f" "ELF", 4) + NoiseBytes(9000, 4), &key_), key_hex,
       "is inavlid"},
  };
  for (const Case& c : cases) {
    // The key is changed while the service runs and applies to the next finish request, without a
    // restart.
    ASSERT_EQ(SetSettingString("UpgradePublicKey", c.key_setting.c_str()), 1);
    // The check value is right for each package, so it cannot be the cause of the refusal.
    EXPECT_FALSE(Finish(c.package, UpgradeCheckValue(c.package))) << c.what;
    ExpectNothingReplaced(c.what);
    EXPECT_TRUE(Contains(ServiceLogText(), c.log)) << c.what;
    EXPECT_FALSE(Contains(ServiceLogText(), "Upgrading service OK")) << c.what;
  }
}

TEST_F(UpgradeTest, WrongCheckValueKeepsTheFileForAnotherTry) {
  const std::string package = MakeUpgradePackage(program_, &key_);
  EXPECT_FALSE(Finish(package, UpgradeCheckValue(package) + 1));
  ExpectNothingReplaced("wrong check value");
  // Refused while the console may not upgrade: nothing at all happens.
  engine_.m_Settings.Write([](SettingsValues& v) { v.config.deny_console_upgrade = 1; });
  std::vector<uint8_t> body(4);
  StoreI32(body.data(), UpgradeCheckValue(package));
  ASSERT_TRUE(client_.Send(159, 406, body));
  EXPECT_GT(client_.KeepAlive(), 0);
  // The denied request must also leave the upload alone, because the last request below finishes
  // from that same file.
  ExpectNothingReplaced("denied");
  engine_.m_Settings.Write([](SettingsValues& v) { v.config.deny_console_upgrade = 0; });
  // The kept file finishes without another upload.
  ASSERT_TRUE(client_.Send(159, 406, body));
  ReceivedPacket p;
  ASSERT_TRUE(client_.Read(&p));
  EXPECT_EQ(p.cmd, 160);
}

TEST_F(UpgradeTest, SignedPackageReplacesTheProgramInPlace) {
  const std::string package = MakeUpgradePackage(program_, &key_);
  ASSERT_TRUE(Finish(package, UpgradeCheckValue(package)));
  EXPECT_EQ(ReadFileText(installed_), program_);
  struct stat st {};
  ASSERT_EQ(stat(installed_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadFileText(installed_ + ".tmp.exe"), kOldProgram);
  ASSERT_EQ(handoff_.started.size(), 1u);
  // What is handed over is the installed path, not the uploaded file, which is gone by then.
  EXPECT_EQ(handoff_.started[0], installed_);
  EXPECT_FALSE(std::filesystem::exists(StatePath("upgrade") + "/DravikService.upgrade.tmp"));
  EXPECT_TRUE(Contains(ServiceLogText(), "Upgrading service OK, version=406"));
}

}  // namespace
