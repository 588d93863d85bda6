#include "console/service/service_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "console/service/nt_service.h"
#include "console/widgets/message_box.h"
#include "console/widgets/window.h"
#include "platform/files/fd_io.h"
#include "platform/service/service_control_files.h"

namespace {

// The program is copied whole or not at all.
constexpr size_t kMaxExecutableBytes = size_t{1} << 31;
constexpr char kRunningProgram[] = "/proc/self/exe";

const char* InstallQuestion(int state, int32_t version) {
  if (state == 1) return "您确定要安装服务吗？";
  if (version > 404) return state == 2 ? "服务正在运行,您确定要重新安装服务吗？" : "您确定要重新安装服务吗？";
  return state == 2 ? "服务正在运行,您确定要升级服务吗？" : "您确定要升级服务吗？";
}

// The running program copied over the installed one: written beside it, made
// 0755 and renamed over it, so a failed copy leaves the installed program as
// it was. The image is read through /proc/self/exe itself, which stays this
// process's own file even after an upgrade has moved or deleted the file at
// its path (the link's text then names a file that is gone).
bool CopySelfTo(const std::string& target) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (std::filesystem::equivalent(kRunningProgram, target, error)) return true;  // installed copy runs
  const int fd = open(kRunningProgram, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string image;
  const bool read = ReadToEnd(fd, &image, kMaxExecutableBytes);
  close(fd);
  return read && WriteFileAtomic(target, image, 0755);
}

}  // namespace

int InstallOrUpgradeService(CNTService& service, DWindow* owner, bool silent) {
  int state = service.QueryServiceState();
  int32_t version = state > 1 ? service.m_iVersion : 0;
  if (!silent && DMessageBox(owner, DString::Tr(InstallQuestion(state, version)), DString::Tr("温馨提示"),
                             kMbYesNo | kMbIconQuestion) != kIdYes) {
    return 0;
  }
  // The copy comes first: when it fails, the installed service stays as it was.
  if (!CopySelfTo(service.ExecutablePath())) return -1;
  if (state > 1) service.RemoveService();
  return service.InstallService() == 1 ? 1 : -1;
}

void RemoveInstalledExecutable(const CNTService& service) {
  unlink(service.ExecutablePath().c_str());
}
