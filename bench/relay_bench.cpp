// Relayed tiles (837 through the engine and the fetcher pool from a
// loopback HTTP tile source, answered as 838) beside direct HTTP fetches of
// the same source over kept-alive connections, in the same run with the same
// number of threads, each asking again as soon as its tile is in. Each relay
// client has its own reuse keys, so it keeps its own fetcher and connection.
// Beside them, the protocol-bound ceiling measured in the same run: the
// direct fetches plus the digest and cipher of each answer's bytes at both
// ends, with the relay's rate as a share of it and the CPU that work costs.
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
#include "bench/loopback_round_trip.h"
#include "bench/protocol_ceiling.h"
#include "bench/rate_runner.h"
#include "foundation/sys/debug_log.h"
#include "mapservice/relay/relay_service.h"
#include "platform/files/state_folder.h"
#include "platform/net/socket.h"
#include "platform/process/process.h"
#include "server/engine/ds_commu.h"
#include "server/engine/upper_services.h"
#include "server/settings/settings.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/relay_request.h"
#include "tests/support/peers/http_test_server.h"
#include "tests/support/processes/engine_start.h"
#include "tests/support/processes/temp_dir.h"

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

  // The body's length, -1 when the fetch failed; the body stays in body().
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
    body_.assign(buffer_.begin() + static_cast<long>(head_end + 4), buffer_.begin() + static_cast<long>(end));
    buffer_.erase(0, end);
    return static_cast<long>(length);
  }
  const std::vector<uint8_t>& body() const { return body_; }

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
  std::vector<uint8_t> body_;
  int fd_ = -1;
};

// CPU time per tile of the whole process (every thread: clients, engine,
// fetchers and the source). It shows the work a fetch costs, which a loaded
// machine's waits do not blur as they blur the rates.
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

    std::vector<std::vector<uint8_t>> requests;  // each relay client's 837 body
    RateResult relay_rate, direct_rate, ceiling_rate;
    double relay_cpu_us = 0, direct_cpu_us = 0, ceiling_cpu_us = 0;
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
      // The 838 answer's body is the request record and the tile.
      std::vector<ProtocolCrypto> crypto(static_cast<size_t>(threads));
      std::vector<std::vector<uint8_t>> bodies(static_cast<size_t>(threads));
      const double ceiling_cpu_start = ProcessCpuUs();
      ceiling_rate = MeasureRate(threads, seconds, [&](int t, uint64_t) {
        DirectFetcher& fetcher = *fetchers[static_cast<size_t>(t)];
        if (fetcher.Fetch() != static_cast<long>(tile.size())) return false;
        std::vector<uint8_t>& body = bodies[static_cast<size_t>(t)];
        body = requests[static_cast<size_t>(t)];
        body.insert(body.end(), fetcher.body().begin(), fetcher.body().end());
        return crypto[static_cast<size_t>(t)].Run(body);
      });
      ceiling_cpu_us = CpuUsPerTile(ProcessCpuUs() - ceiling_cpu_start, ceiling_rate);
    }
    // The relay's one hop beyond the direct fetch: the client's socket to the engine.
    const RateResult hop_rate = MeasureLoopbackRoundTrips(threads, seconds, kPacketOverhead + requests[0].size(),
                                                          kPacketOverhead + kHttpMapReqSize + tile.size());
    const double with_hop = OneAfterTheOther(ceiling_rate.per_second, hop_rate.per_second);
    const double ratio = direct_rate.per_second > 0 ? relay_rate.per_second / direct_rate.per_second : 0;
    const double ceiling_ratio = ceiling_rate.per_second > 0 ? relay_rate.per_second / ceiling_rate.per_second : 0;
    // What the digest and cipher at both ends add to a direct fetch.
    const double crypto_cpu_us = ceiling_cpu_us > direct_cpu_us ? ceiling_cpu_us - direct_cpu_us : 0;
    state.counters["relayed_tiles_per_s"] = relay_rate.per_second;
    state.counters["direct_tiles_per_s"] = direct_rate.per_second;
    state.counters["ratio"] = ratio;
    state.counters["relayed_cpu_us_per_tile"] = relay_cpu_us;
    state.counters["direct_cpu_us_per_tile"] = direct_cpu_us;
    state.counters["ceiling_tiles_per_s"] = ceiling_rate.per_second;
    state.counters["ratio_to_ceiling"] = ceiling_ratio;
    state.counters["crypto_cpu_us_per_tile"] = crypto_cpu_us;
    printf("threads=%d seconds=%d tile=%d B | relayed (837 through the engine and the fetcher pool): %.0f tiles/s "
           "(%llu failed, %.0f us CPU a tile) | direct HTTP (kept-alive): %.0f tiles/s (%llu failed, %.0f us CPU a "
           "tile) | protocol-bound ceiling (direct fetch, digest and cipher at both ends): %.0f tiles/s (%.0f us CPU "
           "a tile, %.0f of it the crypto) | relayed/direct = %.2f, ceiling/direct = %.2f, relayed/ceiling = %.2f "
           "(goal >= 0.80) | relayed CPU a tile beyond the direct fetch = %.1fx the crypto's (goal <= 2) | one "
           "loopback round trip of the client's request and answer: %.0f/s, so a relay that cost nothing of its own "
           "would reach %.2f of the ceiling; relayed/(ceiling and that hop) = %.2f\n",
           threads, seconds, tile_size, relay_rate.per_second, static_cast<unsigned long long>(relay_rate.failed),
           relay_cpu_us, direct_rate.per_second, static_cast<unsigned long long>(direct_rate.failed), direct_cpu_us,
           ceiling_rate.per_second, ceiling_cpu_us, crypto_cpu_us, ratio,
           direct_rate.per_second > 0 ? ceiling_rate.per_second / direct_rate.per_second : 0, ceiling_ratio,
           crypto_cpu_us > 0 ? (relay_cpu_us - direct_cpu_us) / crypto_cpu_us : 0, hop_rate.per_second,
           ceiling_rate.per_second > 0 ? with_hop / ceiling_rate.per_second : 0,
           with_hop > 0 ? relay_rate.per_second / with_hop : 0);
    state.counters["hop_round_trips_per_s"] = hop_rate.per_second;
    state.counters["ratio_to_ceiling_with_hop"] = with_hop > 0 ? relay_rate.per_second / with_hop : 0;
  }
}
BENCHMARK(BM_RelayedVersusDirectHttp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
