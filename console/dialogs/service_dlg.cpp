/*
 * The console's main window: it installs, removes, starts and stops the server and shows its
 * state. The chosen mode is kept in App().m_iRunMode, which the buttons and the status line read:
 * above 0 they act on a server inside this process, otherwise on the installed service through a
 * fresh CNTService. A timer refreshes the status each second and closes the console when a
 * relaunch has been requested. Destroying the window stops this process's server and stores the
 * mode for the next start.
 */
#include "console/dialogs/service_dlg.h"

#include <sys/socket.h>

#include <cctype>

#include "console/dialogs/del_alert_dlg.h"
#include "console/layout/layouts.h"
#include "console/service/nt_service.h"
#include "console/service/service_install.h"
#include "console/service/start_checks.h"
#include "console/service/upgrade_start.h"
#include "console/widgets/message_box.h"
#include "foundation/store/settings_file.h"
#include "foundation/sys/debug_log.h"
#include "platform/files/state_folder.h"
#include "platform/net/socket.h"
#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/settings.h"

namespace {

DDialogTemplate MainTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("DravikService");
  t.style = kWsCaption;
  t.client_size = DSize{392, 240};
  auto ctl = [](const char* cls, uint32_t style, int32_t id) {
    return DControlTemplate{cls, DString::Raw(""), kWsVisible | style, DRect{0, 0, 80, 16}, id};
  };
  t.controls = {ctl("Static", 0, kIdcModeLabel),     ctl("ComboBox", kWsTabStop, kIdcRunMode),
                ctl("Button", 0, kIdcRunModeHelp),   ctl("Button", kBsGroupBox, kIdcStatusGroup),
                ctl("Static", 0, kIdcStatus),        ctl("Button", 0, kIdcInstall),
                ctl("Button", 0, kIdcRemove),        ctl("Button", 0, kIdcStart),
                ctl("Button", 0, kIdcStop),          ctl("Button", 0, kIdcLoginSettings),
                ctl("Button", 0, kIdcDbSettings),    ctl("Button", 0, kIdcWebSettings),
                ctl("Button", 0, kIdcViewLog)};
  // Index 2 is kIdcRunModeHelp and has to follow any change in the order above. UpdateTexts does
  // not touch this caption.
  t.controls[2].text = DString::Raw("?");
  return t;
}

}  // namespace

void CDravikServiceDlg::WriteServiceLog(const std::string& line) {
  // Without an open service log the line is dropped.
  if (ServiceLog* log = g_dsCommu.service_log()) log->WriteText(line);
}

CDravikServiceDlg::CDravikServiceDlg(ServiceDlgEnv env, bool auto_start, bool test_listen)
    : DravikDialog(MainTemplate()), env_(std::move(env)), m_bAutoStart(auto_start), m_bTestListen(test_listen) {}

std::string CDravikServiceDlg::StateFolderPath() const {
  return env_.state_folder.empty() ? StateFolder() : env_.state_folder;
}

// The environment's service object replaces the global one when given; reads and writes of the
// mode go through here so they meet the same object.
CNTService& CDravikServiceDlg::App() const {
  return env_.app_service != nullptr ? *env_.app_service : g_AppService;
}

std::unique_ptr<CNTService> CDravikServiceDlg::MakeServiceQuery() const {
  // A new object for each use: the state, m_iRunError and m_iVersion read from it then belong to
  // this query and not to an earlier one. The hooks are App()'s, so settings go to the same place.
  auto service = std::make_unique<CNTService>();
  service->control_options() = env_.control_options;
  service->hooks() = App().hooks();
  if (!env_.install_dir.empty()) service->m_szInstallDir = env_.install_dir;
  return service;
}

// Above 0 is application mode. Both 0 and -1, the value when nothing is selected, are treated as
// service mode.
int32_t CDravikServiceDlg::RunMode() const { return App().m_iRunMode.load(); }

std::string CDravikServiceDlg::StatusText() const { return FindChild(kIdcStatus)->Text(); }

void CDravikServiceDlg::Tell(const DString& text, uint32_t type) {
  DMessageBox(this, text, DString::Tr("温馨提示"), type);
}

