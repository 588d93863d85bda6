#include "console/service/service_install.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "console/service/nt_service.h"
#include "console/widgets/message_box.h"
#include "console/widgets/window.h"
#include "platform/service/service_control_files.h"

namespace {

// The program is copied whole or not at all.
constexpr size_t kMaxExecutableBytes = size_t{1} << 31;

const char* InstallQuestion(int state, int32_t version) {
  if (state == 1) return "您确定要安装服务吗？";
  if (version > 404) return state == 2 ? "服务正在运行,您确定要重新安装服务吗？" : "您确定要重新安装服务吗？";
  return state == 2 ? "服务正在运行,您确定要升级服务吗？" : "您确定要升级服务吗？";
}

// The running executable copied over the installed one: written beside it,
// made 0755 and renamed over it, so a failed copy leaves the installed program
// as it was.
bool CopySelfTo(const std::string& target) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return false;
  std::filesystem::path folder = std::filesystem::path(target).parent_path();
  std::filesystem::create_directories(folder, error);
  if (std::filesystem::equivalent(self, target, error)) return true;  // installed copy runs
  std::string image;
  if (!ReadWholeFile(self.string(), &image, kMaxExecutableBytes)) return false;
  return WriteFileAtomic(target, image, 0755);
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
