// A running engine with its web interface on a loopback port, a private
// mount folder holding "index.html", and the python3-websockets driver.
#pragma once

#include <string>

#include "tests/support/clients/ws_driver.h"
#include "tests/support/processes/session_fixture.h"

class WebFixture : public SessionFixture {
 protected:
  void SetUp() override;
  // Starts the engine with the web interface on (flags as in the settings;
  // TLS files are read from the temporary folder: server.pem, server.key).
  // web_starts false: the web interface is expected not to come up.
  void StartWeb(int service_flag, int http_flag, uint32_t table_size = DM_CLIENT_HASH_SIZE,
                bool web_starts = true);
  // ca.pem, server.pem and server.key in the temporary folder.
  void MakeCertificates();
  std::string Url() const;
  // Opens websocket name with the subprotocol: the driver's answer line.
  std::string Open(const std::string& name, const std::string& protocol = "ws");
  // An HTTP GET of path: "status CODE BODY".
  std::string Get(const std::string& path);
  // Sends one text message and returns the next frame ("frame ...").
  std::string Ask(const std::string& name, const std::string& text);
  // Websocket sessions in the engine's table.
  int WebSessions();
  // The system administrator's web login (10003), by default with the
  // fixture's password.
  static std::string AdminLoginText(const std::string& password_digest = kAdminDigest);

  // The engine settings StartWeb starts from (its clock, caps, timings).
  DsEngineConfig web_config_;
  WsDriver driver_;
  std::string root_;
  int web_port_ = 0;
  bool tls_ = false;
};
