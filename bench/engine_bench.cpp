// Keep-alive round trips over loopback against the real engine, beside the
// same load against a minimal epoll echo server in the same run. Each client
// keeps one request in flight. Reports requests per second, the p99 latency
// and the engine-to-echo ratio of the rates.
//   DRAVIK_BENCH_CLIENTS (default 1000), DRAVIK_BENCH_SECONDS (default 5)
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/sys/debug_log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "server/engine/ds_commu.h"
#include "bench/load_driver.h"
#include "tests/support/packet_client.h"

namespace {

// The reference: one thread, level-triggered epoll, reads and writes back.
class EchoServer {
 public:
  EchoServer() {
    listen_fd_ = DsCommuBind(1, 0);
    listen(listen_fd_, 1024);
    port_ = SocketLocalPort(listen_fd_);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    SocketClose(listen_fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd_;
    epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd_, &ev);
    std::vector<int> clients;
    epoll_event ready[256];
    uint8_t buf[65536];
    while (!stop_) {
      int n = epoll_wait(ep, ready, 256, 50);
      for (int i = 0; i < n; ++i) {
        int fd = ready[i].data.fd;
        if (fd == listen_fd_) {
          int c = SocketAccept(listen_fd_, nullptr);
          if (c < 0) continue;
          ev.events = EPOLLIN;
          ev.data.fd = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
          clients.push_back(c);
          continue;
        }
        ssize_t r = SocketRecv(fd, buf, sizeof(buf));
        if (r <= 0) {
          if (r == 0 || !SocketWouldBlock(errno)) epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          continue;
        }
        SocketSend(fd, buf, static_cast<size_t>(r));
      }
    }
    for (int c : clients) SocketClose(c);
    close(ep);
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_KeepAliveVersusEcho(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;  // no per-connection trace in the measurement
  const int clients = EnvInt("DRAVIK_BENCH_CLIENTS", 1000);
  const int seconds = EnvInt("DRAVIK_BENCH_SECONDS", 5);
  const int threads = EnvInt("DRAVIK_BENCH_THREADS", 2);
  for (auto _ : state) {
    LoadResult engine_result, echo_result;
    {
      DsCommu engine;
      DsEngineConfig config;
      config.listen_port = FreeTcpPort();
      engine.Configure(config);
      engine.InitClientTable();
      if (!engine.StartService()) {
        state.SkipWithError("engine did not start");
        return;
      }
      std::vector<std::unique_ptr<PacketClient>> owners;
      std::vector<Conn> conns;
      if (!OpenKeepAliveClients(engine.ListenPort(), clients, &owners, &conns)) {
        state.SkipWithError("client could not connect");
        return;
      }
      engine_result = Drive(conns, seconds, threads);
      owners.clear();
      engine.StopService(1000);
    }
    {
      EchoServer echo;
      std::vector<std::unique_ptr<PacketClient>> owners;
      std::vector<Conn> conns(static_cast<size_t>(clients));
      for (auto& c : conns) {
        auto client = std::make_unique<PacketClient>();
        if (!client->Connect(echo.port())) {
          state.SkipWithError("echo client could not connect");
          return;
        }
        c.fd = client->fd();
        SocketSetNonBlocking(c.fd);
        c.request = client->Frame(3, 0, {});
        c.answer_size = c.request.size();
        owners.push_back(std::move(client));
      }
      echo_result = Drive(conns, seconds, threads);
    }
    state.counters["engine_rps"] = engine_result.rps;
    state.counters["engine_p99_us"] = engine_result.p99_us;
    state.counters["echo_rps"] = echo_result.rps;
    state.counters["echo_p99_us"] = echo_result.p99_us;
    state.counters["ratio"] = echo_result.rps > 0 ? engine_result.rps / echo_result.rps : 0;
    printf("clients=%d seconds=%d engine: %.0f req/s p50 %.0f us p99 %.0f us | echo: %.0f req/s p50 %.0f us "
           "p99 %.0f us | ratio %.2f\n",
           clients, seconds, engine_result.rps, engine_result.p50_us, engine_result.p99_us, echo_result.rps,
           echo_result.p50_us, echo_result.p99_us,
           echo_result.rps > 0 ? engine_result.rps / echo_result.rps : 0);
  }
}
BENCHMARK(BM_KeepAliveVersusEcho)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
