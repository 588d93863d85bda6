/*
 * Fills the engine's settings from the stored keys. LoadAllSettings works on a snapshot: each
 * group loader overwrites its part of that copy, the engine's start switches are derived from the
 * same values, and the copy is then handed back as a whole. ReloadMapSources and
 * RereadRemoteAllowList refresh one list on its own, doing the reading and parsing first and
 * holding the settings lock just for the copy. Order matters: the id key precedes the secrets, and
 * the map path and share flag precede the map rows.
 */
#include "server/settings/settings_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/codec/base64.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/id_text.h"
#include "foundation/store/settings_file.h"
#include "objects/records/obj_hash.h"
#include "platform/files/state_folder.h"
#include "server/engine/ds_commu.h"
#include "server/service/machine_code_cache.h"
#include "server/service/service_log.h"
#include "server/settings/login_info_text.h"
#include "server/settings/settings.h"

namespace {

// The limit counts bytes, not characters; a text at or below it comes back unchanged.
std::string Cut(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// A missing key reads as 0; every other number, negative ones included, becomes 1.
uint8_t Flag(const char* name) { return GetSettingInt(name, 0) != 0 ? 1 : 0; }

// The text is "lat,lng flag": "39.9,116.4 1" gives 39.9, 116.4 and flag 1. The flag is read after
// the first blank, so no blank may stand before the longitude. Without a blank the flag keeps the
// value it had.
void LoadLoginMapPosition(ServiceConfig& config) {
  std::string latlng = Cut(GetSettingString("ServiceLoginMapLatlng", ""), 99);
  double lat = 0, lng = 0;
  // Fewer than two numbers leaves the position and its flag as they were.
  if (sscanf(latlng.c_str(), "%lf,%lf", &lat, &lng) != 2) return;
  config.login_map_lat = lat;
  config.login_map_lng = lng;
  size_t blank = latlng.find(' ');
  if (blank != std::string::npos) config.login_map_latlng_flag = atoi(latlng.c_str() + blank + 1) == 1 ? 1 : 0;
}

void LoadRemoteProxy(RemoteProxySetting& proxy) {
  // Reset first, so an empty or malformed text ends with the default record and not with the
  // previous proxy.
  proxy = RemoteProxySetting();
  std::string text = GetSettingString("ToRemoteProxy", "");
  if (text.empty()) return;
  char host[256] = {}, digest[256] = {};
  int port = 0;
  // The three parts are separated by blanks, as in "relay 7000 abc". The width 255 leaves room for
  // the NUL in the 256-byte buffers. A port such as 0 or 70000 rejects the whole entry, not just
  // the port.
  if (sscanf(text.c_str(), "%255s %d %255s", host, &port, digest) != 3 || port < 1 || port > 65535) return;
  proxy.host = Cut(host, 63);
  proxy.port = port;
  proxy.pwd_digest = Cut(digest, 31);
}

// The rows of the map-data folder into config: -1 (rows untouched) without a
// map service. Reads the folder: never called under the settings lock.
void LoadMapRows(DsCommu& engine, const std::string& select, ServiceConfig& config) {
  // Zeroed because the whole array is copied below: with fewer rows than before, the old ones
  // behind the new count are not left over.
  MapSourceItem rows[ServiceConfig::kMaxMapSources] = {};
  int32_t count = engine.upper().LoadMapSourceList(FieldText(config.map_service_path), select,
                                                   config.map_share_flag == 0, rows);
  if (count < 0) return;
  // Keeps the stored count within the fixed array, whatever number the call reports.
  if (count > ServiceConfig::kMaxMapSources) count = ServiceConfig::kMaxMapSources;
  memcpy(config.map_sources, rows, sizeof rows);
  config.map_source_count = count;
}

}  // namespace

// The path and share flag come from the stored config, the selection from the caller, who must
// store it separately. A failed read writes back the rows of the copy.
void ReloadMapSources(DsCommu& engine, const std::string& select) {
  // The folder is read outside the lock; the rows and their count change in
  // one step, so a login never sees half a reload.
  ServiceConfig config = engine.m_Settings.Read([](const SettingsValues& v) { return v.config; });
  LoadMapRows(engine, select, config);
  // Just the rows and their count are written, so changes made to other config fields during the
  // folder read survive.
  engine.m_Settings.Write([&](SettingsValues& v) {
    memcpy(v.config.map_sources, config.map_sources, sizeof config.map_sources);
    v.config.map_source_count = config.map_source_count;
  });
}

void ParseRemoteAllowList(RemoteAccessSetting& record) {
  std::string text = GetSettingString("RemoteAllowList", "");
  record.item_count = ParseRemoteAllowText(text, record.items);
}

// The range is checked before the cast to 16 bits: 70000 would otherwise become port 4464 instead
// of the default.
uint16_t ListenPortSetting(int32_t value) {
  return static_cast<uint16_t>(value > 0 && value <= 65535 ? value : kDefaultListenPort);
}

void LoadRemoteAllowSettings(RemoteAccessSetting& record) {
  // The record arrives with the values of the snapshot; clearing it drops the old list and digest
  // before the keys are read. This works as long as the record holds plain data only.
  memset(&record, 0, sizeof record);
  record.remote_allowed = Flag("RemoteAllow");
  record.allow_list_only = Flag("AllowListOnly");
  record.listen_port = ListenPortSetting(GetSettingInt("ListenPort", kDefaultListenPort));
  CopyField(record.login_pwd_digest, GetLoginPwdDigest());
  PrintLog(0x20, "iRemoteAllow=%d, iAllowListOnly=%d", record.remote_allowed, record.allow_list_only);
  record.allow_realtime_command = Flag("AllowRealtimeCommand");
  ParseRemoteAllowList(record);
}

// Acts on the logs directly instead of filling a copy, so its effect comes before the new settings
// are taken.
void LoadLogSettings(ServiceLog& log) {
  std::string path = Cut(GetSettingString("LogPath", ""), 255);
  if (path.empty()) path = StatePath("DravikService.log");
  // In megabytes. The service log gets the number as stored, the debug log gets bytes: 5 becomes 5
  // << 20 = 5242880, and zero or less becomes 0.
  const int64_t max_megabytes = GetSettingInt("LogMaxSize", 0);
  log.Configure(path, max_megabytes);
  // The debug log keeps the same cap (rotated rather than cut).
  SetLogFileLimit(max_megabytes > 0 ? static_cast<uint64_t>(max_megabytes) << 20 : 0);
  // The default -1 keeps a missing key distinguishable from a stored 0.
  ApplyDebugMode(GetSettingInt("DebugMode", -1));
}

void LoadWebSocketSettings(WebSocketSetting& web) {
  // Read as numbers and not through Flag, which would turn 2 (on with TLS) into 1.
  web.service_flag = GetSettingInt("WebSocketServiceFlag", 0);
  web.http_flag = GetSettingInt("WebSocketHttpFlag", 0);
  web.port = GetSettingInt("WebSocketPort", 0);
  web.login_limit = GetSettingInt("WebSocketLoginLimit", 0);
  web.login_limit_ip = GetSettingInt("WebSocketLoginLimitIp", 0);
  CopyField(web.http_root, GetSettingString("WebSocketHttpRoot", ""));
  CopyField(web.ca_path, GetSettingString("WebSocketCaPath", ""));
  CopyField(web.cert_path, GetSettingString("WebSocketCertPath", ""));
  CopyField(web.key_path, GetSettingString("WebSocketKeyPath", ""));
}

// The two passwords go through GetSecretSetting, so the id key must be set before this is called.
void LoadUserServiceSettings(SettingsValues& values) {
  ServiceConfig& config = values.config;
  config.user_ds_share_layer = GetSettingInt("UserDsShareLayer", 0);
  config.deny_console_upgrade = Flag("DenyConsoleUpgrade");
  config.deny_console_set_login = Flag("DenyConsoleSetLogin");
  config.deny_console_del_favo_history = Flag("DenyConsoleDelFavoHistory");
  config.SetUserServiceFlag(Flag("UserServiceFlag"));
  config.deny_console_set_mysql = Flag("DenyConsoleSetMysql");
  CopyField(config.mysql_host, GetSettingString("MysqlHost", "127.0.0.1"));
  CopyField(config.mysql_user, GetSettingString("MysqlUser", "root"));
  CopyField(config.mysql_db_name, GetSettingString("MysqlDbName", "dvsrv"));
  CopyField(config.mysql_pwd, GetSecretSetting("MysqlPwd"));
  values.gps_srv_id = GetSettingInt("DmGpsSrvID", 0);
  values.gps_srv_pwd = Cut(GetSecretSetting("DmGpsSrvPwd"), 19);
  values.gps_alarm_flag = GetSettingInt("DmGpsAlarmFlag", 0);
}

// Reads the map folder through LoadMapRows, so values must be a private copy and not the record
// under the settings lock. The id key must be set, as the anonymous password is a stored secret.
void LoadLoginAndMapSettings(DsCommu& engine, SettingsValues& values) {
  ServiceConfig& config = values.config;

  CopyField(config.login_info, LoginInfoFromStored(GetSettingText("ServiceLoginInfo")));

  config.deny_console_set_map = Flag("DenyConsoleSetMap");
  config.login_map_go = static_cast<uint8_t>(GetSettingInt("ServiceLoginMapGo", 0));
  config.login_map_idx = GetSettingInt("ServiceLoginMapIdx", 0);
  config.login_map_level = GetSettingInt("ServiceLoginMapLevel", 0);
  LoadLoginMapPosition(config);

  config.login_ver_limit = GetSettingInt("ServiceLoginVerLimit", 0);
  config.map_service_flag = Flag("MapServiceFlag");
  CopyField(config.map_service_path, GetSettingString("MapServicePath", ""));
  config.map_share_flag = GetSettingInt("MapServiceShareFlag", 0);
  config.map_http_port = static_cast<uint16_t>(GetSettingInt("MapServiceHttpPort", 0));
  config.map_http_ip_limit = GetSettingInt("MapServiceHttpIpLimit", 0);
  config.map_http_ip_mask = static_cast<uint8_t>(GetSettingInt("MapServiceHttpIpMask", 0));
  config.map_auth_flag = GetSettingInt("MapServiceAuthFlag", 0) != 0 ? 1 : 0;
  // Derived, with no key of its own: 1 needs the map service on and its auth flag 0. Both must
  // therefore be read above this line.
  config.anonymous_allowed = config.map_service_flag != 0 && config.map_auth_flag == 0 ? 1 : 0;
  CopyField(config.anonymous_pwd, GetSecretSetting("MapServiceAnonymousPwd"));
  config.anonymous_allow_list_only = Flag("MapServiceAnonymousAllowListOnly");

  values.mac_allow = ParseMacAllowText(GetSettingText("MapServiceAllowMacList"));
  // Mirrors the size of the list; whoever changes one must change the other.
  config.mac_allow_count = static_cast<int32_t>(values.mac_allow.size());

  std::string ge = GetSettingText("GeEnterpriseCfg");
  if (!ge.empty()) {
    std::vector<uint8_t> decoded;
    Base64DecodeLoose(ge.c_str(), decoded);
    // Taken only at exactly the expected size, as the target is a fixed array. Any other length
    // keeps the configuration already in values.
    if (decoded.size() == kEnterpriseCfgSize) std::copy(decoded.begin(), decoded.end(), values.enterprise_cfg.begin());
  }

  values.map_select = Cut(GetSettingString("MapServiceMapSelect", ""), 1023);
  // Needs map_service_path and map_share_flag from above. Without a map service the rows of the
  // snapshot stay.
  LoadMapRows(engine, values.map_select, config);

  config.machine_code = GetCachedMachineCode();
  config.support_remote_proxy = GetSettingInt("SupportRemoteProxy", 0) != 0 ? 1 : 0;
  LoadRemoteProxy(values.remote_proxy);
}

void LoadAllSettings(DsCommu& engine) {
  // The id key of stored secrets comes first: the passwords below use it.
  SetIdKeyText(GetSettingString("IdKeyText", "").c_str());
  // Runs after the id key is set and before the first password is read, so the loaders below see
  // the store as this call leaves it.
  MigratePlainPasswords();
  // The key of the map objects' owner check; empty keeps the built-in one.
  SetOwnerCheckKey(GetSettingString("ObjOwnerKey", "").c_str());
  // Read into a copy and taken in one step: readers see the old settings or
  // the new ones, never a mixture.
  SettingsValues values = engine.m_Settings.Snapshot();
  LoadRemoteAllowSettings(values.console_login);
  LoadLoginAndMapSettings(engine, values);
  LoadUserServiceSettings(values);
  values.config.deny_console_set_model = Flag("DenyConsoleSetModel");
  values.config.model_service_flag = Flag("ModelServiceFlag");
  values.model.use_filter = static_cast<uint8_t>(GetSettingInt("ModelServiceUseFilter", 0));
  values.model.path = Cut(GetSettingString("ModelServicePath", ""), 255);
  values.model.allow_list = ParseModelAllowList(GetSettingText("ModelServiceAllowList"));
  // Without a service log the debug log's cap and the debug mode are not applied here either,
  // since the same function sets them.
  if (engine.service_log() != nullptr) LoadLogSettings(*engine.service_log());
  LoadWebSocketSettings(values.web);

  // Starts from the engine's present configuration, so fields not assigned below keep their
  // values.
  DsEngineConfig config = engine.config();
  config.listen_port = values.console_login.listen_port;
  config.map_service = values.config.map_service_flag != 0;
  config.user_service = values.config.user_service_flag != 0;
  config.model_service = values.config.model_service_flag != 0;
  // Either the websocket or the HTTP flag is enough, but port 0 keeps the service off in both
  // cases.
  config.web_service = (values.web.service_flag != 0 || values.web.http_flag != 0) && values.web.port != 0;
  // Zero or less selects the default; larger numbers are capped at DM_CLIENT_HASH_SIZE.
  const int64_t per_address = GetSettingInt("NotLoggedInPerIpLimit", kDefaultNotLoggedInPerAddress);
  config.max_not_logged_in_per_address =
      per_address > 0 ? static_cast<int32_t>(std::min<int64_t>(per_address, DM_CLIENT_HASH_SIZE))
                      : kDefaultNotLoggedInPerAddress;
  // Out of range or missing: 0, the engine's own choice.
  config.deal_loops = static_cast<uint32_t>(GetSettingInt("EventLoopCount", 0));
  // Widened before the shift: 2048 MiB is 2147483648 bytes, one more than a 32-bit int can hold.
  config.max_recv_total = int64_t{GetSettingInt("RecvBudgetMiB", kDefaultRecvBudgetMib)} << 20;
  config.max_send_total = int64_t{GetSettingInt("SendBudgetMiB", kDefaultSendBudgetMib)} << 20;
  // Moves values away, so everything config takes from it has to be read above.
  engine.m_Settings.ReplaceLoaded(std::move(values));
  engine.Configure(config);
}

// Parses before taking the lock, then copies all slots and not just the filled ones: when a list
// shrinks from 5 entries to 2, the three old ones are overwritten too.
void RereadRemoteAllowList(DsCommu& engine) {
  RemoteAllowItem items[RemoteAccessSetting::kMaxItems] = {};
  const int count = ParseRemoteAllowText(GetSettingString("RemoteAllowList", ""), items);
  engine.m_Settings.Write([&](SettingsValues& v) {
    std::copy(std::begin(items), std::end(items), std::begin(v.console_login.items));
    v.console_login.item_count = count;
  });
}
