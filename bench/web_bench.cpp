// Websocket round trips against the real web interface (a token test, which
// the adapter answers itself) beside the engine's TCP keep-alive round trips,
// in the same run and with the same number of connections. Reports both
// rates, their latencies and the websocket cost per round trip relative to TCP.
//   DRAVIK_BENCH_CLIENTS (default 1000), DRAVIK_BENCH_SECONDS (default 5)
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_driver.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/process.h"
#include "platform/net/socket.h"
#include "server/engine/ds_commu.h"
#include "server/web/answers/ws_answer.h"
#include "tests/support/clients/packet_client.h"

namespace {

constexpr char kRequest[] = R"({"cmdid":10007,"ret":0,"token":""})";

// A websocket client connection after its upgrade; -1 when it failed.
int OpenWebsocket(uint16_t port) {
  const int fd = SocketCreateTcp();
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    SocketClose(fd);
    return -1;
  }
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: ws\r\n\r\n";
  SocketSend(fd, upgrade.data(), upgrade.size());
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && SocketRecv(fd, &c, 1) == 1) head.push_back(c);
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    SocketClose(fd);
    return -1;
  }
  return fd;
}

// One masked text frame (a zero mask key leaves the payload as it is).
std::vector<uint8_t> TextFrame(const char* text) {
  const size_t n = strlen(text);
  std::vector<uint8_t> frame = {0x81, static_cast<uint8_t>(0x80 | n), 0, 0, 0, 0};
  frame.insert(frame.end(), text, text + n);
  return frame;
}

void BM_WebsocketVersusTcp(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;  // no per-connection trace in the measurement
  const int clients = EnvInt("DRAVIK_BENCH_CLIENTS", 1000);
  const int seconds = EnvInt("DRAVIK_BENCH_SECONDS", 5);
  const int threads = EnvInt("DRAVIK_BENCH_THREADS", 2);
  for (auto _ : state) {
    DsCommu engine;
    DsEngineConfig config;
    config.listen_port = 0;  // the system picks a free port
    config.web_service = true;
    const int web_port = FreeTcpPort();
    engine.m_Settings.Write([&](SettingsValues& v) {
      v.web.service_flag = 1;
      v.web.port = web_port;
    });
    engine.Configure(config);
    engine.InitClientTable();
    if (!engine.StartService()) {
      state.SkipWithError("engine did not start");
      return;
    }
    LoadResult ws_result, tcp_result;
    {
      std::vector<Conn> conns(static_cast<size_t>(clients));
      const size_t answer = 2 + FormatWsFrame(10008, 1, "").size();
      for (auto& c : conns) {
        c.fd = OpenWebsocket(static_cast<uint16_t>(web_port));
        if (c.fd < 0) {
          state.SkipWithError("websocket client could not connect");
          return;
        }
        SocketSetNonBlocking(c.fd);
        c.request = TextFrame(kRequest);
        c.answer_size = answer;
      }
      ws_result = Drive(conns, seconds, threads);
      for (auto& c : conns) SocketClose(c.fd);
    }
    {
      std::vector<std::unique_ptr<PacketClient>> owners;
      std::vector<Conn> conns;
      if (!OpenKeepAliveClients(engine.ListenPort(), clients, &owners, &conns)) {
        state.SkipWithError("client could not connect");
        return;
      }
      tcp_result = Drive(conns, seconds, threads);
    }
    engine.StopService(1000);
    const double cost = ws_result.rps > 0 ? tcp_result.rps / ws_result.rps : 0;
    state.counters["ws_rps"] = ws_result.rps;
    state.counters["ws_p99_us"] = ws_result.p99_us;
    state.counters["tcp_rps"] = tcp_result.rps;
    state.counters["tcp_p99_us"] = tcp_result.p99_us;
    state.counters["ws_cost"] = cost;
    printf("clients=%d seconds=%d websocket: %.0f req/s p50 %.0f us p99 %.0f us | tcp keep-alive: %.0f req/s "
           "p50 %.0f us p99 %.0f us | websocket time per round trip = %.2f x tcp\n",
           clients, seconds, ws_result.rps, ws_result.p50_us, ws_result.p99_us, tcp_result.rps, tcp_result.p50_us,
           tcp_result.p99_us, cost);
  }
}
BENCHMARK(BM_WebsocketVersusTcp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