void CDravikServiceDlg::OnInitDialog() {
  RegisterConsoleDlg(this);
  SetTimer(kStatusTimer, 1000);
  language_menu_ = BuildLanguageMenu();
  // Comes first because it fills the list that the selection below indexes. The status waits,
  // since it depends on a mode not chosen yet.
  UpdateTexts(false);
  DWindow* list = FindChild(kIdcRunMode);
  int32_t mode = 1;
  if (g_UseSettingsFile.load() != 0) {
    // The settings text file belongs to a server run by hand: application mode only.
    list->Enable(false);
  } else {
    mode = App().hooks().reg_get_int("ServiceRunMode", 0);
  }
  // A stored value other than 0 or 1 selects nothing.
  list->SetSelection(mode == 0 || mode == 1 ? mode : -1);
  // Carries the selection into m_iRunMode and the buttons. It has to run before the automatic
  // start, which picks its way by RunMode.
  OnCbnSelchangeRunMode();
  UpdateStatus();
  if (m_bAutoStart) OnBnClickedStart();
  // Left to a timer so the test runs from the front-end's loop and not inside the initialisation.
  if (m_bTestListen) SetTimer(kTestListenTimer, 100);
}

void CDravikServiceDlg::UpdateTexts(bool also_status) {
  FindChild(kIdcModeLabel)->SetText(DString::Tr("运行模式").Text());
  DWindow* list = FindChild(kIdcRunMode);
  // Saved across the replacement of the entries. The index stays right because the two modes keep
  // their order in each language.
  int32_t selected = list->Selection();
  list->Items() = {DString::Tr("后台服务模式").Text(), DString::Tr("应用程序模式").Text()};
  list->SetSelection(selected);
  const std::pair<int32_t, const char*> buttons[] = {
      {kIdcInstall, "安装服务"},           {kIdcRemove, "删除服务"},
      {kIdcStart, "启动服务"},             {kIdcStop, "停止服务"},
      {kIdcLoginSettings, "设置控制台登录参数"}, {kIdcDbSettings, "设置数据库参数"},
      {kIdcWebSettings, "Web接口设置"},    {kIdcViewLog, "运行日志"}};
  for (const auto& [id, text] : buttons) FindChild(id)->SetText(DString::Tr(text).Text());
  std::string caption = DString::Tr("Dravik地图企业服务器").Text();
  // The version follows a Chinese title directly; after a Latin word, a blank.
  const std::string gap = !caption.empty() && isalnum(static_cast<unsigned char>(caption.back())) != 0 ? " " : "";
  caption += gap + "V4.0.5";
  if (g_UseSettingsFile.load() != 0) caption += gap + "(DB:" + GetSettingString("MysqlDbName", "dvsrv") + ")";
  SetText(caption);
  if (also_status) UpdateStatus();
  // Other texts need other widths. On the call from OnInitDialog there is no layout yet, and the
  // base class fits the window afterwards.
  if (LaidOut()) FitToLayout();
}

void CDravikServiceDlg::UpdateStatus() {
  std::string state;
  if (RunMode() <= 0) {
    // The service manager's word, as the start and stop buttons hear it.
    std::unique_ptr<CNTService> query = MakeServiceQuery();
    // The answers as used here: 1 not installed, 2 running, 3 installed but stopped, 4 unknown, -1
    // the service manager could not be opened.
    int result = query->QueryServiceState();
    switch (result) {
      case 1: state = DString::Tr("服务未安装").Text(); break;
      case 2: state = DString::Tr("服务正在运行").Text(); break;
      case 3:
        state = DString::Tr("服务已安装但未运行").Text();
        // Read after QueryServiceState on the same object; -100 is shown as a port conflict that
        // ended the last run.
        if (query->m_iRunError == -100) state += "(" + DString::Tr("上次运行因服务端口冲突而异常终止").Text() + ")";
        break;
      case -1: state = DString::Tr("打开服务管理器失败").Text(); break;
      case 4: state = DString::Tr("服务状态未知，您可能需要重新启动系统").Text(); break;
      default: state = DString::Tr("未知错误").Text(); break;
    }
    // Only these states imply an installed service whose version can be compared; the warning goes
    // on a second line.
    if ((result == 2 || result == 3 || result == 4) && query->m_iVersion < kServiceVersion) {
      state += "\r\n" + DString::Tr("当前已安装的服务版本较低，请重新安装服务。").Text();
    }
  } else if (App().m_iRunning.load() > 0) {
    state = DString::Tr("应用模式服务已启动").Text();
  } else if (StateFolderLockHolder(StateFolderPath()) > 0) {
    // Another instance serves the state folder, where this console's start
    // would be refused.
    state = DString::Tr("服务正在运行").Text();
  } else {
    state = DString::Tr("应用模式服务没有启动").Text();
  }
  std::string text = DString::Tr("当前状态:").Text() + state;
  // Rewritten only when it changed, so it does not flicker.
  DWindow* label = FindChild(kIdcStatus);
  if (label->Text() != text) {
    label->SetText(text);
    label->Invalidate();
  }
}

