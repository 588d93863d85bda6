// Clients that read what they asked for are never ended, whatever the
// budgets hold.
//
// BM_ReadersOfALargeLayer: DRAVIK_BENCH_USERS (default 10) users and
// DRAVIK_BENCH_ANONYMOUS (default 10) anonymous map clients are each sent a
// shared layer of DRAVIK_BENCH_LAYER_MIB (default 46) MiB at once, on the
// engine's default budgets (512 MiB of unsent answers, a quarter of it for
// the anonymous ones), and read it through a 64 KiB receive buffer, then ask
// for a keep-alive. Goal: none ended, each reads its whole layer and is
// answered after it. Reports the peak of the unsent answers, the sessions
// held back at once, and the process's resident memory (server and readers;
// the readers keep nothing of what they read) beside the bound
// docs/security.md gives: the send budget, and past it the answers the
// sessions held back already had under way (here their one layer each).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/load_driver.h"
#include "bench/probe_server.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/bytes.h"
#include "platform/process/process.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "tests/support/clients/packet_client.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

int64_t OwnRss() { return ProcessMemoryBytes(0, "VmRSS"); }

struct Reader {
  PacketClient client;
  int32_t slot = 0;
  bool user = false;
  uint64_t read = 0;      // bytes of the layer's packet read
  bool answered = false;  // its keep-alive after the layer was answered
};

// Reads n bytes and keeps none of them; false when the connection ended first.
bool Drain(int fd, uint64_t n, uint64_t* done) {
  static thread_local uint8_t buffer[64 << 10];
  while (*done < n) {
    const ssize_t got = recv(fd, buffer, std::min<uint64_t>(sizeof buffer, n - *done), 0);
    if (got <= 0) return false;
    *done += static_cast<uint64_t>(got);
  }
  return true;
}

void BM_ReadersOfALargeLayer(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 1;
  const int users = EnvInt("DRAVIK_BENCH_USERS", 10);
  const int anonymous = EnvInt("DRAVIK_BENCH_ANONYMOUS", 10);
  const int64_t layer_bytes = EnvInt("DRAVIK_BENCH_LAYER_MIB", 46) * kMiB;
  for (auto _ : state) {
    DsCommu engine;
    DsEngineConfig config;  // the default budgets
    config.listen_port = 0;
    engine.Configure(config);
    engine.InitClientTable();
    if (!engine.StartService()) {
      state.SkipWithError("the engine did not start");
      return;
    }
    std::vector<uint8_t> layer(static_cast<size_t>(layer_bytes));
    uint32_t x = 2463534242u;
    for (uint8_t& b : layer) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    const int64_t before = OwnRss();
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < users + anonymous; ++i) {
      auto r = std::make_unique<Reader>();
      ReceivedPacket greeting;
      if (!r->client.Connect(engine.ListenPort(), 64 << 10) || !r->client.ReadGreeting(&greeting)) {
        state.SkipWithError("a client could not connect");
        return;
      }
      r->slot = LoadI32(greeting.body.data() + 12);
      r->user = i < users;
      // Logged in as the login commands leave a session: each user its own account.
      const ClientLock s = engine.LockClient(r->slot);
      s->m_nMachineCode = 0x600D + i;
      s->ConnectionType = r->user ? kConnUser : kConnAnonymous;
      if (r->user) s->m_Identity = SessionIdentity::LoggedIn(1000 + i);
      s->PublishBudgetIdentity();
      readers.push_back(std::move(r));
    }
    std::atomic<bool> sampling{true};
    int64_t peak_unsent = 0, peak_rss = before;
    int most_held = 0;
    std::thread sampler([&] {
      while (sampling.load()) {
        peak_unsent = std::max(peak_unsent, engine.SendHeldTotal());
        peak_rss = std::max(peak_rss, OwnRss());
        int held = 0;
        engine.ForEachSession([&](DsConnect& s) { held += s.SendHeld() ? 1 : 0; });
        most_held = std::max(most_held, held);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // Every layer is made at once, as twenty requests dealt together would.
    const uint64_t start = MonotonicMs();
    for (auto& r : readers) {
      const ClientLock s = engine.LockClient(r->slot);
      s->SendCmd(1, 0, 762, 0, static_cast<int>(layer.size()), layer.data(), 0);
    }
    const uint64_t packet = kMsgHeaderSize + static_cast<uint64_t>(layer_bytes) + kDigestSize;
    std::vector<std::thread> threads;
    for (auto& r : readers) {
      threads.emplace_back([&r, packet] {
        if (!Drain(r->client.fd(), packet, &r->read)) return;
        r->answered = r->client.KeepAlive(120000) > 0;
      });
    }
    for (std::thread& t : threads) t.join();
    const double seconds = static_cast<double>(MonotonicMs() - start) / 1000.0;
    sampling = false;
    sampler.join();
    int whole = 0, answered = 0;
    for (const auto& r : readers) {
      whole += r->read == packet ? 1 : 0;
      answered += r->answered ? 1 : 0;
    }
    const int ended = static_cast<int>(readers.size()) - engine.CountSessions();
    const int64_t budget = config.max_send_total;
    const int64_t bound = budget + static_cast<int64_t>(most_held) * (layer_bytes + 4096);
    printf("%d users and %d anonymous clients each read a %lld MiB layer in %.1f s: %d whole, %d answered after it, "
           "%d ended\n",
           users, anonymous, static_cast<long long>(layer_bytes / kMiB), seconds, whole, answered, ended);
    printf("unsent answers at the peak %.1f MiB (budget %lld MiB; at most %d sessions held back at once); "
           "bound: the budget and the layers of those held back, %.1f MiB\n",
           static_cast<double>(peak_unsent) / kMiB, static_cast<long long>(budget / kMiB), most_held,
           static_cast<double>(bound) / kMiB);
    printf("resident memory: %.1f MB before the layers, peak %.1f MB (%.1f MB above before)\n", before / 1e6,
           peak_rss / 1e6, (peak_rss - before) / 1e6);
    state.counters["ended"] = ended;
    state.counters["whole"] = whole;
    state.counters["peak_unsent_MiB"] = static_cast<double>(peak_unsent) / kMiB;
    state.counters["bound_MiB"] = static_cast<double>(bound) / kMiB;
    state.counters["peak_rss_MB"] = peak_rss / 1e6;
    readers.clear();
    engine.StopService(1000);
  }
}
BENCHMARK(BM_ReadersOfALargeLayer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
