// Relayed tiles (837 through the engine and the fetcher pool from a
// loopback HTTP tile source, answered as 838) beside direct HTTP fetches of
// the same source over kept-alive connections, in the same run with the same
// number of threads, each asking again as soon as its tile is in. Each relay
// client has its own reuse keys, so it keeps its own fetcher and connection.
//   DRAVIK_BENCH_THREADS (default 4), DRAVIK_BENCH_SECONDS (default 5),
//   DRAVIK_BENCH_TILE (bytes, default 16384)
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_driver.h"
#include "bench/rate_runner.h"
#include "foundation/sys/debug_log.h"
#include "mapservice/relay/relay_service.h"
#include "platform/files/state_folder.h"
#include "platform/net/socket.h"
#include "platform/process/process.h"
#include "server/engine/ds_commu.h"
#include "server/engine/upper_services.h"
#include "server/settings/settings.h"
#include "tests/support/engine_start.h"
#include "tests/support/http_test_server.h"
#include "tests/support/packet_client.h"
#include "tests/support/relay_request.h"
#include "tests/support/temp_dir.h"

namespace {

// A kept-alive HTTP/1.1 connection to the source that fetches one path.
class DirectFetcher {
 public:
  DirectFetcher(uint16_t port, const std::string& path)
      : request_("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") {
    fd_ = SocketCreateTcp();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      SocketClose(fd_);
      fd_ = -1;
    }
  }
  ~DirectFetcher() {
    if (fd_ >= 0) SocketClose(fd_);
  }
  DirectFetcher(const DirectFetcher&) = delete;
  DirectFetcher& operator=(const DirectFetcher&) = delete;

  // The body's length, -1 when the fetch failed.
  long Fetch() {
    if (fd_ < 0 || SocketSend(fd_, request_.data(), request_.size()) != static_cast<ssize_t>(request_.size())) {
      return -1;
    }
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return -1;
    }
    const size_t at = buffer_.find("Content-Length:");
    if (at == std::string::npos || at > head_end) return -1;
    const size_t length = strtoul(buffer_.c_str() + at + 15, nullptr, 10);
    const size_t end = head_end + 4 + length;
    while (buffer_.size() < end) {
      if (!Fill()) return -1;
    }
    buffer_.erase(0, end);
    return static_cast<long>(length);
  }

 private:
  bool Fill() {
    char chunk[65536];
    const ssize_t n = SocketRecv(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::string request_;
  std::string buffer_;
  int fd_ = -1;
};

// CPU time of the whole process (every thread: clients, engine, fetchers and
// the source) in microseconds. Per tile it shows the work a fetch costs, which
// a loaded machine's waits do not blur as they blur the rates.
double ProcessCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double CpuUsPerTile(double cpu_us, const RateResult& rate) {
  return rate.done > 0 ? cpu_us / static_cast<double>(rate.done) : 0;
}

void BM_RelayedVersusDirectHttp(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;  // no per-request trace in the measurement
  const int threads = EnvInt("DRAVIK_BENCH_THREADS", 4);
  const int seconds = EnvInt("DRAVIK_BENCH_SECONDS", 5);
  const int tile_size = EnvInt("DRAVIK_BENCH_TILE", 16384);
  const std::string tile(static_cast<size_t>(tile_size), 'T');
  for (auto _ : state) {
    TempDir temp;
    SetStateFolder(temp.path());
    HttpTestServer source([&](const HttpTestRequest&) {
      HttpTestReply reply;
      reply.bytes = HttpTestAnswer("200 OK", tile);
      return reply;
    });

    RateResult relay_rate, direct_rate;
    double relay_cpu_us = 0, direct_cpu_us = 0;
    {
      SetSettingInt("MapRelayAllowPrivate", 1);  // the source is on loopback
      DsCommu engine;
      DsRelayService relay(engine, NoUpperServices(), nullptr, nullptr);
      AllowAnonymousMapLogins(engine);
      engine.SetUpperServices(&relay);
      const uint16_t port = StartOnSystemPort(engine, DsEngineConfig{});
      if (port == 0) {
        state.SkipWithError("engine did not start");
        return;
      }
      std::vector<std::unique_ptr<PacketClient>> clients;
      std::vector<std::vector<uint8_t>> requests;
      for (int t = 0; t < threads; ++t) {
        clients.push_back(std::make_unique<PacketClient>());
        if (!LogInAnonymously(*clients.back(), port)) {
          state.SkipWithError("client could not log in");
          return;
        }
        RelayRequest request;
        request.port = source.port();
        request.key1 = 1000 + t;
        requests.push_back(request.Bytes());
      }
      const double relay_cpu_start = ProcessCpuUs();
      relay_rate = MeasureRate(threads, seconds, [&](int t, uint64_t) {
        PacketClient& client = *clients[static_cast<size_t>(t)];
        ReceivedPacket a;
        return client.Send(837, 0, requests[static_cast<size_t>(t)]) && client.Read(&a, 10000) && a.cmd == 838 &&
               a.body.size() == kHttpMapReqSize + tile.size();
      });
      relay_cpu_us = CpuUsPerTile(ProcessCpuUs() - relay_cpu_start, relay_rate);
      clients.clear();
      engine.StopService(1000);
      engine.SetUpperServices(nullptr);
    }
    {
      std::vector<std::unique_ptr<DirectFetcher>> fetchers;
      for (int t = 0; t < threads; ++t) fetchers.push_back(std::make_unique<DirectFetcher>(source.port(), "/tile"));
      const double direct_cpu_start = ProcessCpuUs();
      direct_rate = MeasureRate(threads, seconds, [&](int t, uint64_t) {
        return fetchers[static_cast<size_t>(t)]->Fetch() == static_cast<long>(tile.size());
      });
      direct_cpu_us = CpuUsPerTile(ProcessCpuUs() - direct_cpu_start, direct_rate);
    }
    const double ratio = direct_rate.per_second > 0 ? relay_rate.per_second / direct_rate.per_second : 0;
    state.counters["relayed_tiles_per_s"] = relay_rate.per_second;
    state.counters["direct_tiles_per_s"] = direct_rate.per_second;
    state.counters["ratio"] = ratio;
    state.counters["relayed_cpu_us_per_tile"] = relay_cpu_us;
    state.counters["direct_cpu_us_per_tile"] = direct_cpu_us;
    printf("threads=%d seconds=%d tile=%d B | relayed (837 through the engine and the fetcher pool): %.0f tiles/s "
           "(%llu failed, %.0f us CPU a tile) | direct HTTP (kept-alive): %.0f tiles/s (%llu failed, %.0f us CPU a "
           "tile) | relayed/direct = %.2f (goal >= 0.70)\n",
           threads, seconds, tile_size, relay_rate.per_second, static_cast<unsigned long long>(relay_rate.failed),
           relay_cpu_us, direct_rate.per_second, static_cast<unsigned long long>(direct_rate.failed), direct_cpu_us,
           ratio);
  }
}
BENCHMARK(BM_RelayedVersusDirectHttp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
