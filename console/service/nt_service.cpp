#include "console/service/nt_service.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "console/service/start_summary.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/sd_notify.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"

namespace {

std::atomic<CNTService*> g_current_service{nullptr};
// Each pending report takes the next checkpoint.
std::atomic<int32_t> g_checkpoint{1};

}  // namespace

CNTService g_AppService;

CNTService::CNTService() : engine_(&g_dsCommu), hooks_(DefaultServiceHooks()) {
  g_current_service = this;
}

CNTService::~CNTService() {
  // A worker still running is stopped first: it uses this object.
  if (worker_.joinable()) {
    if (m_iStopFlag == 0) m_iStopFlag = 1;
    worker_.join();
  }
  CNTService* self = this;
  g_current_service.compare_exchange_strong(self, nullptr);
}

CNTService* CNTService::Current() { return g_current_service.load(); }

void CNTService::OnStop() {
  m_iStopFlag = 1;
  SleepMs(100);
}

bool CNTService::ReportStatus(int32_t state, int32_t controls, int32_t wait_hint_ms, bool pending) {
  ServiceStatusReport report;
  report.current_state = state;
  report.controls_accepted = controls;
  report.checkpoint = pending ? g_checkpoint.fetch_add(1) : 0;
  report.wait_hint_ms = wait_hint_ms;
  {
    DEventLock guard(status_lock_);
    last_status_ = report;
  }
  // The service manager hears of readiness and of the stop; the other states
  // need no report (the stopped state is the process's end).
  // Readiness is told by Run once the server listens (see there).
  int sent = 0;
  if (state == kServiceStopPending) sent = SdNotify("STOPPING=1\nSTATUS=Stopping\n");
  return sent >= 0;
}

ServiceStatusReport CNTService::LastStatus() const {
  DEventLock guard(status_lock_);
  return last_status_;
}

bool CNTService::SetRunning() {
  if (!ReportStatus(kServiceRunning, kAcceptStop, 0, false)) {
    ReportError("SetServiceStatus");
    return false;
  }
  return true;
}

void CNTService::ReportError(const char* text) {
  CNTService* service = Current();
  if (service != nullptr && service->m_bService != 0) {
    int error = errno;
    fprintf(stderr, "\n%s   提示信息:   %d\n%s\n", kServiceDisplayName, error, text);
    fflush(stderr);
  } else {
    printf("%s", text);
    fflush(stdout);
  }
}

void CNTService::ReportStartLine(const std::string& text) {
  fprintf(stderr, "DravikService: %s\n", text.c_str());
  PrintLog(1, "%s", text.c_str());
  if (ServiceLog* log = engine_->service_log()) log->WriteText(text);
}

void CNTService::ServiceMain() {
  CNTService* service = Current();
  if (service == nullptr) {
    ReportError("RegisterServiceCtrlHandler   Error!");
    return;
  }
  if (service->ReportStatus(kServiceStartPending, 0, 3000, true)) {
    if (service->SetRunning()) {
      service->Run();
      service->OnRunEnd();
    }
  } else {
    ReportError("SetServiceStatus");
  }
  // The process ends after the stopped report, so the worker must have
  // stopped the server first.
  service->JoinWorker();
  if (!service->ReportStatus(kServiceStopped, kAcceptStop, 0, false)) ReportError("SetServiceStatus");
}

void CNTService::ServiceCtrlHandler(int32_t control) {
  CNTService* service = Current();
  if (service == nullptr) return;
  switch (control) {
    case kControlStop:
      service->OnStop();
      if (!service->ReportStatus(kServiceStopPending, kAcceptStop, 3000, true)) ReportError("SetServiceStatus");
      service->PostQuit();
      break;
    case kControlPause:
      service->OnPause();
      break;
    case kControlContinue:
      service->OnContinue();
      break;
    case kControlParamChange:
      service->OnParamChange();
      break;
    default:
      break;
  }
}

void CNTService::StartWorker() {
  if (worker_.joinable()) worker_.join();
  worker_ = StartThread("ServiceWorker", [this] { WorkerThread(this); });
}

void CNTService::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void CNTService::Run() {
  m_iStopFlag = 0;
  m_hStartEvent.Wait();
  StartWorker();
  m_hStartEvent.Wait();
  m_hStartEvent.Set();
  if (m_iStopFlag < 0) {
    hooks_.reg_set_int("RunError", -100);
    // One line, with the reason, to stderr, the debug log and the service log.
    std::string line = "Service start failed, use port:" + std::to_string(m_nStartPort);
    if (!m_strStartError.empty()) line += ": " + m_strStartError;
    ReportStartLine(line);
    return;
  }
  hooks_.reg_set_int("RunError", 0);
  if (m_bService != 0) {
    // Where everything is, before readiness: whoever waits for it reads this first.
    const std::vector<std::string> lines = StartSummary(*engine_);
    for (size_t i = 0; i < lines.size(); ++i) printf("%s%s\n", i == 0 ? "DravikService: " : "", lines[i].c_str());
    fflush(stdout);
  }
  // Only now does the server listen with its services started: a unit that
  // shows "started" serves.
  if (SdNotify("READY=1\nSTATUS=Running\n") < 0) ReportError("SetServiceStatus");
  if (m_iRunMode > 0) return;
  // The message loop's stand-in: wait for the stop control's quit. A quit
  // posted before this point is kept by the event; the stop flag is watched too.
  while (!quit_event_.Wait(100)) {
    if (m_iStopFlag != 0) break;
  }
  m_iStopFlag = 1;
  SleepMs(100);
}