void CDravikServiceDlg::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto mode_row = std::make_shared<DHBoxLayout>(this);
  mode_row->SetSpacing(10);
  mode_row->SetMargin(20);
  mode_row->AddBatchItem(DLayoutBatchItem::Control(kIdcModeLabel));
  mode_row->SetAutoSizeById(kIdcModeLabel);
  mode_row->AddWindow(FindChild(kIdcRunMode), 1);
  mode_row->AddBatchItem(DLayoutBatchItem::Control(kIdcRunModeHelp));
  mode_row->SetAutoSizeById(kIdcRunModeHelp);
  root->AddItem(mode_row);
  auto inner = std::make_unique<DVBoxLayout>(this);
  inner->SetMargin(0);
  inner->AddBatchItem(DLayoutBatchItem::Control(kIdcStatus));
  inner->SetAutoSizeById(kIdcStatus);
  auto grid = std::make_shared<DGridLayout>(this);
  grid->SetSpacing(10);
  // This table, and not the order in MainTemplate, decides where the buttons stand, two to a row.
  const int32_t rows[4][2] = {{kIdcInstall, kIdcRemove}, {kIdcStart, kIdcStop},
                              {kIdcLoginSettings, kIdcDbSettings}, {kIdcWebSettings, kIdcViewLog}};
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 2; ++c) {
      grid->AddWindowAt(FindChild(rows[r][c]), r, c, 1, 0);
      grid->SetAutoSizeById(rows[r][c]);
    }
  }
  inner->AddItem(grid);
  // inner is moved away here, so everything inside the frame has to be added before this line.
  auto group = std::make_shared<DGroupLayout>(this, FindChild(kIdcStatusGroup), std::move(inner));
  group->SetMargin(5);
  root->AddItem(group, 1);
  SetRootLayout(std::move(root));
}

void CDravikServiceDlg::OnCommand(int32_t id, int32_t code) {
  switch (id) {
    case kIdcRunMode:
      // The list's other notifications, such as a double click, do not change the mode.
      if (code == kLbnSelChange) OnCbnSelchangeRunMode();
      break;
    case kIdcRunModeHelp:
      Tell(DString::Tr("后台服务模式：在该模式下您可以将服务安装到Windows系统中，机器启动时服务将在后台自动运行，退出当前程序也不影响服务的运行。\n\n应用程式模式：在该模式下退出程序服务就立刻终止。\n\n在启用服务后，您还需要运行Dravik地图管理控制台对服务进行配置。"),
           kMbOk | kMbIconInfo);
      break;
    case kIdcStart: OnBnClickedStart(); break;
    case kIdcStop: OnBnClickedStop(); break;
    case kIdcInstall: OnBnClickedInstall(); break;
    case kIdcRemove: OnBnClickedRemove(); break;
    case kIdcLoginSettings: OnBnClickedLoginSettings(); break;
    case kIdcDbSettings:
      // The settings and log dialogs are optional callbacks; without one the button does nothing.
      if (env_.db_settings) env_.db_settings(this);
      break;
    case kIdcWebSettings:
      if (env_.web_settings) env_.web_settings(this);
      break;
    case kIdcViewLog:
      if (env_.view_log) env_.view_log(this);
      break;
    default:
      break;
  }
}

void CDravikServiceDlg::OnSysCommand(uint32_t id) {
  switch (OnLanguageCommand(id)) {
    case LanguageCommandResult::kNotLanguage:
    case LanguageCommandResult::kUnchanged:
      // Nothing changed, so the menu keeps its marks. Past the switch, both remaining results
      // refresh the menu, but only a real switch translates the window again.
      return;
    case LanguageCommandResult::kSwitched:
      UpdateTexts(true);
      break;
    case LanguageCommandResult::kChoiceMoved:
      break;
  }
  UpdateLanguageMenu(&language_menu_);
}

