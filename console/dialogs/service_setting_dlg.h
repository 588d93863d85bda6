// DlgServiceSetting: how administrators reach the server. The administrator
// password, the service port, remote administration and the list of allowed
// machines (at most 32), and the switches that withhold administrator
// functions from remote consoles. Ctrl+D toggles the debug log at once.
// Nothing else reaches the settings store before OK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/dialogs/dravik_dialog.h"
#include "server/settings/settings_lists.h"

enum ServiceSettingId : int32_t {
  kIdcLoginPwd = 1004,
  kIdcRemoteAllow = 1006,
  kIdcAllowListOnly = 1007,
  kIdcDenySetMysql = 1008,
  kIdcDenySetMap = 1009,
  kIdcDenyUpgrade = 1010,
  kIdcDenySetLogin = 1011,
  kIdcDenyDelFavoHistory = 1012,
  kIdcDenySetModel = 1013,
  kIdcAllowAdd = 1015,
  kIdcAllowDelete = 1016,
  kIdcAllowModify = 1017,
  kIdcBakAdmin = 1018,
  kIdcAllowList = 1019,
  kIdcListenPort = 1020,
  kIdcLoginPwdLabel = 1042,
  kIdcListenPortLabel = 1043,
  kIdcAllowListLabel = 1048,
};

class DlgServiceSetting : public DravikDialog {
 public:
  DlgServiceSetting();

  // After OK: a change that takes effect at the server's next start.
  bool Changed() const { return m_bChanged; }
  const std::vector<RemoteAllowItem>& AllowItems() const { return items_; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnCommand(int32_t id, int32_t code) override;
  bool PreTranslateMessage(const DMsg& msg) override;
  void OnOK() override;

 private:
  void UpdateTitle();
  void FillAllowList();
  // The selected row when exactly one is; -2 when none.
  int32_t GetSingleSelection() const;
  void ApplyRemoteAllowRule();
  void OnAdd();
  void OnModify();
  void OnDelete();
  void ToggleDebugMode();
  void Tell(const DString& text);

  std::vector<RemoteAllowItem> items_;
  bool m_bListChanged = false;
  bool m_bChanged = false;
  // The values at construction, for the change test.
  struct Values {
    int32_t port = 0;
    std::string password;
    int32_t remote_allow = 0;
    int32_t allow_list_only = 0;
    int32_t deny[6] = {};  // in the order of kDenySwitches
  };
  Values start_;
  // The read-only administrator: kept for this dialog only.
  std::string bak_admin_pwd_;
  int32_t bak_admin_realtime_ = 0;
};
