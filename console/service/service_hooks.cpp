/*
 * Fills the table of calls through which the service code reaches the MySQL loader, the settings
 * and the registry store. Each entry is a small lambda without captures, so the table can be
 * copied and single entries replaced freely.
 */
#include "console/service/service_hooks.h"

#include "database/core/mysql_api.h"
#include "foundation/store/settings_registry.h"
#include "mapservice/tiles/dravik_sdb.h"
#include "mapservice/models/model_file.h"
#include "server/engine/ds_commu.h"
#include "server/settings/settings.h"
#include "server/settings/settings_check.h"
#include "server/settings/settings_load.h"

ServiceHooks DefaultServiceHooks() {
  ServiceHooks hooks;
  hooks.load_mysql_api = [] { return DllLoadMemMysqlAPIs(); };
  hooks.load_all_settings = [](DsCommu& engine) {
    LoadAllSettings(engine);
    // The map services' built-in keys, replaceable by settings; empty keeps them.
    SetSdbStoreKey(GetSettingString("SdbStoreKey", ""));
    SetModelKeyText(GetSettingString("ModelKeyText", ""));
  };
  hooks.get_setting_int = [](const char* name, int32_t def) { return GetSettingInt(name, def); };
  hooks.set_setting_int = [](const char* name, int32_t value) { SetSettingInt(name, value); };
  hooks.parse_remote_allow_list = [](DsCommu& engine) { RereadRemoteAllowList(engine); };
  hooks.check_settings = [] {
    std::vector<std::string> lines = CheckSettingsFile();
    // Added to the lines of the file check so that it takes the same way out: WorkerThread hands
    // each line to ReportStartLine at start and after a requested reread.
    if (GetLoginPwdDigest().empty()) {
      lines.push_back("Warning: no administrator password is set (LoginPwd): no administrator can log in");
    }
    return lines;
  };
  hooks.reg_get_int = [](const char* name, int32_t def) { return RegGetInt(name, def); };
  hooks.reg_set_int = [](const char* name, int32_t value) { RegSetInt(name, value); };
  hooks.reg_delete_settings = [] {
    // Nothing is deleted when the key cannot be opened. The key object lives until the end of this
    // statement, so its store and path stay valid during the call.
    if (std::unique_ptr<RegKey> key = OpenAppRegistryKey()) key->store.DeleteKeyTree(key->key_path + "\\Setting", true);
  };
  return hooks;
}
