// The console's main dialog, headless with scripted message boxes: the
// status, the run modes, the application-mode server (a packet client logs
// in to its greeting), the refused stop, the service installed and removed
// through the pid-file back-end, and the run mode kept at close (also when
// the modal run ends).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/dialogs/del_alert_dlg.h"
#include "console/dialogs/service_dlg.h"
#include "console/service/upgrade_start.h"
#include "console/service/nt_service.h"
#include "console/service/start_checks.h"
#include "console/widgets/message_box.h"
#include "platform/net/socket.h"
#include "platform/threads/clock.h"
#include "server/engine/ds_commu.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/scripted_dialogs.h"
#include "tests/support/processes/temp_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ServiceDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DsEngineConfig config;
    config.listen_port = 0;  // the system's choice: no other test can have it
    config.bind_tries = 1;
    engine_.Configure(config);
    app_ = std::make_unique<CNTService>();
    app_->SetEngine(&engine_);
    ServiceHooks& hooks = app_->hooks();
    hooks.load_mysql_api = [] { return true; };
    hooks.load_all_settings = [](DsCommu&) {};
    hooks.get_setting_int = [this](const char* n, int32_t d) { return Get(settings_, n, d); };
    hooks.set_setting_int = [this](const char* n, int32_t v) { Set(settings_, n, v); };
    hooks.reg_get_int = [this](const char* n, int32_t d) { return Get(registry_, n, d); };
    hooks.reg_set_int = [this](const char* n, int32_t v) { Set(registry_, n, v); };
    hooks.reg_delete_settings = [this] {
      std::lock_guard<std::mutex> guard(mutex_);
      registry_.clear();
    };
    hooks.parse_remote_allow_list = [](DsCommu&) {};
    env_.app_service = app_.get();
    env_.control_options.backend = ServiceControlOptions::Backend::kPidFile;
    env_.control_options.pid_folder = temp_.File("scm");
    env_.install_dir = temp_.File("install");
    env_.state_folder = temp_.File("state");
    mkdir(env_.state_folder.c_str(), 0700);
  }
  void TearDown() override {
    dialog_.reset();
    app_->m_iStopFlag = 1;
    app_->JoinWorker();
    engine_.StopService(1000);
  }
  int32_t Get(std::map<std::string, int32_t>& store, const char* name, int32_t def) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = store.find(name);
    return it == store.end() ? def : it->second;
  }
  void Set(std::map<std::string, int32_t>& store, const char* name, int32_t value) {
    std::lock_guard<std::mutex> guard(mutex_);
    store[name] = value;
  }
  CDravikServiceDlg& Open() {
    dialog_ = std::make_shared<CDravikServiceDlg>(env_, false, false);
    dialog_->Create();
    return *dialog_;
  }
  void ChooseMode(int32_t mode) {
    dialog_->FindChild(kIdcRunMode)->SetSelection(mode);
    dialog_->SendCommand(kIdcRunMode, kLbnSelChange);
  }
  bool Enabled(int32_t id) { return dialog_->FindChild(id)->IsEnabled(); }

  TempDir temp_;
  DsCommu engine_;
  std::mutex mutex_;  // guards settings_ and registry_ (the worker thread writes "RunError")
  std::map<std::string, int32_t> settings_;
  std::map<std::string, int32_t> registry_;
  std::unique_ptr<CNTService> app_;
  ServiceDlgEnv env_;
  std::shared_ptr<CDravikServiceDlg> dialog_;
  ScriptedMessageBoxes boxes_;
};

