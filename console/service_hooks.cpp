#include "console/service_hooks.h"

#include "database/mysql_api.h"
#include "foundation/settings_registry.h"

ServiceHooks DefaultServiceHooks() {
  ServiceHooks hooks;
  hooks.load_mysql_api = [] { return DllLoadMemMysqlAPIs(); };
  // TODO(settings): the settings access is not in this build yet; until it
  // is, the engine keeps its configured values.
  hooks.load_all_settings = [](DsCommu&) {};
  hooks.get_setting_int = [](const char*, int32_t def) { return def; };
  hooks.set_setting_int = [](const char*, int32_t) {};
  hooks.parse_remote_allow_list = [](DsCommu&) {};
  hooks.reg_get_int = [](const char* name, int32_t def) { return RegGetInt(name, def); };
  hooks.reg_set_int = [](const char* name, int32_t value) { RegSetInt(name, value); };
  return hooks;
}
