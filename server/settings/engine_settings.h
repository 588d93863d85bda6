// DsSettings: the one owner of every setting the server holds in memory.
// The service configuration record, the console-access record, the web
// interface, the allowed machines, the links, the model service and the
// enterprise map configuration live here under one lock, together with the
// record's fields kept by their writers (database state and error text,
// online counters). Readers derive what they need (a login's view, answer
// 102, the login information 714) from one locked look, so no reader ever
// sees half of a change.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/service_config.h"
#include "server/settings/settings_lists.h"

inline constexpr size_t kEnterpriseCfgSize = 524;
using EnterpriseCfg = std::array<uint8_t, kEnterpriseCfgSize>;

struct RemoteProxySetting {
  std::string host;  // empty: no remote company server
  int32_t port = 0;
  std::string pwd_digest;
};

// The model service's settings; its on/off flag is the record's
// model_service_flag.
struct ModelServiceSetting {
  uint8_t use_filter = 0;                  // "ModelServiceUseFilter"
  std::string path;                        // "ModelServicePath"
  std::vector<ModelAllowItem> allow_list;  // "ModelServiceAllowList"
};

struct SettingsValues {
  SettingsValues();

  ServiceConfig config;                  // the record; its entry count is mac_allow's size
  RemoteAccessSetting console_login{};   // what administrator logins check
  WebSocketSetting web{};
  std::vector<MacAllowItem> mac_allow;   // "MapServiceAllowMacList", in the order given
  RemoteProxySetting remote_proxy;       // "ToRemoteProxy"
  int64_t gps_srv_id = 0;                // "DmGpsSrvID"
  std::string gps_srv_pwd;               // "DmGpsSrvPwd", plain, in memory only
  int32_t gps_alarm_flag = 0;            // "DmGpsAlarmFlag"
  std::string map_select;                // "MapServiceMapSelect"
  ModelServiceSetting model;
  EnterpriseCfg enterprise_cfg{};        // "GeEnterpriseCfg"
  // The database upgrade offered to administrators (command 204); 0: none.
  // The schema check sets it while share_lib keeps its old data column; the
  // hand-over of 205 clears it and a failed 205 sets it again.
  int32_t db_upgrade_value = 0;

  bool IsMacAllowed(int64_t machine_code) const;
};

class DsSettings {
 public:
  // fn(const SettingsValues&) under the lock. fn must not take a client
  // slot, call the services above or wait for another thread.
  template <typename Fn>
  decltype(auto) Read(Fn&& fn) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return fn(static_cast<const SettingsValues&>(values_));
  }
  // fn(SettingsValues&) under the lock; the same rules.
  template <typename Fn>
  decltype(auto) Write(Fn&& fn) {
    std::lock_guard<std::mutex> guard(mutex_);
    return fn(values_);
  }
  SettingsValues Snapshot() const;
  // Takes what a load read from the store; the fields kept by their writers
  // (database state and error, online counters, the upgrade offer, the web
  // interface's run state) stay as they are.
  void ReplaceLoaded(SettingsValues loaded);

  // Raises or lowers one online counter of the record.
  void CountOnline(int32_t ServiceConfig::*counter, int32_t delta);
  // The database workers' state and the text of their last error.
  void SetDbState(int32_t state, std::string_view error_text);
  int32_t DbState() const;
  std::string DbErrorText() const;
  // The login information block (first kLoginInfoSize bytes of out).
  void LoginInfoBlock(uint8_t* out) const;
  EnterpriseCfg GetEnterpriseCfg() const;
  std::string MapServicePath() const;

 private:
  mutable std::mutex mutex_;  // guards values_
  SettingsValues values_;
};
