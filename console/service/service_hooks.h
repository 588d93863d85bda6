// What the service wrapper and its worker call beyond the engine: the MySQL
// client loading, the settings store and the registry store. The defaults are
// the real functions; tests replace single entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DsCommu;

struct ServiceHooks {
  // Loads the MySQL client library; false when it cannot be loaded.
  std::function<bool()> load_mysql_api;
  // Reads every group of settings into the engine before a start.
  std::function<void(DsCommu&)> load_all_settings;
  // Integer settings in the current settings store.
  std::function<int32_t(const char* name, int32_t def)> get_setting_int;
  std::function<void(const char* name, int32_t value)> set_setting_int;
  // Rereads "RemoteAllowList" into the engine's console-access record.
  std::function<void(DsCommu&)> parse_remote_allow_list;
  // Lines about settings that are wrong or missing (each naming the value
  // used instead), reported at start and after a reread.
  std::function<std::vector<std::string>()> check_settings;
  // "Version" and "RunError", kept in the registry store whichever settings store is used.
  std::function<int32_t(const char* name, int32_t def)> reg_get_int;
  std::function<void(const char* name, int32_t value)> reg_set_int;
  // Deletes the registry store's "Setting" key with everything under it.
  std::function<void()> reg_delete_settings;
};

ServiceHooks DefaultServiceHooks();