void CDravikServiceDlg::OnCbnSelchangeRunMode() {
  int32_t mode = FindChild(kIdcRunMode)->Selection();
  const bool running = App().m_iRunning.load() > 0;
  FindChild(kIdcInstall)->Enable(mode <= 0);
  FindChild(kIdcRemove)->Enable(mode <= 0);
  // In application mode exactly one of start and stop is enabled. In service mode both stay
  // enabled, because their handlers query the service and explain why nothing can be done.
  FindChild(kIdcStart)->Enable(mode <= 0 || !running);
  FindChild(kIdcStop)->Enable(mode <= 0 || running);
  // Stored before UpdateStatus, which reads the mode back through RunMode.
  App().m_iRunMode = mode;
  UpdateStatus();
}

void CDravikServiceDlg::OnBnClickedStart() {
  PrintLog(0x20, "Start Service from application");
  WriteServiceLog("Start Service from application");
  if (RunMode() > 0) {
    StartApplicationMode();
  } else {
    StartServiceMode();
  }
}

void CDravikServiceDlg::OnBnClickedStop() {
  WriteServiceLog("Stop Service from application");
  if (RunMode() > 0) {
    StopApplicationMode();
  } else {
    StopServiceMode();
  }
}

void CDravikServiceDlg::StartServiceMode() {
  // A server still running in this process is stopped before the service is touched.
  StopApplicationServer();
  std::unique_ptr<CNTService> query = MakeServiceQuery();
  int state = query->QueryServiceState();
  // 1 is tested first as the ordinary "not installed"; anything below 1 is a failed query. States
  // 3 and 4 go straight to the start.
  if (state == 1) {
    Tell(DString::Tr("服务未安装"), kMbOk | kMbIconInfo);
    return;
  }
  if (state < 1) {
    Tell(DString::Tr("启动失败，服务查询异常"), kMbOk | kMbIconError);
    return;
  }
  if (state == 2) {
    // A running service is restarted only after a yes; any other answer leaves it running.
    if (DMessageBox(this, DString::Tr("服务正在运行，您确定要重新启动服务吗？"), DString::Tr("温馨提示"),
                    kMbYesNo | kMbIconQuestion) != kIdYes) {
      return;
    }
    query->StartStopService(true);
  }
  // The argument is true to stop and false to start, and 1 means success.
  bool started = query->StartStopService(false) == 1;
  Tell(DString::Tr(started ? "启动成功" : "启动失败"), kMbOk | (started ? kMbIconInfo : kMbIconError));
  UpdateStatus();
}

void CDravikServiceDlg::StopServiceMode() {
  StopApplicationServer();
  std::unique_ptr<CNTService> query = MakeServiceQuery();
  int state = query->QueryServiceState();
  // Only 2 and 4 get past this. A running service is stopped after a yes, one in an unknown state
  // without a question.
  if (state == 1 || state == 3 || state < 1) {
    const char* text = state == 1 ? "服务未安装" : state == 3 ? "服务未启动" : "停止服务失败，服务查询异常";
    Tell(DString::Tr(text), kMbOk | kMbIconInfo);
    return;
  }
  if (state == 2 && DMessageBox(this, DString::Tr("服务正在运行，您确定要停止服务吗？"), DString::Tr("温馨提示"),
                                kMbYesNo | kMbIconQuestion) != kIdYes) {
    return;
  }
  bool stopped = query->StartStopService(true) == 1;
  Tell(DString::Tr(stopped ? "停止服务成功" : "停止服务失败"), kMbOk | (stopped ? kMbIconInfo : kMbIconError));
  UpdateStatus();
}

