/*
 * Keeps the login settings that several threads may read and replace, all under one mutex. Setters
 * replace whole values and getters hand out copies, so no caller holds a reference into the store
 * or keeps the lock after a call.
 */
#include "server/login_settings_store.h"

#include "foundation/bytes.h"

LoginSettingsStore::LoginSettingsStore() {
  // A fresh engine's enterprise map configuration: cleared, int32 at 4 = 2.
  StoreI32(enterprise_cfg_.data() + 4, 2);
}

// All four values change under one hold of the lock, so FillRemoteAccess cannot pair a new digest
// with an old allow list.
void LoginSettingsStore::SetRemoteAccess(const std::string& login_pwd_digest, bool remote_allow,
                                         bool allow_list_only,
                                         std::vector<AdminAllowEntry> allow_list) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_pwd_digest_ = login_pwd_digest;
  remote_allow_ = remote_allow;
  allow_list_only_ = allow_list_only;
  allow_list_ = std::move(allow_list);
}

void LoginSettingsStore::SetAnonymousPwdDigest(const std::string& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  anonymous_pwd_digest_ = digest;
}

void LoginSettingsStore::SetMacAllowTable(const std::vector<int64_t>& machine_codes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new table replaces the old one entirely: duplicates collapse, and an empty list leaves no
  // machine code allowed.
  mac_allow_ = std::set<int64_t>(machine_codes.begin(), machine_codes.end());
}

bool LoginSettingsStore::IsMacAllowed(int64_t machine_code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mac_allow_.count(machine_code) != 0;
}

void LoginSettingsStore::SetEnterpriseCfg(const EnterpriseCfg& cfg) {
  std::lock_guard<std::mutex> lock(mutex_);
  enterprise_cfg_ = cfg;
}

EnterpriseCfg LoginSettingsStore::GetEnterpriseCfg() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enterprise_cfg_;
}

void LoginSettingsStore::SetDbUpgradeValue(int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  db_upgrade_value_ = value;
}

int32_t LoginSettingsStore::GetDbUpgradeValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_upgrade_value_;
}

// Writes only these five fields and leaves the rest of out as the caller set it.
void LoginSettingsStore::FillRemoteAccess(LoginSettings* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out->login_pwd_digest = login_pwd_digest_;
  out->remote_allow = remote_allow_;
  out->allow_list_only = allow_list_only_;
  out->remote_allow_list = allow_list_;
  out->anonymous_pwd_digest = anonymous_pwd_digest_;
}
