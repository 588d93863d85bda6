#include "bench/hostile_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include "bench/bench_db.h"
#include "bench/probe_server.h"
#include "foundation/codec/bytes.h"
#include "mapservice/relay/http_map_req.h"
#include "platform/threads/clock.h"
#include "database/core/db_query.h"
#include "tests/support/clients/login_body.h"
#include "tests/support/clients/relay_request.h"
#include "tests/support/clients/ws_driver.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/wait_for.h"

namespace {

constexpr uint16_t kRelay = 837;
// A server that stops reading ends a client's sending after this long.
constexpr int kSendTimeoutMs = 15000;
constexpr int kAnswerTimeoutMs = 30000;
constexpr int64_t kWebUser = 20001;
constexpr int64_t kTcpUser = 20002;
// The slow readers of relayed tiles: a small receive buffer (the kernel
// doubles it), and what they read before the web connections come when
// those come second.
constexpr int kReaderBuffer = 64 << 10;
constexpr uint64_t kReadBeforeOthers = 2 << 20;

// A source's answer that announces announced bytes and sends sent of them
// (one body shared by every answer); when that is not all, it stalls then.
HttpTestHandler SourceAnswer(size_t announced, size_t sent) {
  auto body = std::make_shared<const std::string>(sent, 'B');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
  return [head, body, stall = sent < announced](const HttpTestRequest&) {
    HttpTestReply reply;
    reply.bytes = head;
    reply.shared_body = body;
    reply.stall = stall;
    return reply;
  };
}

// Sends count relay requests for the source on loopback port, each with
// reuse keys of its own (from first_key on), so each has a fetcher of its own.
bool AskRelays(PacketClient& client, uint16_t port, int count, int64_t first_key) {
  for (int k = 0; k < count; ++k) {
    RelayRequest request;
    request.port = port;
    request.url = "/answer";
    request.key1 = first_key + k;
    if (!client.Send(kRelay, 0, request.Bytes())) return false;
  }
  return true;
}

// Logs a client in as an anonymous map client that reads nothing: its
// receive buffer is small and fixed, so what it does not read waits in the
// server, not in the kernel.
bool EnterAsNonReader(PacketClient& client, uint16_t port) {
  if (!EnterAsMapClient(client, port)) return false;
  const int small = 4096;
  setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  return true;
}

// Runs send(i) for i in 0..count-1, each on a thread of its own, and waits for all.
template <typename Send>
void SendInParallel(int count, Send send) {
  std::vector<std::thread> senders;
  for (int i = 0; i < count; ++i) senders.emplace_back([&, i] { send(i); });
  for (std::thread& t : senders) t.join();
}

// The token text of a web login answer; empty when there is none.
std::string TokenOf(const std::string& answer) {
  const std::string key = "\"token\":\"";
  const size_t at = answer.find(key);
  return at == std::string::npos ? "" : answer.substr(at + key.size(), 16);
}

template <typename Client>
std::vector<int> FdsOf(const std::vector<std::unique_ptr<Client>>& clients) {
  std::vector<int> fds;
  for (const auto& c : clients) fds.push_back(c->fd());
  return fds;
}

// The settings lines of the user service on the database login names.
std::string UserServiceSettings(const DbLoginSettings& login) {
  return "UserServiceFlag=1\r\nMysqlHost=\"" + login.host + ":" + std::to_string(login.port) + "\"\r\nMysqlUser=\"" +
         login.user + "\"\r\nMysqlPwd=\"plain:" + login.password + "\"\r\nMysqlDbName=\"" + login.dbname + "\"\r\n";
}

// Adds bench user u<id> once the server has made its tables (at its first
// connection to the database).
bool AddUserOnceServed(MYSQL* db, int64_t id) {
  return WaitFor([&] { return ForEachRowBytes(db, "show tables like 'user'", [](MYSQL_ROW, const unsigned long*) {}) == 1; },
                 60000) &&
         AddBenchUsers(db, {id});
}

}  // namespace