void CDravikServiceDlg::OnBnClickedInstall() {
  WriteServiceLog("Install Service");
  std::unique_ptr<CNTService> service = MakeServiceQuery();
  // Below 0 is a failure and 1 leads to the relaunch; any other result only refreshes the status.
  const int installed = InstallOrUpgradeService(*service, this, false);
  if (installed < 0) Tell(DString::Tr("安装失败"), kMbOk | kMbIconError);
  UpdateStatus();
  if (installed == 1) {
    // The installed copy takes over: it opens the console again and tests
    // its listening port; this console closes (main starts it).
    App().hooks().reg_set_int("ServiceRunMode", RunMode() > 0 ? 1 : 0);
    RequestConsoleRelaunch({service->ExecutablePath(), {"-t"}});
    // The window is destroyed after the modal run, and OnDestroy then stops a server still running
    // in this process.
    EndDialog(kIdOk);
  }
}

void CDravikServiceDlg::OnBnClickedRemove() {
  WriteServiceLog("Uninstall Service");
  std::unique_ptr<CNTService> service = MakeServiceQuery();
  int state = service->QueryServiceState();
  if (state == 1) {
    Tell(DString::Tr("服务未安装，无需删除！"), kMbOk | kMbIconInfo);
    return;
  }
  if (state < 1) {
    Tell(DString::Tr("删除失败，服务查询异常"), kMbOk | kMbIconError);
    return;
  }
  // The question names the stop as well when the service is running.
  const char* question = state == 2 ? "您确定要停止并删除服务吗？" : "您确定要删除服务吗？";
  auto alert = std::make_shared<DlgDelAlert>(DString::Tr(question).Text());
  // DoModal has destroyed the alert's window by the time it returns, but alert still owns the
  // object, so the tick box can be read below.
  if (alert->DoModal() != kIdOk) return;
  bool removed = service->RemoveService() != 0;
  // Settings and program file go only after the service itself is removed, so a failed removal
  // leaves both in place.
  if (removed) {
    // The settings key goes with "Version", "RunError" and "ServiceRunMode";
    // a settings text file is left alone.
    if (alert->DelConfig()) App().hooks().reg_delete_settings();
    RemoveInstalledExecutable(*service);
  }
  Tell(DString::Tr(removed ? "删除成功" : "删除失败"), kMbOk | (removed ? kMbIconInfo : kMbIconError));
  UpdateStatus();
}

void CDravikServiceDlg::OnBnClickedLoginSettings() {
  // A false answer ends here, without a log line or a restart notice.
  if (!env_.login_settings || !env_.login_settings(this)) return;
  WriteServiceLog("Change service settings");
  // In application mode this process's own flag decides; in service mode the service is queried,
  // and only state 2 counts as running.
  bool running = RunMode() > 0 ? App().m_iRunning.load() > 0 : MakeServiceQuery()->QueryServiceState() == 2;
  if (running) Tell(DString::Tr("您所修改的配置项需要重新启动服务才能生效"), kMbOk | kMbIconInfo);
}

void CDravikServiceDlg::OnTimer(int32_t id) {
  if (id == kStatusTimer) {
    // An upgrade of the server this console runs: the console closes and
    // the new program opens it again.
    if (!PendingConsoleRelaunch().program.empty()) {
      EndDialog(kIdOk);
      return;
    }
    UpdateStatus();
  } else if (id == kTestListenTimer && m_bTestListen) {
    // FireDueTimers has already set the timer for another 100 ms, so it is killed to make this a
    // single test.
    KillTimer(kTestListenTimer);
    TestListen();
    m_bTestListen = false;
  }
}

// The start-up's listening test: the configured port can be bound and listened on.
void CDravikServiceDlg::TestListen() {
  int32_t port = GetSettingInt("ListenPort", 1616);
  // Checked before the cast to 16 bits, which would turn 65537 into port 1.
  if (port < 1 || port > 65535) return;
  int32_t fd = DsCommuBind(1, static_cast<uint16_t>(port));
  if (fd < 0) return;
  listen(fd, 1024);
  // The socket serves only the test; closing it gives the port back to the server.
  SocketClose(fd);
}

void CDravikServiceDlg::OnDestroy() {
  // Closing the console ends the server it runs.
  StopApplicationServer();
  // Clears the pointer registered in OnInitDialog, so it does not outlast the window. The server
  // is stopped first, while the console is still registered.
  RegisterConsoleDlg(nullptr);
  KillTimer(kStatusTimer);
  // Stored as 0 or 1, the two values OnInitDialog can select; a mode of -1 becomes 0.
  App().hooks().reg_set_int("ServiceRunMode", RunMode() > 0 ? 1 : 0);
  DravikDialog::OnDestroy();
}
