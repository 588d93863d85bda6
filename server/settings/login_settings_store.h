// What a login reads besides the service configuration record: the
// console-access settings, the table of machines allowed to log in
// anonymously, the digest of the anonymous password, the enterprise map
// configuration and the database-upgrade value. The settings loader and the
// administrator commands write it; every login reads a snapshot. One per
// engine.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/session/login_policy.h"
#include "server/settings/settings_lists.h"

inline constexpr size_t kEnterpriseCfgSize = 524;
using EnterpriseCfg = std::array<uint8_t, kEnterpriseCfgSize>;

class LoginSettingsStore {
 public:
  LoginSettingsStore();

  // "LoginPwd" digest, "RemoteAllow", "AllowListOnly" and "RemoteAllowList".
  void SetRemoteAccess(const std::string& login_pwd_digest, bool remote_allow,
                       bool allow_list_only, std::vector<AdminAllowEntry> allow_list);
  // The same from the engine's console-access record.
  void SetRemoteAccess(const RemoteAccessSetting& setting);
  // The digest of "MapServiceAnonymousPwd"; empty when no password is set.
  void SetAnonymousPwdDigest(const std::string& digest);
  // Replaces the allowed-machine table ("MapServiceAllowMacList").
  void SetMacAllowTable(const std::vector<int64_t>& machine_codes);
  void SetMacAllowTable(const std::vector<MacAllowItem>& items);
  bool IsMacAllowed(int64_t machine_code) const;
  void SetEnterpriseCfg(const EnterpriseCfg& cfg);
  EnterpriseCfg GetEnterpriseCfg() const;
  // The value sent as command 204 after an administrator's login; 0 sends nothing.
  void SetDbUpgradeValue(int32_t value);
  int32_t GetDbUpgradeValue() const;

  // The console-access part of LoginSettings; the caller adds the fields of
  // the service configuration record.
  void FillRemoteAccess(LoginSettings* out) const;

 private:
  mutable std::mutex mutex_;  // guards every member below
  std::string login_pwd_digest_;
  bool remote_allow_ = false;
  bool allow_list_only_ = false;
  std::vector<AdminAllowEntry> allow_list_;
  std::string anonymous_pwd_digest_;
  std::set<int64_t> mac_allow_;
  EnterpriseCfg enterprise_cfg_{};
  int32_t db_upgrade_value_ = 0;
};
