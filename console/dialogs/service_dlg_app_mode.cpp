// The main dialog's application mode: the server run in this process, on a
// state folder no other instance holds, and the database errors its workers
// report from their threads.
#include "console/dialogs/service_dlg.h"

#include <cstring>
#include <mutex>

#include "console/service/nt_service.h"
#include "console/service/start_checks.h"
#include "console/widgets/message_box.h"
#include "database/core/db_state.h"

namespace {

constexpr size_t kMysqlErrorTextBytes = 1023;

std::mutex g_consoleDlgLock;               // guards g_ConsoleDlg and g_MysqlErrorText
CDravikServiceDlg* g_ConsoleDlg = nullptr;  // the open main dialog
std::string g_MysqlErrorText;              // the last database error of the server this console runs

}  // namespace

void OnAppServerMysqlError(const char* error_text) {
  std::lock_guard<std::mutex> guard(g_consoleDlgLock);
  g_MysqlErrorText.assign(error_text, strnlen(error_text, kMysqlErrorTextBytes));
  if (g_ConsoleDlg != nullptr) g_ConsoleDlg->PostMessage(kWmMysqlError);
}

void CDravikServiceDlg::RegisterConsoleDlg(CDravikServiceDlg* dialog) {
  std::lock_guard<std::mutex> guard(g_consoleDlgLock);
  g_ConsoleDlg = dialog;
}

CDravikServiceDlg::~CDravikServiceDlg() {
  std::lock_guard<std::mutex> guard(g_consoleDlgLock);
  if (g_ConsoleDlg == this) g_ConsoleDlg = nullptr;
}

int64_t CDravikServiceDlg::WindowProc(DMsg& msg) {
  if (msg.message == kWmMysqlError) {
    std::string text;
    {
      std::lock_guard<std::mutex> guard(g_consoleDlgLock);
      text = g_MysqlErrorText;
    }
    Tell(DString::Tr("连接MYSQL数据库出错，原因：%1").Arg(text), kMbOk | kMbIconError);
  }
  return DravikDialog::WindowProc(msg);
}

void CDravikServiceDlg::StartApplicationMode() {
  CNTService& app = App();
  if (app.m_iRunning.load() > 0) return;  // one server per process
  // The installed service would hold the port: it is stopped first.
  std::unique_ptr<CNTService> query = MakeServiceQuery();
  if (query->QueryServiceState() == 2) query->StartStopService(true);
  // One instance per state folder: a server that runs on it outside this
  // console keeps its transfers and its "RunError".
  const std::string folder = StateFolderPath();
  auto lock = std::make_unique<StateFolderLock>(folder);
  if (!lock->locked()) {
    const int holder = StateFolderLockHolder(folder);
    // The click was logged as a start; the log says it did not happen.
    WriteServiceLog(holder > 0 ? "Service start refused: process " + std::to_string(holder) +
                                     " serves the state folder"
                               : "Service start refused: " + lock->error());
    Tell(holder > 0 ? DString::Tr("该状态目录上已有服务在运行（进程%1），不能再次启动").Arg(holder)
                    : DString::Raw(DString::Tr("启动失败").Text() + "\n" + lock->error()),
         kMbOk | kMbIconError);
    UpdateStatus();
    return;
  }
  // A worker of an earlier run has ended (m_iRunning is 0): join it first.
  app.JoinWorker();
  app.Run();
  if (app.m_iRunning.load() > 0) {
    folder_lock_ = std::move(lock);
    g_MysqlErrorHook = OnAppServerMysqlError;
    FindChild(kIdcStart)->Enable(false);
    FindChild(kIdcStop)->Enable(true);
    // The focus follows from the button that went off to the one that came on.
    if (Focus() == FindChild(kIdcStart)) SetFocus(FindChild(kIdcStop));
    UpdateStatus();
  } else {
    Tell(DString::Tr("启动失败"), kMbOk | kMbIconError);
  }
}

void CDravikServiceDlg::StopApplicationMode() {
  if (DMessageBox(this, DString::Tr("应用模式服务正在运行，您确定要停止服务吗？"), DString::Tr("温馨提示"),
                  kMbYesNo | kMbIconQuestion) != kIdYes) {
    return;
  }
  CNTService& app = App();
  app.m_iStopFlag = 1;
  // The worker takes the server down; waiting for it here keeps a following
  // start from meeting a half-stopped engine.
  app.JoinWorker();
  ReleaseStateFolder();
  FindChild(kIdcStart)->Enable(true);
  FindChild(kIdcStop)->Enable(false);
  if (Focus() == FindChild(kIdcStop)) SetFocus(FindChild(kIdcStart));
  UpdateStatus();
}

void CDravikServiceDlg::StopApplicationServer() {
  CNTService& app = App();
  if (app.m_iRunning.load() > 0) {
    app.m_iStopFlag = 1;
    app.JoinWorker();
  }
  ReleaseStateFolder();
}

void CDravikServiceDlg::ReleaseStateFolder() {
  // Only a stopped server gives the folder up.
  if (App().m_iRunning.load() == 0) folder_lock_.reset();
}
