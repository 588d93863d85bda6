// What web clients without a login cost the others: 16 of them send the
// largest coordinate conversion (10400) they may, again and again, while a
// bystander asks for a token test (10007) every 20 ms. Reports the
// bystander's waits beside those of a run without them, and what each
// conversion cost: its answer's bytes and its round trip.
//   DRAVIK_BENCH_CLIENTS (default 16), DRAVIK_BENCH_SECONDS (default 5)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_driver.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/process.h"
#include "platform/threads/clock.h"
#include "server/engine/ds_commu.h"
#include "tests/support/clients/ws_client.h"

namespace {

constexpr char kCheck[] = R"({"cmdid":10007,"ret":0,"token":""})";
constexpr size_t kMessageMax = 0x10000 - 64;  // within the cap of a message before a login
constexpr int kCheckEveryMs = 20;

// A conversion of as many copies of value as the message may hold.
std::string Conversion(const std::string& value) {
  const std::string head = R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":1,"Latlngs":[)";
  const std::string tail = "]}}";
  std::string text = head + value;
  while (text.size() + 1 + value.size() + tail.size() <= kMessageMax) text += "," + value;
  return text + tail;
}

struct Waits {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
};

Waits Summarize(std::vector<double> waits) {
  Waits w;
  if (waits.empty()) return w;
  std::sort(waits.begin(), waits.end());
  w.p50_ms = waits[waits.size() / 2];
  w.p99_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  w.max_ms = waits.back();
  return w;
}

struct Probe {
  Waits bystander;
  size_t answer_bytes = 0;     // of one conversion
  double conversion_ms = 0;    // a conversion's mean round trip
  long conversions = 0;
  bool ok = true;
};

Probe Run(uint16_t port, const std::string& request, int clients, int seconds) {
  Probe probe;
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};
  std::atomic<long> busy_us{0};
  std::atomic<size_t> answer_bytes{0};
  std::vector<std::thread> load;
  for (int i = 0; i < clients; ++i) {
    load.emplace_back([&] {
      WsClient c;
      if (!c.Open(port)) return;
      std::string answer;
      while (!stop.load()) {
        const uint64_t start = MonotonicUs();
        if (!c.SendText(request) || !c.ReadText(&answer, 30000)) return;
        busy_us += static_cast<long>(MonotonicUs() - start);
        answer_bytes.store(answer.size());
        ++done;
      }
    });
  }
  WsClient bystander;
  std::vector<double> waits;
  if (!bystander.Open(port)) {
    probe.ok = false;
  } else {
    const uint64_t end = MonotonicMs() + static_cast<uint64_t>(seconds) * 1000;
    std::string answer;
    while (MonotonicMs() < end) {
      const uint64_t start = MonotonicUs();
      if (!bystander.SendText(kCheck) || !bystander.ReadText(&answer, 30000)) {
        probe.ok = false;
        break;
      }
      waits.push_back(static_cast<double>(MonotonicUs() - start) / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(kCheckEveryMs));
    }
  }
  stop.store(true);
  for (auto& t : load) t.join();
  probe.bystander = Summarize(std::move(waits));
  probe.conversions = done.load();
  probe.answer_bytes = answer_bytes.load();
  probe.conversion_ms = probe.conversions > 0 ? static_cast<double>(busy_us.load()) / 1000.0 / probe.conversions : 0;
  return probe;
}

void BM_ConversionsWithoutALogin(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;
  const int clients = EnvInt("DRAVIK_BENCH_CLIENTS", 16);
  const int seconds = EnvInt("DRAVIK_BENCH_SECONDS", 5);
  for (auto _ : state) {
    DsCommu engine;
    const int web_port = StartWebEngine(engine, clients + 1);  // and the bystander
    if (web_port == 0) {
      state.SkipWithError("engine did not start");
      return;
    }
    const uint16_t port = static_cast<uint16_t>(web_port);
    struct Load {
      const char* name;
      std::string request;
      int clients;
    } loads[] = {
        {"alone", "", 0},
        {"1e300 values", Conversion("1e300"), clients},
        {"coordinates", Conversion("39.9042,116.4074"), clients},
    };
    for (const Load& l : loads) {
      const Probe p = Run(port, l.request, l.clients, seconds);
      if (!p.ok) {
        state.SkipWithError("a bystander's request went unanswered");
        break;
      }
      printf("%-13s clients=%d request=%zu B answer=%zu B conversion %.1f ms (%ld done) | bystander's 10007: "
             "p50 %.2f ms p99 %.2f ms max %.2f ms\n",
             l.name, l.clients, l.request.size(), p.answer_bytes, p.conversion_ms, p.conversions, p.bystander.p50_ms,
             p.bystander.p99_ms, p.bystander.max_ms);
      if (l.clients > 0) state.counters[std::string(l.name) + " max_ms"] = p.bystander.max_ms;
    }
    engine.StopService(1000);
  }
}
BENCHMARK(BM_ConversionsWithoutALogin)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
