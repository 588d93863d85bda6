/*
 * Runs the engine with its web interface and talks to it through the driver's text commands. SetUp
 * lays out the web root; MakeCertificates writes the files whose paths StartWeb puts in the
 * settings, so it comes before a TLS start. StartWeb records the web port and the TLS choice, from
 * which Url, Open and Get build their commands.
 */
#include "tests/support/processes/web_fixture.h"

#include <sys/stat.h>

#include <cstdio>

#include "server/web/ws_server.h"
#include "tests/support/peers/test_cert_authority.h"
#include "tests/support/processes/engine_start.h"

void WebFixture::SetUp() {
  SessionFixture::SetUp();
  root_ = temp_.File("www");
  mkdir(root_.c_str(), 0700);
  WriteFileText(root_ + "/index.html", "<p>web root</p>");
  // Lies beside the root, not in it, so a test can tell whether a request gets out of the served
  // folder.
  WriteFileText(temp_.File("secret.txt"), "outside the root");
  ASSERT_TRUE(driver_.ok());
}

void WebFixture::StartWeb(int service_flag, int http_flag, uint32_t table_size, bool web_starts) {
  // The engine takes a port of the system's choice; the web interface is told
  // its port in the settings, which another test may take before the library
  // binds it: such a start is tried again with another.
  web_port_ = StartOnFreeTcpPort([&](uint16_t port) {
    engine_.m_Settings.Write([&](SettingsValues& v) {
      WebSocketSetting& w = v.web;
      w.service_flag = service_flag;
      w.http_flag = http_flag;
      w.port = port;
      snprintf(w.http_root, sizeof(w.http_root), "%s", root_.c_str());
      snprintf(w.cert_path, sizeof(w.cert_path), "%s", temp_.File("server.pem").c_str());
      snprintf(w.key_path, sizeof(w.key_path), "%s", temp_.File("server.key").c_str());
    });
    DsEngineConfig config = web_config_;
    config.web_service = true;
    config.client_table_size = table_size;
    tls_ = service_flag > 1 || http_flag > 1;
    if (StartOnSystemPort(engine_, config) == 0) return PortStart::kFailed;
    // When the web interface is expected to stay down, a started engine is enough; otherwise its
    // absence would count as a taken port and be tried again.
    if (!web_starts || engine_.web().IsRunning()) return PortStart::kStarted;
    // The engine itself did start, so it is stopped before another try starts it with a new port.
    engine_.StopService(1000);
    return PortStart::kPortTaken;
  });
  if (web_port_ == 0) FAIL() << "the engine or its web interface did not start\n" << DebugLogText();
  port_ = engine_.ListenPort();
}

void WebFixture::MakeCertificates() {
  TestCertAuthority ca("web test authority");
  const TestCertKey server = ca.Issue("localhost");
  WriteFileText(temp_.File("ca.pem"), ca.CertPem());
  WriteFileText(temp_.File("server.pem"), server.cert_pem);
  WriteFileText(temp_.File("server.key"), server.key_pem);
}

std::string WebFixture::Url() const {
  return (tls_ ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(web_port_);
}

std::string WebFixture::Open(const std::string& name, const std::string& protocol) {
  std::string line = "open " + name + " " + Url() + " " + protocol;
  if (tls_) line += " " + temp_.File("ca.pem");
  return driver_.Do(line);
}

std::string WebFixture::Get(const std::string& path) {
  return driver_.Do("get " + std::to_string(web_port_) + " " + path + (tls_ ? " " + temp_.File("ca.pem") : ""));
}

std::string WebFixture::Ask(const std::string& name, const std::string& text) {
  // A failed send is recorded but does not end the call, so the recv is still issued.
  EXPECT_EQ(driver_.Do("send " + name + " " + text), "ok");
  return driver_.Do("recv " + name);
}

std::string WebFixture::AdminLoginText(const std::string& password_digest) {
  // md5pwd is the MD5 of the administrator's name followed directly by the password digest, with
  // no separator.
  return R"({"cmdid":10003,"ret":0,"token":"","msg":{"user":")" + std::string(kSuperAdminName) +
         R"(","md5pwd":")" + Md5Hex(std::string(kSuperAdminName) + password_digest) + R"("}})";
}

int WebFixture::WebSessions() {
  int n = 0;
  engine_.ForEachSession([&](DsConnect& s) { n += s.IsWebsocket() ? 1 : 0; });
  return n;
}
