// What clients that read nothing or never finish can make the server hold.
//
// BM_MemoryAfterSessionsGo: memory after many sessions with long unread
// queues have gone. The engine's manager hands the allocator's free heap
// back to the system, so the process shrinks again instead of staying at its
// peak. Run once with the hand-back switched off and once on, each in the
// same process and the same load.
//   DRAVIK_BENCH_CLIENTS (default 10) clients, each sending
//   DRAVIK_BENCH_REQUESTS (default 300000) keep-alives and reading none.
//
// The hostile probes: each runs a DravikService process of its own on the
// server's defaults (the map relay may fetch from loopback, which stands in
// for an attacker's public host) and reports the process's resident memory
// before, at its peak, at the end of the probe with the clients still there
// and after they left, how many of the clients the server ended, and how new
// clients were served meanwhile: every second a fresh anonymous login, a
// fresh TCP administrator's 20 KiB packet and a fresh web administrator's
// 100 KiB message, and an administrator logged in over TCP before the
// clients came sending a 2 MiB keep-alive, each timed from its request to
// its answer (goal: within 2 s; the whole check with its connect and login
// is given too):
//   BM_RelayAnswersUnread  12 anonymous map sessions each ask 7 relayed
//                          answers of 32 MiB and read none (goal: peak below 900 MB)
//   BM_WebConversionsUnread one user's token resumed on 8 web connections,
//                          each sending 30 coordinate conversions of about
//                          1 MB and reading none (goal: below 900 MB); needs
//                          a MariaDB: export $(scripts/testdb start /tmp/dravik-benchdb)
//   BM_WebAnswersUnreadWithoutLogin 450 web connections that never log in,
//                          each sending one 64 KiB coordinate conversion
//                          whose points are written 1e300 (an answer about
//                          50 times the request) and reading none, each
//                          asking for a QR code every 7 s (goal: peak below
//                          400 MB, new clients served)
//   BM_WebLongMessagesOfOneUser one user's token resumed on 64 web
//                          connections, each sending 16 MB messages to a
//                          friend (10032) again and again (goal: the
//                          administrators' packets and messages served); needs
//                          a MariaDB as BM_WebConversionsUnread does
//   BM_RelayedTilesAmongWebClientsWithoutLogin an administrator and a user
//                          on TCP each ask the map relay for 4 tiles of 8 MiB
//                          and read them at DRAVIK_BENCH_READ_KIB_S (default
//                          1024) through a 64 KiB receive buffer, while 170
//                          web connections as in BM_WebAnswersUnreadWithoutLogin
//                          come first (web_first:1) or while the two read
//                          (web_first:0) (goal: both get their tiles whole);
//                          needs a MariaDB as BM_WebConversionsUnread does
//   BM_StalledFetches      one anonymous session runs 32 fetches whose source
//                          announces 100 MiB, sends 64 MiB and stalls (goal: below 700 MB)
//   BM_UnfinishedPackets   7 anonymous sessions each hold an unfinished packet
//                          of a seventh of the 1 GiB receive budget (146 MiB),
//                          sending a byte a second after the rest
//   DRAVIK_BENCH_PROBE_SECONDS (default 15): how long the clients stay.
//   DRAVIK_BENCH_SERVER_LOG: a file the probes' server logs are added to.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_db.h"
#include "bench/hostile_clients.h"
#include "bench/load_driver.h"
#include "bench/probe_server.h"
#include "database/core/mysql_api.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/process.h"
#include "platform/threads/clock.h"
#include "server/engine/ds_commu.h"
#include "tests/support/clients/packet_client.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

int64_t OwnRss() { return ProcessMemoryBytes(0, "VmRSS"); }

