/*
 * Starts a server process on a temporary home, reads its memory from /proc and measures whether it
 * keeps answering clients under load. Two threads run about one round a second: one logs in fresh
 * clients of three kinds in turn, the other reuses a single administrator connection. Each check
 * goes through Count, which times it and adds the outcome to a CheckTimes. The threads write
 * separate counts, which Stop brings together after joining both; the totals are then judged,
 * printed or turned into counters.
 */
#include "bench/probe_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

// An accepted websocket is enough; it is closed at once. ProbeServer::Start polls this to learn
// that the server is up.
bool ServesWebsocket(uint16_t port) {
  const int fd = OpenWebsocket(port);
  if (fd < 0) return false;
  SocketClose(fd);
  return true;
}

// The times of one check in ms since start_us, as the checks report them.
struct Timing {
  // Runs from construction, so connecting and logging in count towards whole_ms.
  uint64_t start_us = MonotonicUs();
  uint64_t request_us = 0;  // when its request began to go
  double answer_ms = 0, whole_ms = 0;

  void Request() { request_us = MonotonicUs(); }
  // The send and the read are evaluated as its argument, so the clock is read only after they end.
  // ok passes through unchanged; times of a failed check are set too, but CheckTimes::Add drops
  // them.
  bool Answered(bool ok) {
    const uint64_t now = MonotonicUs();
    answer_ms = (now - request_us) / 1000.0;
    whole_ms = (now - start_us) / 1000.0;
    return ok;
  }
};

// The connect and the greeting come before Request, so they count in whole_ms but not in
// answer_ms. Any 702 will do; its value is not looked at.
bool AnonymousLogin(uint16_t port, Timing* t) {
  PacketClient client;
  ReceivedPacket answer;
  if (!client.Connect(port) || !client.ReadGreeting(nullptr, kCheckMs)) return false;
  t->Request();
  return t->Answered(client.Send(701, 0, LoginBody(client, LoginOptions{})) && client.ReadUntil(702, &answer, kCheckMs));
}

// A keep-alive with body_bytes of body, timed from its sending to its answer.
bool TimedKeepAlive(PacketClient& client, size_t body_bytes, Timing* t) {
  // Filled before the request time is taken, so that building a 2 MiB body does not count as the
  // server's delay.
  const std::vector<uint8_t> body(body_bytes, 'k');
  ReceivedPacket answer;
  t->Request();
  return t->Answered(client.Send(3, 0, body) && client.ReadUntil(4, &answer, kCheckMs));
}

bool TcpAdministratorPacket(uint16_t port, Timing* t) {
  PacketClient client;
  return ProbeAdministratorLogin(client, port) && TimedKeepAlive(client, 20 << 10, t);
}

bool WebAdministratorMessage(uint16_t web_port, Timing* t) {
  // Built on the first call and reused, since its content is the same for each check.
  static const std::string conversion = ConversionRequest(100 << 10);
  WsClient ws;
  std::string text;
  if (!ws.Open(web_port) || !ws.SendText(WebAdminLogin()) || !ws.ReadUntil("\"cmdid\":10004", &text, kCheckMs) ||
      text.find("\"ret\":1") == std::string::npos) {
    return false;
  }
  // Reached only after a login answer holding "ret":1; a refused login fails the check before any
  // conversion is sent.
  t->Request();
  return t->Answered(ws.SendText(conversion) && ws.ReadUntil("\"cmdid\":10401", &text, kCheckMs));
}

// Adds one check's outcome to times.
void Count(CheckTimes* times, const std::function<bool(Timing*)>& check) {
  Timing t;
  const bool ok = check(&t);
  times->Add(ok, t.answer_ms, t.whole_ms);
}

double MaxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 3, 10, 20 gives 6.5. Empty gives 0.
double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Ms(double ms) {
  char text[32];
  snprintf(text, sizeof text, ms < 10 ? "%.1f ms" : "%.0f ms", ms);
  return text;
}

}  // namespace

