// DlgWebSocketSet: the web interface's settings. The websocket service
// (plain or over TLS), the static HTTP service (plain or HTTPS) with its root
// folder, the one port both share, the TLS certificate files, and whether
// user logins are taken from one address only. The server reads them at its
// next start.
#pragma once

#include <cstdint>

#include "console/dialogs/dravik_dialog.h"

class CNTService;

enum WebSocketSetId : int32_t {
  kIdcWebHttpRoot = 1025,
  kIdcWebPort = 1026,
  kIdcWebCaPath = 1027,
  kIdcWebCertPath = 1028,
  kIdcWebKeyPath = 1029,
  kIdcWebHttpFlag = 1050,
  kIdcWebServiceFlag = 1051,
  kIdcWebPickRoot = 1052,
  kIdcWebPickCa = 1053,
  kIdcWebPickCert = 1054,
  kIdcWebPickKey = 1055,
  kIdcWebLoginLimit = 1056,
  kIdcWebLoginLimitIp = 1057,
  kIdcWebHttpLabel = 2514,
  kIdcWebServiceLabel = 2515,
  kIdcWebPortLabel = 2516,
  kIdcWebCaLabel = 2517,
  kIdcWebCertLabel = 2518,
  kIdcWebKeyLabel = 2519,
  kIdcWebRootLabel = 2520,
  kIdcWebLimitLabel = 2521,
  kIdcWebLimitIpLabel = 2522,
};

class DlgWebSocketSet : public DravikDialog {
 public:
  // app_service: the console's own server, asked whether it runs (null:
  // g_AppService).
  explicit DlgWebSocketSet(CNTService* app_service = nullptr);

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnCommand(int32_t id, int32_t code) override;
  void OnOK() override;

 private:
  void ApplyControlRule();
  void PickPath(int32_t button);
  void Refuse(const char* text);

  CNTService* app_service_;
};
