// Websocket round trips against the real web interface (a token test, which
// the adapter answers itself) beside the engine's TCP keep-alive round trips,
// in the same run and with the same number of connections. Reports both
// rates, their latencies and the websocket cost per round trip relative to TCP.
//   DRAVIK_BENCH_CLIENTS (default 1000), DRAVIK_BENCH_SECONDS (default 5)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_driver.h"
#include "tests/support/clients/ws_client.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/process.h"
#include "platform/net/socket.h"
#include "server/engine/ds_commu.h"
#include "server/web/answers/ws_answer.h"
#include "tests/support/clients/packet_client.h"

namespace {

constexpr char kRequest[] = R"({"cmdid":10007,"ret":0,"token":""})";

void BM_WebsocketVersusTcp(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;  // no per-connection trace in the measurement
  const int clients = EnvInt("DRAVIK_BENCH_CLIENTS", 1000);
  const int seconds = EnvInt("DRAVIK_BENCH_SECONDS", 5);
  const int threads = EnvInt("DRAVIK_BENCH_THREADS", 2);
  for (auto _ : state) {
    DsCommu engine;
    const int web_port = StartWebEngine(engine, clients);
    if (web_port == 0) {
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
        c.request = WsTextFrame(kRequest);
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
