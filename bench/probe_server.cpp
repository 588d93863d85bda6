#include "bench/probe_server.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/clients/ws_client.h"
#include "platform/net/socket.h"
#include "platform/threads/clock.h"
#include "server/session/login_record.h"
#include "tests/support/clients/login_body.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/ws_driver.h"
#include "tests/support/processes/wait_for.h"

namespace {

// Generous: a check fails only when the server does not serve it at all.
constexpr int kCheckMs = 30000;
constexpr int kStartMs = 60000;
// The login answer's value for an administrator logged in over the packet port.
constexpr uint32_t kConsoleAdminLoggedIn = 405;

bool ServesWebsocket(uint16_t port) {
  const int fd = OpenWebsocket(port);
  if (fd < 0) return false;
  SocketClose(fd);
  return true;
}

bool AnonymousLogin(uint16_t port) {
  PacketClient client;
  return EnterAsMapClient(client, port);
}

bool TcpAdministratorPacket(uint16_t port) {
  LoginOptions admin;
  admin.kind = '2';
  admin.name = std::string(kSuperAdminName);
  admin.password_digest = PwdDigestText(kProbeAdminPassword);
  PacketClient client;
  ReceivedPacket answer;
  if (!client.Connect(port) || !client.ReadGreeting(nullptr, kCheckMs) ||
      !client.Send(701, 0, LoginBody(client, admin)) || !client.ReadUntil(702, &answer, kCheckMs) ||
      answer.value != kConsoleAdminLoggedIn) {
    return false;
  }
  const std::vector<uint8_t> body(20 << 10, 'k');
  return client.Send(3, 0, body) && client.ReadUntil(4, &answer, kCheckMs);
}

bool WebAdministratorMessage(uint16_t web_port) {
  static const std::string conversion = ConversionRequest(100 << 10);
  WsClient ws;
  std::string text;
  return ws.Open(web_port) && ws.SendText(WebAdminLogin()) && ws.ReadUntil("\"cmdid\":10004", &text, kCheckMs) &&
         text.find("\"ret\":1") != std::string::npos && ws.SendText(conversion) &&
         ws.ReadUntil("\"cmdid\":10401", &text, kCheckMs);
}

}  // namespace

int64_t ProcessMemoryBytes(pid_t pid, const char* field) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  }
  return -1;
}

bool ProbeServer::Start(const std::string& extra_settings) {
  const std::string home = temp_.File("server");
  std::filesystem::create_directories(home + "/maps");
  web_port_ = FreeTcpPort();
  home_.Prepare(home, "LoginPwd=\"plain:" + std::string(kProbeAdminPassword) +
                          "\"\r\nMapServiceFlag=1\r\nMapServicePath=\"" + home +
                          "/maps\"\r\nMapRelayAllowPrivate=1\r\nWebSocketServiceFlag=1\r\nWebSocketPort=" +
                          std::to_string(web_port_) + "\r\n" + extra_settings);
  return home_.Start() && WaitFor([&] { return ServesWebsocket(web_port_); }, kStartMs);
}

bool ProbeServer::Stop() { return home_.Stop(); }

std::string ConversionRequest(size_t bytes, const std::string& point) {
  std::string text = R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":1,"Latlngs":[)";
  const std::string tail = "]}}";
  while (text.size() + point.size() + 1 + tail.size() <= bytes) text += point + ",";
  text.pop_back();  // the last comma
  return text + tail;
}

std::string WebAdminLogin() {
  const std::string admin(kSuperAdminName);
  return R"({"cmdid":10003,"ret":0,"token":"","msg":{"user":")" + admin + R"(","md5pwd":")" +
         Md5Hex(admin + PwdDigestText(kProbeAdminPassword)) + R"("}})";
}

std::string ServedCounts::Text() const {
  const std::string of = "/" + std::to_string(tries);
  return "anonymous logins " + std::to_string(logins) + of + ", TCP 20 KiB packets " + std::to_string(tcp_packets) +
         of + ", web 100 KiB messages " + std::to_string(web_messages) + of;
}

ServedMeanwhile::ServedMeanwhile(const ProbeServer& server)
    : port_(server.port()), web_port_(server.web_port()), thread_([this] { Run(); }) {}

void ServedMeanwhile::Run() {
  while (!stop_.load()) {
    const uint64_t round_end = MonotonicMs() + 1000;
    ++counts_.tries;
    counts_.logins += AnonymousLogin(port_);
    counts_.tcp_packets += TcpAdministratorPacket(port_);
    counts_.web_messages += WebAdministratorMessage(web_port_);
    while (!stop_.load() && MonotonicMs() < round_end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServedCounts ServedMeanwhile::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return counts_;
}