TEST_F(ServiceDlgTest, ApplicationModeStartServeStop) {
  CDravikServiceDlg& dlg = Open();
  EXPECT_EQ(dlg.RunMode(), 0);
  EXPECT_TRUE(Contains(dlg.StatusText(), "服务未安装")) << dlg.StatusText();
  EXPECT_TRUE(dlg.HasTimer(kStatusTimer));

  ChooseMode(1);
  EXPECT_EQ(app_->m_iRunMode, 1);
  EXPECT_FALSE(Enabled(kIdcInstall));
  EXPECT_FALSE(Enabled(kIdcRemove));
  EXPECT_TRUE(Enabled(kIdcStart));
  EXPECT_FALSE(Enabled(kIdcStop));
  EXPECT_TRUE(Contains(dlg.StatusText(), "应用模式服务没有启动")) << dlg.StatusText();

  dlg.SendCommand(kIdcStart);
  ASSERT_EQ(app_->m_iRunning, 1);
  EXPECT_TRUE(Contains(dlg.StatusText(), "应用模式服务已启动")) << dlg.StatusText();
  EXPECT_FALSE(Enabled(kIdcStart));
  EXPECT_TRUE(Enabled(kIdcStop));
  EXPECT_EQ(Get(registry_, "RunError", 7), 0);
  PacketClient client;
  ASSERT_TRUE(client.Connect(engine_.ListenPort()));
  ASSERT_TRUE(client.ReadGreeting());

  // Saying no keeps the server running.
  boxes_.Answer(kIdNo);
  dlg.SendCommand(kIdcStop);
  EXPECT_EQ(app_->m_iRunning, 1);
  EXPECT_TRUE(engine_.IsRunning());

  boxes_.Answer(kIdYes);
  dlg.SendCommand(kIdcStop);
  EXPECT_EQ(app_->m_iRunning, 0);
  EXPECT_FALSE(engine_.IsRunning());
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(Enabled(kIdcStart));
  EXPECT_FALSE(Enabled(kIdcStop));
  EXPECT_TRUE(Contains(dlg.StatusText(), "应用模式服务没有启动"));
  EXPECT_EQ(boxes_.unexpected(), 0);

  // Closing keeps the run mode for the next console.
  dlg.DestroyWindow();
  EXPECT_EQ(Get(registry_, "ServiceRunMode", -1), 1);
}

TEST_F(ServiceDlgTest, FailedApplicationStartIsReported) {
  // Something else holds the port (one of the system's choice) the server is told.
  int32_t holder = DsCommuBind(1, 0);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(listen(holder, 1), 0);
  DsEngineConfig config = engine_.config();
  config.listen_port = SocketLocalPort(holder);
  engine_.Configure(config);
  Open();
  ChooseMode(1);
  boxes_.Answer(kIdOk);
  dialog_->SendCommand(kIdcStart);
  EXPECT_EQ(app_->m_iRunning, 0);
  EXPECT_EQ(Get(registry_, "RunError", 0), -100);
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].text, "启动失败");
  EXPECT_TRUE(Enabled(kIdcStart));
  SocketClose(holder);
}