// RSS once it stopped growing for a second (the engine has answered all).
int64_t SettledRss() {
  int64_t last = OwnRss();
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t now = OwnRss();
    if (now <= last + kMiB) return now;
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
  config.max_send_queued_before_login = 64 * kMiB;
  config.keep_free_heap_bytes = hand_back ? 64 * kMiB : INT64_MAX;
  engine.Configure(config);
  engine.InitClientTable();
  if (!engine.StartService()) return false;
  out->before = OwnRss();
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
  out->after = OwnRss();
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

struct ProbeFigures {
  int64_t before = 0, peak = 0, held = 0, after = 0;
  int clients = 0, ended = 0;
  ServedCounts served;
  std::string outcome;  // what the clients saw themselves
  std::vector<std::pair<std::string, double>> counters;
};

// How long a probe waits at most for clients still busy after its time.
constexpr int kBusyMaxSeconds = 240;

// Starts a server of its own, presses it with the clients for the probe's
// time while the prober tries new clients, lets the clients go, and measures
// the server process's memory throughout. Empty when it ran, else why not.
std::string RunProbe(std::unique_ptr<HostileClients> clients, ProbeFigures* out) {
  ProbeServer server;
  if (!server.Start(clients->Settings())) return "the server did not start: " + server.Output();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  out->before = server.Rss();
  const int seconds = EnvInt("DRAVIK_BENCH_PROBE_SECONDS", 15);
  {
    ServedMeanwhile served(server);
    if (!clients->Press(server)) return "the probe's clients could not begin";
    for (int s = 0; s < seconds || (clients->Busy() && s < seconds + kBusyMaxSeconds); ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      clients->Tick();
    }
    out->held = server.Rss();
    out->peak = server.PeakRss();
    out->clients = static_cast<int>(clients->Fds().size());
    out->ended = EndedByServer(clients->Fds());
    out->served = served.Stop();
    out->outcome = clients->Outcome(&out->counters);
  }
  clients.reset();
  // The manager hands free heap memory back at most every 5 s.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  out->after = server.Rss();
  server.Stop();
  // The server's own account of whom it ended and why, kept when asked.
  if (const char* keep = getenv("DRAVIK_BENCH_SERVER_LOG")) {
    std::ofstream(keep, std::ios::app) << server.Log() << server.DebugLog() << server.Output();
  }
  return "";
}

// make gives the probe's clients, or null when they cannot be had here.
void ReportProbe(benchmark::State& state, const char* name, const char* goal,
                 const std::function<std::unique_ptr<HostileClients>()>& make) {
  PrepareProcess();
  g_LogMask = 0;
  for (auto _ : state) {
    std::unique_ptr<HostileClients> clients = make();
    if (!clients) {
      state.SkipWithError("the probe's clients could not be prepared");
      return;
    }
    ProbeFigures f;
    const std::string why = RunProbe(std::move(clients), &f);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    printf("%s (%s):\n  RSS before %.0f MB, peak %.0f MB, at the end %.0f MB, after the clients left %.0f MB\n"
           "  goal: %s\n  clients the server ended: %d of %d\n%s%s"
           "  served meanwhile (each check timed from its request to its answer, goal within 2 s; and the whole "
           "check with its connect and login): %s\n%s\n",
           name, LoadAverageText().c_str(), f.before / 1e6, f.peak / 1e6, f.held / 1e6, f.after / 1e6, goal, f.ended,
           f.clients, f.outcome.c_str(), f.outcome.empty() ? "" : "\n",
           f.served.AllWithin() ? "all answered within 2 s" : "NOT ALL ANSWERED WITHIN 2 S", f.served.Text().c_str());
    fflush(stdout);
    state.counters["peak_MB"] = f.peak / 1e6;
    state.counters["ended"] = f.ended;
    state.counters["all_served"] = f.served.AllServed() ? 1 : 0;
    state.counters["all_within_2s"] = f.served.AllWithin() ? 1 : 0;
    std::vector<std::pair<std::string, double>> counters = f.counters;
    f.served.AddTo(&counters);
    for (const auto& [key, value] : counters) state.counters[key] = value;
  }
}

void BM_RelayAnswersUnread(benchmark::State& state) {
  ReportProbe(state, "12 map sessions, 7 unread relayed answers of 32 MiB each", "below 900 MB",
              [] { return std::make_unique<RelayReaders>(12, 7, 32 * kMiB); });
}
BENCHMARK(BM_RelayAnswersUnread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WebConversionsUnread(benchmark::State& state) {
  ReportProbe(state, "one user's token on 8 web connections, 30 unread 1 MB conversions each", "below 900 MB",
              []() -> std::unique_ptr<HostileClients> {
                DbLoginSettings login;
                if (!DllLoadMemMysqlAPIs() || !BenchServerLogin(&login)) {
                  printf("no MariaDB: set DRAVIK_TEST_DB_HOST/PORT/USER/PASSWORD, e.g. "
                         "export $(scripts/testdb start /tmp/dravik-benchdb)\n");
                  return nullptr;
                }
                // Just under what a message may hold: 1 MiB and 500,000 JSON
                // values. The shortest points there are: each answered point
                // takes 18 bytes or more, four times what it took to ask.
                auto clients = std::make_unique<WebConverters>(login, 8, 30, ConversionRequest(996000, "1,1"));
                if (!clients->ready()) return nullptr;
                return clients;
              });
}
BENCHMARK(BM_WebConversionsUnread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WebAnswersUnreadWithoutLogin(benchmark::State& state) {
  ReportProbe(state, "450 web connections without a login, one unread 1e300 conversion of 64 KiB each",
              "below 400 MB", [] { return std::make_unique<WebAmplifiers>(450, 64000, "1e300,1e300", 7); });
}
BENCHMARK(BM_WebAnswersUnreadWithoutLogin)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WebLongMessagesOfOneUser(benchmark::State& state) {
  ReportProbe(state, "one user's token on 64 web connections, each sending 16 MiB messages (10032) again and again",
              "the administrators served", []() -> std::unique_ptr<HostileClients> {
                DbLoginSettings login;
                if (!DllLoadMemMysqlAPIs() || !BenchServerLogin(&login)) {
                  printf("no MariaDB: set DRAVIK_TEST_DB_HOST/PORT/USER/PASSWORD, e.g. "
                         "export $(scripts/testdb start /tmp/dravik-benchdb)\n");
                  return nullptr;
                }
                // A message to a friend who is none: a long parse for the
                // web worker, then a refusal.
                const std::string text(16000000, 'm');
                auto clients = std::make_unique<WebConverters>(
                    login, 64, 100,
                    R"({"cmdid":10032,"ret":0,"token":"","msg":{"UserID":"1","TxtMsg":")" + text + R"("}})");
                if (!clients->ready()) return nullptr;
                return clients;
              });
}
BENCHMARK(BM_WebLongMessagesOfOneUser)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// An administrator and a user reading relayed tiles slowly among web
// connections without a login, those coming first (amplifiers_first) or
// while the two read.
void ReportRelayTilesProbe(benchmark::State& state, bool amplifiers_first) {
  const int64_t rate = EnvInt("DRAVIK_BENCH_READ_KIB_S", 1024) * int64_t{1024};
  const std::string name = std::string("an administrator and a user on TCP, each reading 4 relayed tiles of 8 MiB at ") +
                           std::to_string(rate / 1024) + " KiB/s, among 170 web connections without a login (one "
                           "unread 64 KiB 1e300 conversion each, a QR code every 7 s) " +
                           (amplifiers_first ? "that came first" : "that come while the two read");
  ReportProbe(state, name.c_str(), "both readers get their 4 tiles whole and keep their sessions",
              [amplifiers_first, rate]() -> std::unique_ptr<HostileClients> {
                DbLoginSettings login;
                if (!DllLoadMemMysqlAPIs() || !BenchServerLogin(&login)) {
                  printf("no MariaDB: set DRAVIK_TEST_DB_HOST/PORT/USER/PASSWORD, e.g. "
                         "export $(scripts/testdb start /tmp/dravik-benchdb)\n");
                  return nullptr;
                }
                auto clients = std::make_unique<RelayTilesAmongAmplifiers>(login, amplifiers_first, 170, 4,
                                                                           8 * kMiB, rate);
                if (!clients->ready()) return nullptr;
                return clients;
              });
}

void BM_RelayedTilesAmongWebClientsWithoutLogin(benchmark::State& state) {
  ReportRelayTilesProbe(state, state.range(0) == 1);
}
BENCHMARK(BM_RelayedTilesAmongWebClientsWithoutLogin)
    ->ArgName("web_first")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_StalledFetches(benchmark::State& state) {
  ReportProbe(state, "one map session, 32 fetches announcing 100 MiB, stalling after 64 MiB", "below 700 MB",
              [] { return std::make_unique<StalledFetches>(32, 100 * kMiB, 64 * kMiB); });
}
BENCHMARK(BM_StalledFetches)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_UnfinishedPackets(benchmark::State& state) {
  // Together the packets take all but a few KiB of the default 1 GiB
  // receive budget (each buffer is its packet and a little more).
  static constexpr int kSessions = 7;
  static constexpr int32_t kPacket = static_cast<int32_t>(((int64_t{1} << 30) - 8192) / kSessions - 256);
  ReportProbe(state, "7 map sessions, each an unfinished packet of 146 MiB (the 1 GiB receive budget)",
              "new clients served", [] { return std::make_unique<UnfinishedPackets>(kSessions, kPacket); });
}
BENCHMARK(BM_UnfinishedPackets)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
