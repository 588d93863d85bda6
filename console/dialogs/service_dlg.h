// CDravikServiceDlg: the console's main window. It shows the server's state
// once a second, switches between the two run modes (the installed service,
// or the server inside this process: application mode), starts and stops
// the server, installs and removes the service, and opens the other dialogs.
// It never talks to a running server over the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "console/dialogs/dravik_dialog.h"
#include "console/lang/console_language.h"
#include "platform/service/service_control.h"

class CNTService;
class StateFolderLock;

// Control ids of the main dialog.
enum ServiceDlgId : int32_t {
  kIdcInstall = 3,
  kIdcRemove = 4,
  kIdcStart = 5,
  kIdcStop = 6,
  kIdcLoginSettings = 7,
  kIdcDbSettings = 8,
  kIdcStatus = 1000,
  kIdcRunMode = 1021,
  kIdcRunModeHelp = 1022,
  kIdcWebSettings = 1024,
  kIdcViewLog = 1023,
  kIdcModeLabel = 1036,
  kIdcStatusGroup = 1058,
};

inline constexpr int32_t kStatusTimer = 111;
inline constexpr int32_t kTestListenTimer = 112;
// Posted to the main dialog when the server this console runs cannot reach
// its database; the dialog shows the error.
inline constexpr uint32_t kWmMysqlError = 2135;

// The database workers' hook while this console runs the server: keeps the
// error text and posts kWmMysqlError to the open main dialog. Any thread.
void OnAppServerMysqlError(const char* error_text);

// What the dialog works on; tests point it at their own service instance,
// pid-file folder and installation folder.
struct ServiceDlgEnv {
  CNTService* app_service = nullptr;  // application mode; null: g_AppService
  ServiceControlOptions control_options;
  std::string install_dir;  // empty: the service's default
  std::string state_folder;  // empty: the process's state folder
  // The other dialogs, opened modally; each returns true when it saved a
  // change. Unset: the button does nothing.
  std::function<bool(DWindow* owner)> login_settings;
  std::function<void(DWindow* owner)> db_settings;
  std::function<void(DWindow* owner)> web_settings;
  std::function<void(DWindow* owner)> view_log;
};

class CDravikServiceDlg : public DravikDialog {
 public:
  CDravikServiceDlg(ServiceDlgEnv env, bool auto_start, bool test_listen);
  ~CDravikServiceDlg() override;

  int32_t RunMode() const;
  // The text of the status label.
  std::string StatusText() const;
  bool TestListenPending() const { return m_bTestListen; }

  void UpdateStatus();
  void UpdateTexts(bool also_status);

  int64_t WindowProc(DMsg& msg) override;
  const DMenu* SystemMenuPopup() const override { return &language_menu_; }

 protected:
  void OnInitDialog() override;
  void OnSysCommand(uint32_t id) override;
  void CreateLayout() override;
  void OnCommand(int32_t id, int32_t code) override;
  void OnTimer(int32_t id) override;
  void OnDestroy() override;

 private:
  CNTService& App() const;
  std::unique_ptr<CNTService> MakeServiceQuery() const;
  void OnCbnSelchangeRunMode();
  void OnBnClickedStart();
  void OnBnClickedStop();
  void OnBnClickedInstall();
  void OnBnClickedRemove();
  void OnBnClickedLoginSettings();
  void StartApplicationMode();
  void StopApplicationMode();
  void StopApplicationServer();
  void StartServiceMode();
  void StopServiceMode();
  void TestListen();
  // A line of the service log about what the console was asked to do.
  static void WriteServiceLog(const std::string& line);
  void Tell(const DString& text, uint32_t type);

  std::string StateFolderPath() const;
  void ReleaseStateFolder();
  // The dialog the database errors are posted to (null: none).
  static void RegisterConsoleDlg(CDravikServiceDlg* dialog);

  ServiceDlgEnv env_;
  bool m_bAutoStart;
  bool m_bTestListen;
  LanguageMenu language_menu_;
  // Held while this console runs the server: one instance per state folder,
  // as for the service.
  std::unique_ptr<StateFolderLock> folder_lock_;
};
