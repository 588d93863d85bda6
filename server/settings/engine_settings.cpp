/*
 * Holds the server's settings in memory behind one mutex. Every DsSettings method here locks for
 * its whole body and hands out copies, so a caller keeps no reference into the guarded values. A
 * load builds a SettingsValues and gives it to ReplaceLoaded, while other threads go on changing
 * counters and database state. The mutex is not recursive: none of these methods may be called
 * from inside a function passed to Read or Write.
 */
#include "server/settings/engine_settings.h"

#include <algorithm>

#include "foundation/codec/bytes.h"

SettingsValues::SettingsValues() {
  InitServiceConfig(config);
  // A fresh engine's enterprise map configuration: cleared, int32 at 4 = 2.
  StoreI32(enterprise_cfg.data() + 4, 2);
}

// Takes no lock itself, so call it on a Snapshot or inside Read. The scan is linear and an empty
// list allows nobody.
bool SettingsValues::IsMacAllowed(int64_t machine_code) const {
  return std::any_of(mac_allow.begin(), mac_allow.end(),
                     [&](const MacAllowItem& item) { return item.machine_code == machine_code; });
}

SettingsValues DsSettings::Snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return values_;
}

// Copies the live fields from values_ into loaded, then assigns the whole. The lock spans both
// steps, or a login counted between them would be lost: with users_online at 7, a loaded 0 becomes
// 7 again. A new field kept up to date at run time must be carried over here too.
void DsSettings::ReplaceLoaded(SettingsValues loaded) {
  std::lock_guard<std::mutex> guard(mutex_);
  const ServiceConfig& kept = values_.config;
  ServiceConfig& config = loaded.config;
  config.user_db_state = kept.user_db_state;
  std::copy(std::begin(kept.db_error), std::end(kept.db_error), std::begin(config.db_error));
  config.admins_online = kept.admins_online;
  config.anonymous_online = kept.anonymous_online;
  config.users_online = kept.users_online;
  loaded.db_upgrade_value = values_.db_upgrade_value;
  loaded.web.run_state = values_.web.run_state;
  // Must come last: kept refers into values_, which this line overwrites.
  values_ = std::move(loaded);
}

// The member pointer picks the counter: &ServiceConfig::users_online with -1 turns 3 into 2.
// Nothing stops at zero, so raises and lowers must pair up.
void DsSettings::CountOnline(int32_t ServiceConfig::*counter, int32_t delta) {
  std::lock_guard<std::mutex> guard(mutex_);
  values_.config.*counter += delta;
}

// State and text change in one hold, but DbState and DbErrorText lock separately; use Read to get
// a matching pair.
void DsSettings::SetDbState(int32_t state, std::string_view error_text) {
  std::lock_guard<std::mutex> guard(mutex_);
  values_.config.user_db_state = state;
  CopyField(values_.config.db_error, error_text);
}

int32_t DsSettings::DbState() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return values_.config.user_db_state;
}

std::string DsSettings::DbErrorText() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return FieldText(values_.config.db_error);
}

void DsSettings::LoginInfoBlock(uint8_t* out) const {
  std::lock_guard<std::mutex> guard(mutex_);
  BuildLoginInfoBlock(values_.config, out);
}

EnterpriseCfg DsSettings::GetEnterpriseCfg() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return values_.enterprise_cfg;
}

std::string DsSettings::MapServicePath() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return FieldText(values_.config.map_service_path);
}