TEST_F(ServiceDlgTest, InstallAndRemoveThroughThePidFileBackend) {
  registry_["ServiceRunMode"] = 0;
  CDravikServiceDlg& dlg = Open();
  // Removing what is not there says so and changes nothing.
  boxes_.Answer(kIdOk);
  dlg.SendCommand(kIdcRemove);
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].text, "服务未安装，无需删除！");

  // Saying no to the install question installs nothing.
  boxes_.Answer(kIdNo);
  dlg.SendCommand(kIdcInstall);
  EXPECT_EQ(boxes_.shown().back().text, "您确定要安装服务吗？");
  EXPECT_TRUE(Contains(dlg.StatusText(), "服务未安装"));

  registry_.erase("ServiceRunMode");
  boxes_.Answer(kIdYes);
  dlg.SendCommand(kIdcInstall);
  EXPECT_TRUE(Contains(dlg.StatusText(), "服务已安装但未运行")) << dlg.StatusText();
  EXPECT_EQ(Get(registry_, "Version", 0), kServiceVersion);
  struct stat st {};
  const std::string exe = env_.install_dir + "/DravikService";
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The installed copy takes over with its listening test; this console
  // closes, keeping its run mode.
  EXPECT_TRUE(dlg.Ended());
  EXPECT_EQ(PendingConsoleRelaunch().program, exe);
  EXPECT_EQ(PendingConsoleRelaunch().arguments, std::vector<std::string>{"-t"});
  EXPECT_EQ(Get(registry_, "ServiceRunMode", -1), 0);
  ClearConsoleRelaunch();

  // Installed again: the reinstall question of a current version.
  boxes_.Answer(kIdYes);
  dlg.SendCommand(kIdcInstall);
  EXPECT_EQ(boxes_.shown().back().text, "您确定要重新安装服务吗？");
  ClearConsoleRelaunch();

  // A stop of a stopped service says so.
  boxes_.Answer(kIdOk);
  dlg.SendCommand(kIdcStop);
  EXPECT_EQ(boxes_.shown().back().text, "服务未启动");

  // The removal question, cancelled: nothing is removed.
  ScriptedDialogs alerts;
  alerts.Then([](DDialog& alert) {
    EXPECT_EQ(alert.FindChild(kIdcDelAlertText)->Text(), "您确定要删除服务吗？");
    EXPECT_FALSE(alert.FindChild(kIdcDelConfig)->Checked());
    alert.SendCommand(kIdCancel);
  });
  dlg.SendCommand(kIdcRemove);
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // Without the tick box the settings stay.
  registry_["Kept"] = 1;
  alerts.Then([](DDialog& alert) { alert.SendCommand(kIdOk); });
  boxes_.Answer(kIdOk);
  dlg.SendCommand(kIdcRemove);
  EXPECT_EQ(boxes_.shown().back().text, "删除成功");
  EXPECT_NE(stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(Contains(dlg.StatusText(), "服务未安装"));
  EXPECT_EQ(Get(registry_, "Kept", 0), 1);
  // With it, the settings key goes too.
  boxes_.Answer(kIdYes);
  dlg.SendCommand(kIdcInstall);
  ClearConsoleRelaunch();
  alerts.Then([](DDialog& alert) {
    alert.FindChild(kIdcDelConfig)->SetChecked(true);
    alert.SendCommand(kIdOk);
  });
  boxes_.Answer(kIdOk);
  dlg.SendCommand(kIdcRemove);
  EXPECT_EQ(boxes_.shown().back().text, "删除成功");
  EXPECT_EQ(Get(registry_, "Kept", 0), 0);
  EXPECT_EQ(Get(registry_, "Version", 0), 0);
  EXPECT_EQ(boxes_.unexpected(), 0);
  EXPECT_EQ(alerts.unexpected(), 0);
}

// An upgrade of the server this console runs: the console closes within its
// status second, and main reopens it as the new program with "-i 0".
TEST_F(ServiceDlgTest, AnUpgradeOfTheConsolesServerClosesTheConsole) {
  CDravikServiceDlg& dlg = Open();
  ProcessUpgradeHandOff handoff(false, env_.control_options);
  EXPECT_FALSE(handoff.ExecutablePath().empty());
  dlg.FireDueTimers(MonotonicMs() + 1500);
  EXPECT_FALSE(dlg.Ended());
  handoff.Start(env_.install_dir + "/DravikService");
  dlg.FireDueTimers(MonotonicMs() + 3000);
  EXPECT_TRUE(dlg.Ended());
  const ConsoleRelaunch relaunch = PendingConsoleRelaunch();
  EXPECT_EQ(relaunch.program, env_.install_dir + "/DravikService");
  EXPECT_EQ(relaunch.arguments, (std::vector<std::string>{"-i", "0"}));
  ClearConsoleRelaunch();
}

// A front-end that chooses application mode and closes the dialog with
// Escape, as a person at the terminal would.
class ChooseModeAndClose : public DialogHost {
 public:
  void RunModal(DDialog* dialog) override {
    dialog->FindChild(kIdcRunMode)->SetSelection(1);
    dialog->SendCommand(kIdcRunMode, kLbnSelChange);
    dialog->PostKey(kVkEscape);
  }
};

TEST_F(ServiceDlgTest, ClosingTheModalConsoleKeepsTheRunMode) {
  registry_["ServiceRunMode"] = 0;
  ChooseModeAndClose host;
  SetDialogHost(&host);
  dialog_ = std::make_shared<CDravikServiceDlg>(env_, false, false);
  const int32_t result = dialog_->DoModal();
  SetDialogHost(nullptr);
  EXPECT_EQ(result, kIdCancel);
  // The modal run destroys the window, so the run mode chosen is kept for
  // the next console and the status timer stops.
  EXPECT_FALSE(dialog_->IsWindow());
  EXPECT_FALSE(dialog_->HasTimer(kStatusTimer));
  EXPECT_EQ(Get(registry_, "ServiceRunMode", -1), 1);
}

