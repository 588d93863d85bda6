#include "console/service_hooks.h"

#include "database/mysql_api.h"

ServiceHooks DefaultServiceHooks() {
  ServiceHooks hooks;
  hooks.load_mysql_api = [] { return DllLoadMemMysqlAPIs(); };
  // TODO(settings): the settings and registry stores are not in this build
  // yet; until they are, the engine keeps its configured values and the
  // registry values are neither read nor written.
  hooks.load_all_settings = [](DsCommu&) {};
  hooks.get_setting_int = [](const char*, int32_t def) { return def; };
  hooks.set_setting_int = [](const char*, int32_t) {};
  hooks.parse_remote_allow_list = [](DsCommu&) {};
  hooks.reg_get_int = [](const char*, int32_t def) { return def; };
  hooks.reg_set_int = [](const char*, int32_t) {};
  return hooks;
}