RelayReaders::RelayReaders(int sessions, int asks, size_t answer_bytes)
    : sessions_(sessions), asks_(asks), source_(SourceAnswer(answer_bytes, answer_bytes)) {}

bool RelayReaders::Press(const ProbeServer& server) {
  for (int s = 0; s < sessions_; ++s) {
    auto client = std::make_unique<PacketClient>();
    if (!EnterAsNonReader(*client, server.port())) return false;
    AskRelays(*client, source_.port(), asks_, 1000 * s + 1);
    clients_.push_back(std::move(client));
  }
  return true;
}

std::vector<int> RelayReaders::Fds() const { return FdsOf(clients_); }

StalledFetches::StalledFetches(int fetches, size_t announced, size_t sent)
    : fetches_(fetches), source_(SourceAnswer(announced, sent)) {}

bool StalledFetches::Press(const ProbeServer& server) {
  if (!EnterAsNonReader(client_, server.port())) return false;
  AskRelays(client_, source_.port(), fetches_, 1);
  return true;
}

UnfinishedPackets::UnfinishedPackets(int sessions, int32_t packet_bytes)
    : sessions_(sessions), packet_bytes_(packet_bytes) {}

bool UnfinishedPackets::Press(const ProbeServer& server) {
  for (int s = 0; s < sessions_; ++s) {
    auto client = std::make_unique<PacketClient>();
    if (!EnterAsNonReader(*client, server.port())) return false;
    // A server that stops reading ends the sending, not the benchmark.
    const timeval wait{kSendTimeoutMs / 1000, 0};
    setsockopt(client->fd(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    clients_.push_back(std::move(client));
  }
  const std::vector<uint8_t> chunk(1 << 20, 0x5a);
  SendInParallel(sessions_, [&](int s) {
    PacketClient& c = *clients_[static_cast<size_t>(s)];
    if (!c.SendRaw(MsgHeaderBytes(packet_bytes_, 1, 0, 3, 0))) return;
    // All but 4 KiB of the body, which the byte a second never fills.
    for (int64_t left = packet_bytes_ - 4096; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
      if (!c.SendRaw(std::span<const uint8_t>(chunk.data(), n))) return;
    }
  });
  return true;
}

void UnfinishedPackets::Tick() {
  const uint8_t one = 0x5a;
  for (const auto& c : clients_) send(c->fd(), &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::vector<int> UnfinishedPackets::Fds() const { return FdsOf(clients_); }

WebAmplifiers::WebAmplifiers(int connections, size_t request_bytes, std::string point, int keep_seconds)
    : connections_(connections), request_bytes_(request_bytes), point_(std::move(point)), keep_seconds_(keep_seconds) {}

bool WebAmplifiers::Press(const ProbeServer& server) {
  const std::vector<uint8_t> frame = WsTextFrame(ConversionRequest(request_bytes_, point_));
  for (int i = 0; i < connections_; ++i) {
    auto client = std::make_unique<WsClient>();
    // A small receive buffer: the answer waits in the server, not the kernel.
    if (!client->Open(server.web_port(), 4096)) return false;
    client->Send(frame, kSendTimeoutMs);  // one the server ends meanwhile is part of the probe
    clients_.push_back(std::move(client));
  }
  return true;
}

void WebAmplifiers::Tick() {
  if (++ticks_ % keep_seconds_ != 0) return;
  const std::vector<uint8_t> frame = WsTextFrame(R"({"cmdid":10301,"ret":0,"token":"","msg":{"ObjID":"1"}})");
  for (auto& client : clients_) client->Send(frame, 1000);
}

std::vector<int> WebAmplifiers::Fds() const { return FdsOf(clients_); }

WebConverters::WebConverters(const DbLoginSettings& server, int connections, int requests, std::string request)
    : connections_(connections),
      requests_(requests),
      request_(std::move(request)),
      database_(std::make_unique<BenchDatabase>(server, "dvmem")) {}

WebConverters::~WebConverters() = default;

bool WebConverters::ready() const { return database_->db() != nullptr; }

std::string WebConverters::Settings() const { return UserServiceSettings(database_->login()); }

bool WebConverters::Press(const ProbeServer& server) {
  if (!AddUserOnceServed(database_->db(), kWebUser)) return false;
  const std::string name = "u" + std::to_string(kWebUser);
  std::string answer;
  if (!login_.Open(server.web_port()) ||
      !login_.SendText(R"({"cmdid":10001,"ret":0,"token":"","msg":{"user":")" + name + R"(","md5pwd":")" +
                       Md5Hex(name + "P" + name) + R"("}})") ||
      !login_.ReadUntil("\"cmdid\":10002", &answer, kAnswerTimeoutMs)) {
    return false;
  }
  const std::string token = TokenOf(answer);
  if (token.empty()) return false;
  for (int i = 0; i < connections_; ++i) {
    auto client = std::make_unique<WsClient>();
    if (!client->Open(server.web_port()) ||
        !client->SendText(R"({"cmdid":10005,"ret":0,"token":")" + token + R"("})") ||
        !client->ReadUntil("\"cmdid\":10006", &answer, kAnswerTimeoutMs) ||
        answer.find("\"ret\":1") == std::string::npos) {
      return false;
    }
    clients_.push_back(std::move(client));
  }
  const std::vector<uint8_t> frame = WsTextFrame(request_);
  SendInParallel(connections_, [&](int i) {
    for (int k = 0; k < requests_ && clients_[static_cast<size_t>(i)]->Send(frame, kSendTimeoutMs); ++k) {
    }
  });
  return true;
}

std::vector<int> WebConverters::Fds() const { return FdsOf(clients_); }

SlowTileReader::SlowTileReader(std::string who, Login login) : who_(std::move(who)), login_(std::move(login)) {}

SlowTileReader::~SlowTileReader() {
  if (thread_.joinable()) thread_.join();
}

bool SlowTileReader::Begin(uint16_t port, uint16_t source_port, int tiles, int64_t first_key, int64_t read_rate,
                           int recv_buffer) {
  tiles_ = tiles;
  if (!login_(client_, port, recv_buffer) || !AskRelays(client_, source_port, tiles, first_key)) return false;
  client_.read_rate = read_rate;
  begun_ms_ = MonotonicMs();
  started_ = true;
  thread_ = std::thread([this, tiles] { Read(tiles); });
  return true;
}

void SlowTileReader::Read(int tiles) {
  for (int k = 0; k < tiles; ++k) {
    ReceivedPacket p;
    // At the slowest rate the probe reads, a whole tile takes well under this.
    if (!client_.ReadUntil(kRelay + 1, &p, 4 * kAnswerTimeoutMs)) break;
    const bool has_header = p.body.size() >= kHttpMapReqSize;
    answers_.emplace_back(has_header ? static_cast<int64_t>(p.body.size() - kHttpMapReqSize) : -1,
                          has_header ? LoadI32(p.body.data() + kHmrResult) : 0);
  }
  done_ms_ = MonotonicMs();
  done_ = true;
}

std::string SlowTileReader::Finish(size_t tile_bytes, std::vector<std::pair<std::string, double>>* counters) {
  if (thread_.joinable()) thread_.join();
  if (!started_) {
    counters->emplace_back(who_ + "_whole", 0);
    return who_ + ": COULD NOT LOG IN AND ASK";
  }
  int whole = 0;
  std::string each;
  for (const auto& [bytes, result] : answers_) {
    whole += bytes == static_cast<int64_t>(tile_bytes) && result == static_cast<int32_t>(tile_bytes) ? 1 : 0;
    each += (each.empty() ? "" : ", ") + std::to_string(bytes) + " bytes/result " + std::to_string(result);
  }
  const bool ended = client_.closed() || EndedByServer({client_.fd()}) == 1;
  char text[160];
  snprintf(text, sizeof text, ": %llu bytes read in %.0f s; %d of its %d answers came, %d whole (",
           static_cast<unsigned long long>(client_.bytes_read()), (done_ms_ - begun_ms_) / 1000.0,
           static_cast<int>(answers_.size()), tiles_, whole);
  counters->emplace_back(who_ + "_MB", client_.bytes_read() / 1e6);
  counters->emplace_back(who_ + "_whole", whole);
  counters->emplace_back(who_ + "_ended", ended ? 1 : 0);
  return who_ + text + each + "), " + (ended ? "SESSION ENDED BY THE SERVER" : "session kept");
}

RelayTilesAmongAmplifiers::RelayTilesAmongAmplifiers(const DbLoginSettings& server, bool amplifiers_first,
                                                     int connections, int tiles, size_t tile_bytes, int64_t read_rate)
    : amplifiers_first_(amplifiers_first),
      tiles_(tiles),
      tile_bytes_(tile_bytes),
      read_rate_(read_rate),
      database_(std::make_unique<BenchDatabase>(server, "dvtile")),
      source_(SourceAnswer(tile_bytes, tile_bytes)),
      amplifiers_(connections, 64000, "1e300,1e300", 7),
      admin_("administrator", [](PacketClient& c, uint16_t port, int recv_buffer) {
        return ProbeAdministratorLogin(c, port, recv_buffer);
      }),
      user_("user", [](PacketClient& c, uint16_t port, int recv_buffer) {
        return LogInBenchUser(c, port, kTcpUser, recv_buffer);
      }) {}

RelayTilesAmongAmplifiers::~RelayTilesAmongAmplifiers() = default;

bool RelayTilesAmongAmplifiers::ready() const { return database_->db() != nullptr; }

std::string RelayTilesAmongAmplifiers::Settings() const { return UserServiceSettings(database_->login()); }

bool RelayTilesAmongAmplifiers::Press(const ProbeServer& server) {
  if (!AddUserOnceServed(database_->db(), kTcpUser)) return false;
  if (amplifiers_first_) {
    amplifiers_came_ms_ = MonotonicMs();
    if (!amplifiers_.Press(server)) return false;
    // Time for the web thread to make their answers, which then wait unread.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ended_at_overlap_ = EndedByServer(amplifiers_.Fds());
    return BeginReaders(server.port());
  }
  if (!BeginReaders(server.port())) return false;
  // Well into their first tiles, as the issue's readers were.
  WaitFor([&] { return admin_.bytes_read() >= kReadBeforeOthers && user_.bytes_read() >= kReadBeforeOthers; }, 30000);
  amplifiers_came_ms_ = MonotonicMs();
  const bool pressed = amplifiers_.Press(server);
  ended_at_overlap_ = EndedByServer(amplifiers_.Fds());
  return pressed;
}

void RelayTilesAmongAmplifiers::Tick() {
  amplifiers_.Tick();
  const std::vector<int> fds = amplifiers_.Fds();
  if (all_ended_ms_ == 0 && EndedByServer(fds) == static_cast<int>(fds.size())) all_ended_ms_ = MonotonicMs();
}

bool RelayTilesAmongAmplifiers::BeginReaders(uint16_t port) {
  return admin_.Begin(port, source_.port(), tiles_, 1, read_rate_, kReaderBuffer) &&
         user_.Begin(port, source_.port(), tiles_, 101, read_rate_, kReaderBuffer);
}

std::string RelayTilesAmongAmplifiers::Outcome(std::vector<std::pair<std::string, double>>* counters) {
  const std::string web = std::to_string(amplifiers_.Fds().size()) + " web connections";
  std::string fared = "  the " + web + ": " + std::to_string(ended_at_overlap_) + " ended by the server " +
                      (amplifiers_first_ ? "when the readers began" : "when the last of them was in") + ", ";
  fared += all_ended_ms_ == 0 ? std::string("some still open at the end")
                              : "all ended " + std::to_string((all_ended_ms_ - amplifiers_came_ms_ + 500) / 1000) +
                                    " s after the first came";
  counters->emplace_back("web_ended_at_overlap", ended_at_overlap_);
  return fared + "\n  " + admin_.Finish(tile_bytes_, counters) + "\n  " + user_.Finish(tile_bytes_, counters);
}
