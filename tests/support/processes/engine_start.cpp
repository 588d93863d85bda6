/*
 * Starts an engine in the order configure, build the client table, start the service, with the
 * caller's port and start wait overridden, and switches on the settings for anonymous map logins.
 */
#include "tests/support/processes/engine_start.h"

uint16_t StartOnSystemPort(DsCommu& engine, DsEngineConfig config) {
  config.listen_port = 0;
  config.start_wait_ms = 10000;
  engine.Configure(config);
  engine.InitClientTable();
  return engine.StartService() ? engine.ListenPort() : 0;
}

void AllowAnonymousMapLogins(DsCommu& engine) {
  engine.m_Settings.Write([](SettingsValues& v) {
    v.config.anonymous_allowed = 1;
    v.config.map_service_flag = 1;
    v.config.SetUserServiceFlag(1);
  });
}