TEST_F(ServiceDlgTest, UnknownRunModeActsAsServiceMode) {
  registry_["ServiceRunMode"] = 7;
  Open();
  EXPECT_LE(dialog_->RunMode(), 0);
  for (int32_t id : {kIdcInstall, kIdcRemove, kIdcStart, kIdcStop}) EXPECT_TRUE(Enabled(id)) << id;
}

// Another instance holds the state folder: the status says that the service
// runs, and a start in application mode is refused before it touches
// anything (no server, no "RunError").
TEST_F(ServiceDlgTest, ApplicationStartRefusedWhileAnotherInstanceHoldsTheFolder) {
  CDravikServiceDlg& dlg = Open();
  ChooseMode(1);
  EXPECT_TRUE(Contains(dlg.StatusText(), "应用模式服务没有启动")) << dlg.StatusText();
  {
    StateFolderLock other(env_.state_folder);
    ASSERT_TRUE(other.locked()) << other.error();
    dlg.UpdateStatus();
    EXPECT_TRUE(Contains(dlg.StatusText(), "服务正在运行")) << dlg.StatusText();
    boxes_.Answer(kIdOk);
    dlg.SendCommand(kIdcStart);
    EXPECT_EQ(app_->m_iRunning, 0);
    EXPECT_FALSE(engine_.IsRunning());
    EXPECT_EQ(Get(registry_, "RunError", 7), 7);
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_TRUE(Contains(boxes_.shown()[0].text, "该状态目录上已有服务在运行")) << boxes_.shown()[0].text;
  }
  // Once it has gone, the console's own server holds the folder while it runs.
  dlg.SendCommand(kIdcStart);
  ASSERT_EQ(app_->m_iRunning, 1);
  EXPECT_FALSE(StateFolderLock(env_.state_folder).locked());
  boxes_.Answer(kIdYes);
  dlg.SendCommand(kIdcStop);
  EXPECT_EQ(app_->m_iRunning, 0);
  EXPECT_TRUE(StateFolderLock(env_.state_folder).locked());
  EXPECT_EQ(boxes_.unexpected(), 0);
}

// In Background Service Mode the status is the service manager's, as the
// start button hears it: a server started by hand on the state folder is no
// installed service, and both say "not installed".
TEST_F(ServiceDlgTest, ServiceModeStatusAndStartAgreeBesideAServerStartedByHand) {
  CDravikServiceDlg& dlg = Open();
  ChooseMode(0);
  StateFolderLock other(env_.state_folder);
  ASSERT_TRUE(other.locked()) << other.error();
  dlg.UpdateStatus();
  EXPECT_EQ(dlg.StatusText(), "当前状态:服务未安装");
  boxes_.Answer(kIdOk);
  dlg.SendCommand(kIdcStart);
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].text, "服务未安装");
  EXPECT_EQ(dlg.StatusText(), "当前状态:服务未安装");
  EXPECT_EQ(boxes_.unexpected(), 0);
}

// The database workers' hook runs on their thread: the text reaches the
// open main dialog as a posted message and is shown on its own thread.
TEST_F(ServiceDlgTest, DatabaseErrorIsPostedToTheMainDialog) {
  CDravikServiceDlg& dlg = Open();
  std::thread worker([] { OnAppServerMysqlError("Can't connect to server on '127.0.0.1' (111)"); });
  worker.join();
  EXPECT_TRUE(boxes_.shown().empty());
  boxes_.Answer(kIdOk);
  dlg.DispatchPosted();
  ASSERT_EQ(boxes_.shown().size(), 1u);
  EXPECT_EQ(boxes_.shown()[0].text, "连接MYSQL数据库出错，原因：Can't connect to server on '127.0.0.1' (111)");
  // Delivered once.
  dlg.DispatchPosted();
  EXPECT_EQ(boxes_.shown().size(), 1u);
  // A closed console is told nothing.
  dlg.DestroyWindow();
  OnAppServerMysqlError(std::string(5000, 'x').c_str());
  dlg.DispatchPosted();
  EXPECT_EQ(boxes_.shown().size(), 1u);
}

}  // namespace
