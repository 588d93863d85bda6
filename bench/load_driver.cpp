/*
 * Starts an in-process engine and puts a closed-loop load on connections to it, then sums up rate
 * and latency. OpenKeepAliveClients fills the Conn list with descriptors taken from the
 * PacketClients in owners, so owners has to be kept while Drive runs. Drive splits the connections
 * among epoll threads, each writing its own latency list and counter, and merges these once the
 * threads have joined.
 */
#include "bench/load_driver.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/threads/clock.h"
#include "platform/net/socket.h"
#include "server/engine/ds_commu.h"
#include "tests/support/clients/packet_client.h"

int StartWebEngine(DsCommu& engine, int clients) {
  DsEngineConfig config;
  config.listen_port = 0;  // the system picks a free port
  config.web_service = true;
  // Every client comes from loopback and none logs in, which the
  // per-address cap for such sessions would otherwise refuse.
  config.max_not_logged_in_per_address = clients + 1;
  const int web_port = FreeTcpPort();
  engine.m_Settings.Write([&](SettingsValues& v) {
    v.web.service_flag = 1;
    v.web.port = web_port;
  });
  engine.Configure(config);
  engine.InitClientTable();
  // Port 0 doubles as the failure value.
  return engine.StartService() ? web_port : 0;
}

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  // Zero, a negative number or text without leading digits yields fallback, while "12x" counts as
  // 12.
  return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

LoadResult Drive(std::vector<Conn>& conns, int seconds, int threads) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(threads));
  std::vector<uint64_t> counts(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  const uint64_t start = MonotonicUs();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      int ep = epoll_create1(EPOLL_CLOEXEC);
      std::vector<Conn*> mine;
      // Thread t takes every threads-th connection: of 10 connections and 4 threads, thread 1 gets
      // 1, 5 and 9. No Conn is shared, so its fields need no lock.
      for (size_t i = static_cast<size_t>(t); i < conns.size(); i += static_cast<size_t>(threads)) {
        Conn* c = &conns[i];
        mine.push_back(c);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
        c->got = 0;
        c->sent_us = MonotonicUs();
        SocketSend(c->fd, c->request.data(), c->request.size());
      }
      auto& lat = latencies[static_cast<size_t>(t)];
      lat.reserve(1 << 20);
      epoll_event ready[256];
      uint8_t buf[65536];
      while (!stop.load(std::memory_order_relaxed)) {
        // The 20 ms limit lets an idle thread notice stop.
        int n = epoll_wait(ep, ready, 256, 20);
        for (int i = 0; i < n; ++i) {
          Conn* c = static_cast<Conn*>(ready[i].data.ptr);
          ssize_t r = SocketRecv(c->fd, buf, sizeof(buf));
          if (r <= 0) continue;
          c->got += static_cast<size_t>(r);
          // An answer may come in pieces; with one request in flight, counting bytes is enough to
          // find its end.
          if (c->got < c->answer_size) continue;
          const uint64_t now = MonotonicUs();
          lat.push_back(static_cast<uint32_t>(now - c->sent_us));
          ++counts[static_cast<size_t>(t)];
          c->got = 0;
          c->sent_us = now;
          SocketSend(c->fd, c->request.data(), c->request.size());
        }
      }
      close(ep);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  // Taken after the joins, since answers are still counted until the threads leave.
  const double elapsed = static_cast<double>(MonotonicUs() - start) / 1e6;
  std::vector<uint32_t> all;
  uint64_t total = 0;
  for (size_t t = 0; t < latencies.size(); ++t) {
    all.insert(all.end(), latencies[t].begin(), latencies[t].end());
    total += counts[t];
  }
  LoadResult r;
  r.rps = static_cast<double>(total) / elapsed;
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    // With 200 samples this is index 198, and the median is index 100; even a single sample stays
    // in range.
    r.p99_us = all[all.size() * 99 / 100];
    r.p50_us = all[all.size() / 2];
  }
  return r;
}


bool OpenKeepAliveClients(uint16_t port, int count, std::vector<std::unique_ptr<PacketClient>>* owners,
                          std::vector<Conn>* conns) {
  // Old entries are replaced, whereas owners is appended to. After a failure the entries not
  // reached keep fd -1.
  conns->assign(static_cast<size_t>(count), Conn{});
  for (auto& c : *conns) {
    auto client = std::make_unique<PacketClient>();
    if (!client->Connect(port) || !client->ReadGreeting()) return false;
    c.fd = client->fd();
    SocketSetNonBlocking(c.fd);
    c.request = client->Frame(3, 0, {});
    c.answer_size = 12 + 4 + 16;  // the time answer: header, the time and its digest
    owners->push_back(std::move(client));
  }
  return true;
}
