/*
 * Builds the text block shown for a started engine from its configuration, the state of its web
 * server and the login settings. StartSummary fixes the order of the lines, and the two helpers
 * each phrase the part after one label. Nothing is changed or printed here; the caller gets the
 * lines.
 */
#include "console/service/start_summary.h"

#include <string_view>

#include "platform/files/state_folder.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/session/login_policy.h"
#include "server/session/login_record.h"
#include "server/web/ws_server.h"

namespace {

std::string WebLine(DsCommu& engine) {
  // The configuration is asked first, so a web service that is switched off is not reported as one
  // that failed to start.
  if (!engine.config().web_service) return "off (see the WebSocket* settings)";
  const WsServer& web = engine.web();
  const WebSocketSetting& s = web.setting();
  const std::string port = std::to_string(s.port);
  if (!web.IsRunning()) return "did not start on port " + port + " (the reason is above)";
  std::string what;
  // For both flags 1 is the plain form and a higher value the encrypted one. With service_flag 2,
  // http_flag 1 and the folder /srv/www the text becomes "websocket over TLS and HTTP files of
  // /srv/www".
  if (s.service_flag > 0) what = s.service_flag > 1 ? "websocket over TLS" : "websocket";
  if (s.http_flag > 0) {
    if (!what.empty()) what += " and ";
    what += s.http_flag > 1 ? "HTTPS files" : "HTTP files";
    what += web.http_root().empty() ? " (no folder: see \"WebSocketHttpRoot\")" : " of " + web.http_root();
  }
  return what + " on port " + port + ", all IPv4 addresses";
}

std::string AdministratorLine(DsCommu& engine) {
  const LoginSettings login = engine.m_Settings.Read(LoginSettingsFrom);
  if (!AdminPasswordSet(login)) return "none can log in (no \"LoginPwd\")";
  // Short enough for an 80-column terminal.
  return "\"" + std::string(kSuperAdminName) + "\" with \"LoginPwd\", " +
         (login.remote_allow ? "also remotely" : "from here only");
}

}  // namespace

std::vector<std::string> StartSummary(DsCommu& engine) {
  std::vector<std::string> lines;
  lines.push_back("running");
  lines.push_back("  packet protocol: port " + std::to_string(engine.config().listen_port) + ", all IPv4 addresses");
  lines.push_back("  web interface:   " + WebLine(engine));
  lines.push_back("  administrator:   " + AdministratorLine(engine));
  // Without a service log this line is left out, so callers cannot rely on a fixed number of
  // lines.
  if (ServiceLog* log = engine.service_log()) lines.push_back("  service log:     " + log->path());
  lines.push_back("  state folder:    " + StateFolder());
  return lines;
}
