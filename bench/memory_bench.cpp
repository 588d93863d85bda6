// Memory after many sessions with long unread queues have gone: the engine's
// manager hands the allocator's free heap back to the system, so the process
// shrinks again instead of staying at its peak. Run once with the hand-back
// switched off and once on, each in the same process and the same load.
//   DRAVIK_BENCH_CLIENTS (default 10) clients, each sending
//   DRAVIK_BENCH_REQUESTS (default 300000) keep-alives and reading none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_driver.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/process.h"
#include "server/engine/ds_commu.h"
#include "tests/support/clients/packet_client.h"

namespace {

int64_t RssBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

// RSS once it stopped growing for a second (the engine has answered all).
int64_t SettledRss() {
  int64_t last = RssBytes();
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t now = RssBytes();
    if (now <= last + (int64_t{1} << 20)) return now;
    last = now;
  }
  return last;
}

struct Figures {
  int64_t before = 0, peak = 0, after = 0;
  uint64_t trims = 0;
  int32_t sessions_at_peak = 0;
};

bool RunOnce(bool hand_back, int clients, int requests, Figures* out) {
  DsCommu engine;
  DsEngineConfig config;
  config.listen_port = 0;
  config.max_not_logged_in_per_address = clients + 1;
  config.silent_before_login_ms = 600000;  // kept while the load runs
  // Long queues without a login, as a logged-in client may have.
  config.max_send_queued_before_login = int64_t{64} << 20;
  config.keep_free_heap_bytes = hand_back ? int64_t{64} << 20 : INT64_MAX;
  engine.Configure(config);
  engine.InitClientTable();
  if (!engine.StartService()) return false;
  out->before = RssBytes();
  {
    std::vector<std::unique_ptr<PacketClient>> owners;
    for (int i = 0; i < clients; ++i) {
      auto c = std::make_unique<PacketClient>();
      // A small receive buffer: the answers wait in the server, not the kernel.
      if (!c->Connect(engine.ListenPort(), 4096) || !c->ReadGreeting()) return false;
      const std::vector<uint8_t> one = c->Frame(3, 0, {});
      std::vector<uint8_t> all;
      all.reserve(one.size() * static_cast<size_t>(requests));
      for (int k = 0; k < requests; ++k) all.insert(all.end(), one.begin(), one.end());
      if (!c->SendRaw(all)) return false;
      owners.push_back(std::move(c));
    }
    out->peak = SettledRss();
    out->sessions_at_peak = engine.CountSessions();
  }
  for (int i = 0; i < 100 && engine.CountSessions() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The manager hands memory back at most every 5 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(5000 + 3 * config.manager_interval_ms));
  out->after = RssBytes();
  out->trims = engine.HeapTrims();
  engine.StopService(1000);
  return true;
}

void BM_MemoryAfterSessionsGo(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;
  const int clients = EnvInt("DRAVIK_BENCH_CLIENTS", 10);
  const int requests = EnvInt("DRAVIK_BENCH_REQUESTS", 300000);
  for (auto _ : state) {
    for (bool hand_back : {false, true}) {
      Figures f;
      if (!RunOnce(hand_back, clients, requests, &f)) {
        state.SkipWithError("engine or client did not start");
        return;
      }
      printf("hand-back %-3s: RSS before %6.1f MB, peak %6.1f MB, after the sessions went %6.1f MB (trims %llu, sessions at the peak %d)\n",
             hand_back ? "on" : "off", f.before / 1e6, f.peak / 1e6, f.after / 1e6,
             static_cast<unsigned long long>(f.trims), f.sessions_at_peak);
      state.counters[hand_back ? "after_on_MB" : "after_off_MB"] = f.after / 1e6;
    }
  }
}
BENCHMARK(BM_MemoryAfterSessionsGo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
