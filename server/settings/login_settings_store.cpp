/*
 * Keeps the access settings that logins check, all behind one mutex. Setters replace a whole group
 * of values at a time and getters return copies, so a login works on its own data after the lock
 * is released. The overloads that take records or items only convert their input and pass it to
 * the overload that locks.
 */
#include "server/settings/login_settings_store.h"

#include <algorithm>
#include <cstring>

#include "foundation/codec/bytes.h"

LoginSettingsStore::LoginSettingsStore() {
  // A fresh engine's enterprise map configuration: cleared, int32 at 4 = 2.
  StoreI32(enterprise_cfg_.data() + 4, 2);
}

void LoginSettingsStore::SetRemoteAccess(const std::string& login_pwd_digest, bool remote_allow,
                                         bool allow_list_only,
                                         std::vector<AdminAllowEntry> allow_list) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_pwd_digest_ = login_pwd_digest;
  remote_allow_ = remote_allow;
  allow_list_only_ = allow_list_only;
  allow_list_ = std::move(allow_list);
}

// Holds no lock while it builds the list: the overload called at the end takes mutex_, and locking
// it here as well would deadlock.
void LoginSettingsStore::SetRemoteAccess(const RemoteAccessSetting& setting) {
  std::vector<AdminAllowEntry> list;
  // The count comes from the record and is not trusted as an index: -1 gives an empty list, and a
  // count above kMaxItems stops at the end of the array.
  const int count = std::clamp(setting.item_count, 0, RemoteAccessSetting::kMaxItems);
  for (int i = 0; i < count; ++i) list.push_back({setting.items[i].ip, setting.items[i].machine_code});
  // strnlen stops at the field's width, as a digest that fills it has no NUL.
  SetRemoteAccess(std::string(setting.login_pwd_digest, strnlen(setting.login_pwd_digest,
                                                                 sizeof(setting.login_pwd_digest))),
                  setting.remote_allowed != 0, setting.allow_list_only != 0, std::move(list));
}

void LoginSettingsStore::SetAnonymousPwdDigest(const std::string& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  anonymous_pwd_digest_ = digest;
}

// Replaces the table instead of adding to it, so an empty vector leaves no machine allowed. The
// set drops repeated codes: 5, 5, 9 becomes 5, 9.
void LoginSettingsStore::SetMacAllowTable(const std::vector<int64_t>& machine_codes) {
  std::lock_guard<std::mutex> lock(mutex_);
  mac_allow_ = std::set<int64_t>(machine_codes.begin(), machine_codes.end());
}

void LoginSettingsStore::SetMacAllowTable(const std::vector<MacAllowItem>& items) {
  std::vector<int64_t> codes;
  codes.reserve(items.size());
  for (const MacAllowItem& item : items) codes.push_back(item.machine_code);
  SetMacAllowTable(codes);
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

// One hold covers all the copies, so the digest, the flags and the list come from the same
// SetRemoteAccess call. Other fields of out are left untouched.
void LoginSettingsStore::FillRemoteAccess(LoginSettings* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out->login_pwd_digest = login_pwd_digest_;
  out->remote_allow = remote_allow_;
  out->allow_list_only = allow_list_only_;
  out->remote_allow_list = allow_list_;
  out->anonymous_pwd_digest = anonymous_pwd_digest_;
}
