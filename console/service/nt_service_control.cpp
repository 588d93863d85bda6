// Installation, query, start, stop and removal of the service through the
// service control manager's stand-in.
#include <memory>

#include "console/service/nt_service.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"

namespace {

// Together with kStatePollMs this bounds the wait in StartStopService: 50 sleeps of 100 ms are
// about 5 seconds, with up to 51 queries because one comes before the first sleep.
constexpr int kStatePollSleeps = 50;
constexpr uint32_t kStatePollMs = 100;

}  // namespace

int CNTService::InstallService() {
  std::unique_ptr<ServiceControlManager> manager = OpenServiceControlManager(control_options_);
  if (!manager) return 0;
  ServiceDefinition definition;
  definition.name = kServiceName;
  definition.display_name = kServiceDisplayName;
  definition.description = kServiceDescription;
  definition.executable = ExecutablePath();
  definition.arguments = {"--service"};
  // The service keeps its state where the installer's process does.
  definition.environment = {"DRAVIK_HOME=" + StateFolder()};
  definition.auto_start = true;
  if (!manager->Create(definition)) return 0;
  // Recorded only once Create has succeeded, so a failed install leaves the stored version alone;
  // QueryServiceState reads it back into m_iVersion.
  hooks_.reg_set_int("Version", kServiceVersion);
  return 1;
}

// Gives -1 without a manager, -2 when the query fails, 1 when not installed, 2 running, 3 stopped
// and 4 for any other state. m_iVersion and m_iRunError are refreshed only for results above 1;
// after the others they hold older values.
int CNTService::QueryServiceState() {
  std::unique_ptr<ServiceControlManager> manager = OpenServiceControlManager(control_options_);
  if (!manager) return -1;
  if (!manager->Exists(kServiceName)) return 1;
  ServiceState state;
  if (!manager->Query(kServiceName, &state)) return -2;
  m_iVersion = hooks_.reg_get_int("Version", 0);
  m_iRunError = hooks_.reg_get_int("RunError", 0);
  switch (state) {
    case ServiceState::kStopped:
      return 3;
    case ServiceState::kRunning:
      return 2;
    default:
      return 4;
  }
}

int CNTService::StartStopService(bool stop) {
  std::unique_ptr<ServiceControlManager> manager = OpenServiceControlManager(control_options_);
  if (!manager || !manager->Exists(kServiceName)) return 0;
  ServiceState state;
  if (!manager->Query(kServiceName, &state)) return 0;
  // A service already in the wanted state counts as success, and one in neither settled state is
  // refused with 0 without waiting.
  if (state == ServiceState::kStopped) {
    if (stop) return 1;
    if (!manager->Start(kServiceName)) return 0;
  } else if (state == ServiceState::kRunning) {
    if (!stop) return 1;
    if (!manager->Stop(kServiceName)) return 0;
  } else {
    return 0;
  }
  const ServiceState wanted = stop ? ServiceState::kStopped : ServiceState::kRunning;
  for (int sleeps = 0;; ++sleeps) {
    if (!manager->Query(kServiceName, &state)) return 0;
    if (state == wanted) return 1;
    // Tested after the query, so the last sleep is still followed by one more look at the state.
    if (sleeps == kStatePollSleeps) return 0;
    SleepMs(kStatePollMs);
  }
}

int CNTService::RemoveService() {
  // The result of the stop does not end the removal: the return value speaks of the deletion
  // alone.
  StartStopService(true);
  std::unique_ptr<ServiceControlManager> manager = OpenServiceControlManager(control_options_);
  if (!manager || !manager->Exists(kServiceName)) return 0;
  return manager->Delete(kServiceName) ? 1 : 0;
}