bool ProbeAdministratorLogin(PacketClient& client, uint16_t port, int recv_buffer) {
  LoginOptions admin;
  admin.kind = '2';
  admin.name = std::string(kSuperAdminName);
  admin.password_digest = PwdDigestText(kProbeAdminPassword);
  ReceivedPacket answer;
  return client.Connect(port, recv_buffer) && client.ReadGreeting(nullptr, kCheckMs) &&
         client.Send(701, 0, LoginBody(client, admin)) && client.ReadUntil(702, &answer, kCheckMs) &&
         answer.value == kConsoleAdminLoggedIn;
}

int64_t ProcessMemoryBytes(pid_t pid, const char* field) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    // The colon in the prefix keeps a field from matching a longer name. stoll skips the blanks
    // and stops at the unit; the kernel counts in kB, so "VmRSS:  2048 kB" gives 2097152.
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  }
  return -1;
}

// The maps folder and the web port must exist before Prepare, because the settings name both.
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

// Adds points while one more, its comma and the tail still fit, so the result stays below bytes,
// which must have room for at least one point. With 102400 and the default point: 66 bytes of
// head, 4872 points of 21 bytes with their commas, less the last comma, and 3 of tail make 102380.
std::string ConversionRequest(size_t bytes, const std::string& point) {
  std::string text = R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":1,"Latlngs":[)";
  const std::string tail = "]}}";
  while (text.size() + point.size() + 1 + tail.size() <= bytes) text += point + ",";
  text.pop_back();  // the last comma
  return text + tail;
}

std::string WebAdminLogin() {
  const std::string admin(kSuperAdminName);
  // The digest covers the name followed by the password's digest text. Both strings go in
  // unescaped, so the name must hold no quote or backslash.
  return R"({"cmdid":10003,"ret":0,"token":"","msg":{"user":")" + admin + R"(","md5pwd":")" +
         Md5Hex(admin + PwdDigestText(kProbeAdminPassword)) + R"("}})";
}

// Failed tries raise only tries, so both vectors hold exactly answered entries.
void CheckTimes::Add(bool ok, double answer, double whole) {
  ++tries;
  if (!ok) return;
  ++answered;
  answer_ms.push_back(answer);
  whole_ms.push_back(whole);
}

double CheckTimes::MaxAnswer() const { return MaxOf(answer_ms); }
double CheckTimes::MedianAnswer() const { return MedianOf(answer_ms); }
double CheckTimes::MaxWhole() const { return MaxOf(whole_ms); }
double CheckTimes::MedianWhole() const { return MedianOf(whole_ms); }

// Of 20 tries with 18 answered, one of them after 2500 ms, a limit of 2000 gives 2 + 1 = 3. An
// answer at exactly the limit is not late.
int CheckTimes::Late(double limit_ms) const {
  return tries - answered +
         static_cast<int>(std::count_if(answer_ms.begin(), answer_ms.end(), [&](double ms) { return ms > limit_ms; }));
}

std::string CheckTimes::Text() const {
  std::string text = std::to_string(answered) + "/" + std::to_string(tries) + " answered";
  if (answered > 0) {
    text += ", request to answer max " + Ms(MaxAnswer()) + ", median " + Ms(MedianAnswer()) + "; whole check max " +
            Ms(MaxWhole()) + ", median " + Ms(MedianWhole());
  }
  // Unlike Late, leaves out the unanswered tries, which get their own note below. The "2 s" and
  // "30 s" in these texts are written out and must follow kServedWithinMs and kCheckMs.
  const int over = static_cast<int>(std::count_if(answer_ms.begin(), answer_ms.end(),
                                                  [](double ms) { return ms > kServedWithinMs; }));
  if (over > 0) text += "; OVER 2 s: " + std::to_string(over) + " answered later than 2 s after the request";
  if (answered < tries) text += "; NOT ANSWERED within 30 s or refused: " + std::to_string(tries - answered);
  return text;
}

// A kind without tries passes, as 0 equals 0.
bool ServedCounts::AllServed() const {
  return logins.answered == logins.tries && tcp_packets.answered == tcp_packets.tries &&
         web_messages.answered == web_messages.tries && kept_admin.answered == kept_admin.tries && !kept_admin_ended;
}

