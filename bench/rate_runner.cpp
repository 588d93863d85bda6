/*
 * Runs a caller's ask on several threads for a set time and turns the successes into a rate, and
 * brings a packet client to the logged-in state.
 */
#include "bench/rate_runner.h"

#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/clients/login_body.h"
#include "tests/support/clients/packet_client.h"

RateResult MeasureRate(int threads, int seconds, const std::function<bool(int thread, uint64_t n)>& ask) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> failed{0};
  const uint64_t start = MonotonicUs();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop goes on changing it; the references stay valid since
    // every worker is joined before the return.
    workers.emplace_back([&, t] {
      uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (ask(t, n++)) {
          done.fetch_add(1, std::memory_order_relaxed);
        } else {
          failed.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  while (MonotonicUs() - start < static_cast<uint64_t>(seconds) * 1000000) SleepMs(10);
  stop = true;
  for (auto& w : workers) w.join();
  // Taken after the joins, as asks under way at the stop still finish and count: 500 done in 5.2 s
  // is about 96 a second, not 100.
  const double elapsed_s = static_cast<double>(MonotonicUs() - start) / 1e6;
  RateResult r;
  r.done = done.load();
  r.failed = failed.load();
  r.per_second = static_cast<double>(r.done) / elapsed_s;
  return r;
}

bool LogInAnonymously(PacketClient& client, uint16_t port) {
  if (!client.Connect(port) || !client.ReadGreeting()) return false;
  if (!client.Send(701, 0, LoginBody(client, LoginOptions{}))) return false;
  ReceivedPacket a;
  if (!client.Read(&a) || a.cmd != 702) return false;
  return client.ReadUntil(714, &a);
}
