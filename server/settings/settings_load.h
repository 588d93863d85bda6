// Loading the settings into the engine before a start (and the single groups
// that are reread while it runs). Keys, defaults and text forms are those of
// settings.h and settings_lists.h.
#pragma once

#include <string>

#include "server/settings/engine_settings.h"
#include "server/settings/service_config.h"

class DsCommu;
class ServiceLog;

// The listening port a "ListenPort" value stands for: 0 (and a value that is
// no port) means 1616.
uint16_t ListenPortSetting(int32_t value);
// "RemoteAllow", "AllowListOnly", "ListenPort", "LoginPwd",
// "AllowRealtimeCommand" and the remote allow list.
void LoadRemoteAllowSettings(RemoteAccessSetting& record);
// Rereads "RemoteAllowList" into the record's items; other fields stay.
void ParseRemoteAllowList(RemoteAccessSetting& record);
// "LogPath" (empty: DravikService.log in the state folder), "LogMaxSize" and
// "DebugMode".
void LoadLogSettings(ServiceLog& log);
// The nine "WebSocket" keys; the run state is not touched.
void LoadWebSocketSettings(WebSocketSetting& web);
// "UserDsShareLayer", the "DenyConsole" flags of the user service,
// "UserServiceFlag", the "Mysql" keys and the "DmGps" keys.
void LoadUserServiceSettings(SettingsValues& values);
// Login information and map-service keys; the map-source rows come from the
// engine's map service.
void LoadLoginAndMapSettings(DsCommu& engine, SettingsValues& values);
// Rebuilds the map-source rows from the folder, the selection text and the
// share flag. It reads the map-data folder, so the appliers call it after
// releasing the settings lock.
void ReloadMapSources(DsCommu& engine, const std::string& select);
// Every group, in order, taken by the engine's settings in one step; then
// the engine's start switches. Called before DsCommu::StartService.
void LoadAllSettings(DsCommu& engine);
// Rereads "RemoteAllowList" into the engine's console-access record (the
// "RemoteAllowListChange" poll).
void RereadRemoteAllowList(DsCommu& engine);
