// The settings the engine keeps beside its ServiceConfig record: the
// console-access record, the web interface, the allowed-machine list with
// its names (for answer 102), the remote company server, the GPS link and the
// model service's settings. Filled by LoadAllSettings before a start and by
// the administrator appliers while the server runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/settings/settings_lists.h"

struct RemoteProxySetting {
  std::string host;       // empty: no remote company server
  int32_t port = 0;
  std::string pwd_digest;
};

struct ModelServiceSetting {
  uint8_t flag = 0;        // "ModelServiceFlag"
  uint8_t use_filter = 0;  // "ModelServiceUseFilter"
  std::string path;        // "ModelServicePath"
  std::vector<ModelAllowItem> allow_list;  // "ModelServiceAllowList"
};

struct DsEngineSettings {
  // Guards every member below against the command thread's appliers racing
  // the service worker's reload; single values are read without it.
  mutable std::mutex mutex;

  RemoteAccessSetting console_login{};   // the engine's copy: what logins check
  WebSocketSetting web{};
  std::vector<MacAllowItem> mac_allow;   // "MapServiceAllowMacList"
  int32_t support_remote_proxy = 0;      // "SupportRemoteProxy"
  RemoteProxySetting remote_proxy;       // "ToRemoteProxy"
  int64_t gps_srv_id = 0;                // "DmGpsSrvID"
  std::string gps_srv_pwd;               // "DmGpsSrvPwd", plain, in memory only
  int32_t gps_alarm_flag = 0;            // "DmGpsAlarmFlag"
  std::string map_select;                // "MapServiceMapSelect"
  ModelServiceSetting model;
};