bool ServedCounts::AllWithin() const {
  return AllServed() && logins.Late(kServedWithinMs) + tcp_packets.Late(kServedWithinMs) +
                                web_messages.Late(kServedWithinMs) + kept_admin.Late(kServedWithinMs) ==
                            0;
}

std::string ServedCounts::Text() const {
  return "    anonymous logins (a fresh client each second): " + logins.Text() +
         "\n    TCP administrators' 20 KiB keep-alives (a fresh login each second): " + tcp_packets.Text() +
         "\n    web administrators' 100 KiB conversions (a fresh login each second): " + web_messages.Text() +
         "\n    the kept TCP administrator's 2 MiB keep-alives (logged in before the clients, one a second): " +
         kept_admin.Text() + (kept_admin_ended ? "; ITS SESSION WAS ENDED" : "");
}

void ServedCounts::AddTo(std::vector<std::pair<std::string, double>>* counters) const {
  const std::pair<const char*, const CheckTimes*> kinds[] = {
      {"login", &logins}, {"tcp20k", &tcp_packets}, {"web100k", &web_messages}, {"kept2m", &kept_admin}};
  for (const auto& [name, times] : kinds) {
    // Both times are from request to answer and are 0 when nothing was answered; the late counter
    // then equals the tries.
    counters->emplace_back(std::string(name) + "_max_ms", times->MaxAnswer());
    counters->emplace_back(std::string(name) + "_median_ms", times->MedianAnswer());
    counters->emplace_back(std::string(name) + "_late", times->Late(kServedWithinMs));
  }
}

ServedMeanwhile::ServedMeanwhile(const ProbeServer& server) : port_(server.port()), web_port_(server.web_port()) {
  // Logged in before the probe's clients begin, so that they find it there.
  kept_logged_in_ = ProbeAdministratorLogin(kept_, port_);
  // The threads start last, so they read kept_logged_in_ and the ports without a lock. A failed
  // login is not reported here; it shows as unanswered tries of the kept administrator.
  thread_ = std::thread([this] { Run(); });
  kept_thread_ = std::thread([this] { RunKeptAdmin(); });
}

void ServedMeanwhile::Run() {
  while (!stop_.load()) {
    // The second is counted from the round's start. A round that takes longer is followed by the
    // next at once, with no catching up.
    const uint64_t round_end = MonotonicMs() + 1000;
    Count(&counts_.logins, [&](Timing* t) { return AnonymousLogin(port_, t); });
    Count(&counts_.tcp_packets, [&](Timing* t) { return TcpAdministratorPacket(port_, t); });
    Count(&counts_.web_messages, [&](Timing* t) { return WebAdministratorMessage(web_port_, t); });
    while (!stop_.load() && MonotonicMs() < round_end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs apart from Run, so a slow 2 MiB exchange does not hold up the fresh clients. Once the
// connection is closed, each further round counts as a failed try without sending.
void ServedMeanwhile::RunKeptAdmin() {
  while (!stop_.load()) {
    const uint64_t round_end = MonotonicMs() + 1000;
    // The whole check of the kept administrator is its keep-alive alone.
    Count(&kept_admin_, [&](Timing* t) { return kept_logged_in_ && !kept_.closed() && TimedKeepAlive(kept_, 2 << 20, t); });
    while (!stop_.load() && MonotonicMs() < round_end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A login that failed at the start does not count as an ended session.
  kept_admin_ended_ = kept_logged_in_ && kept_.closed();
}

ServedCounts ServedMeanwhile::Stop() {
  // Both loops see this within about 20 ms while waiting, but a check under way runs to its answer
  // or time-out first. The joins must precede the copies below, as the counts have no lock. A
  // second call, such as the destructor's, finds nothing to join and returns the same counts.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (kept_thread_.joinable()) kept_thread_.join();
  counts_.kept_admin = kept_admin_;
  counts_.kept_admin_ended = kept_admin_ended_;
  return counts_;
}
