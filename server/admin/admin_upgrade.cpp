// Administrator commands 157 and 159: the self-upgrade. The package arrives
// in chunks in a private staging folder; when it is complete its digest,
// size and signature are checked, it is unpacked under a size cap, and the
// new program replaces the installed one in one rename, so that a failure at
// any step leaves the installed program as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "platform/files/fd_io.h"
#include "platform/files/state_folder.h"
#include "platform/service/service_control_files.h"
#include "server/admin/upgrade_handoff.h"
#include "server/admin/upgrade_package.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/session/ds_connect.h"
#include "server/settings/settings.h"

namespace {

constexpr int kCmdUpgradeChunk = 157;
constexpr int kCmdUpgradeFinish = 159;
constexpr int64_t kChunkHeaderSize = 16;
constexpr int64_t kFinishRequestSize = 4;
constexpr uint64_t kMinPackageBytes = 10240;
constexpr char kElfMagic[] = "\x7f" "ELF";

std::atomic<UpgradeHandOff*> g_handoff{nullptr};

std::string StagingFolder() { return StatePath("upgrade"); }
std::string ReceivedPath() { return StagingFolder() + "/DravikService.upgrade.tmp"; }

void LogLine(ServiceLog* log, const char* format, const std::string& detail) {
  if (log != nullptr) log->Write(format, detail.c_str());
}

// Appends a chunk at offset; the file's size afterwards, or -1 (logged).
int64_t ReceiveChunk(ServiceLog* log, std::span<const uint8_t> body) {
  const std::string path = ReceivedPath();
  const int64_t offset = LoadI32(body.data());
  const auto length = static_cast<int64_t>(body.size()) - kChunkHeaderSize;
  if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > kMaxUpgradePackageBytes) {
    unlink(path.c_str());
    LogLine(log, "Upgrading service fail, [%s] is inavlid", path);
    return -1;
  }
  if (!EnsurePrivateFolder(StagingFolder())) {
    LogLine(log, "Upgrading service fail, can't write data to [%s]", path);
    return -1;
  }
  // Never through a link someone put in its place.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (offset == 0 ? O_CREAT | O_TRUNC : 0);
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    LogLine(log, "Upgrading service fail, can't write data to [%s]", path);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != offset) {
    // Out of order: the console starts over at offset 0.
    close(fd);
    unlink(path.c_str());
    LogLine(log, "Upgrading service fail, [%s] is inavlid", path);
    return -1;
  }
  const bool written = lseek(fd, 0, SEEK_END) == offset && WriteAll(fd, body.data() + kChunkHeaderSize, length);
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    LogLine(log, "Upgrading service fail, can't write data to [%s]", path);
    return -1;
  }
  return offset + length;
}

// The new program in place of executable: the installed one is kept as
// executable + ".tmp.exe" and the new one renamed over it, so the installed
// name always holds a whole program.
bool SwapProgram(const std::string& executable, const std::string& program) {
  const std::string old_copy = executable + ".tmp.exe";
  unlink(old_copy.c_str());
  if (link(executable.c_str(), old_copy.c_str()) != 0 && errno != ENOENT) return false;
  if (!WriteFileAtomic(executable, program, 0755)) {
    unlink(old_copy.c_str());
    return false;
  }
  return true;
}

}  // namespace

void SetUpgradeHandOff(UpgradeHandOff* handoff) { g_handoff.store(handoff); }
UpgradeHandOff* GetUpgradeHandOff() { return g_handoff.load(); }

int DsConnect::DealAdminUpgradeCmd(SkbNode& packet) {
  ServiceLog* log = m_pCommu->service_log();
  const std::span<const uint8_t> body = packet.BodySpan();
  if (packet.Cmd() == kCmdUpgradeChunk) {
    if (static_cast<int64_t>(body.size()) < kChunkHeaderSize) return 0;
    const int64_t size = ReceiveChunk(log, body);
    if (size >= 0) SendCmd(1, kCmdUpgradeChunk + 1, static_cast<int>(size), 0, nullptr);
    return 0;
  }
  if (m_pCommu->m_Settings.Read([](const SettingsValues& v) { return v.config.deny_console_upgrade != 0; })) {
    return 0;
  }
  if (static_cast<int64_t>(body.size()) < kFinishRequestSize) return 0;
  const std::string path = ReceivedPath();
  std::string package;
  if (!ReadWholeFile(path, &package, kMaxUpgradePackageBytes)) {
    LogLine(log, "Upgrading service fail, [%s] is inavlid", path);
    return 0;
  }
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, package.data(), static_cast<int32_t>(package.size()));
  if (package.size() < kMinPackageBytes || LoadI32(digest) != LoadI32(body.data())) {
    // Kept for another try.
    LogLine(log, "Upgrading service fail, [%s] is inavlid", path);
    return 0;
  }
  UpgradeHandOff* handoff = GetUpgradeHandOff();
  std::string_view payload;
  const UpgradeCheck check = VerifyUpgradePackage(package, GetSettingString("UpgradePublicKey", ""), &payload);
  if (check != UpgradeCheck::kOk) {
    unlink(path.c_str());
    LogLine(log, "Upgrading service fail, refused: %s", UpgradeCheckText(check));
    return 0;
  }
  std::string program;
  if (!GunzipCapped(payload, kMaxUpgradeProgramBytes, &program) || program.compare(0, 4, kElfMagic, 4) != 0) {
    unlink(path.c_str());
    LogLine(log, "Upgrading service fail, [%s] is inavlid", path);
    return 0;
  }
  if (handoff == nullptr) {
    unlink(path.c_str());
    if (log != nullptr) log->WriteText("Upgrading service fail, this process cannot hand over to a new program");
    return 0;
  }
  const std::string executable = handoff->ExecutablePath();
  if (executable.empty() || !SwapProgram(executable, program)) {
    unlink(path.c_str());
    LogLine(log, "Upgrading service fail, can't write data to [%s]", executable);
    return 0;
  }
  unlink(path.c_str());
  if (log != nullptr) log->Write("Upgrading service OK, version=%d", static_cast<int>(packet.Value()));
  // Told only once the new program is in place.
  SendCmd(1, kCmdUpgradeFinish + 1, 0, 0, nullptr);
  handoff->Start(executable);
  return 0;
}
