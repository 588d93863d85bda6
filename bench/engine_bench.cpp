// Keep-alive round trips over loopback against the real engine (its clients
// logged in anonymously, so runs of any length measure it), beside the
// same load against two minimal epoll echo servers in the same run: one loop,
// and as many loops as the engine has, sharing the port with SO_REUSEPORT.
// Each client keeps DRAVIK_BENCH_DEPTH requests in flight. Reports requests
// per second, p50 and p99 latency, server CPU per request and the load
// generator's CPU. The load runs in a process of its own, so its descriptors
// and CPU stay apart from the server's (8000 clients and 8000 sessions would
// not fit one descriptor space beside the engine's slot table).
//   DRAVIK_BENCH_CLIENTS (default 1000), DRAVIK_BENCH_SECONDS (default 5),
//   DRAVIK_BENCH_DEPTH (default: a run at 1, then one at 4, pipelined),
//   DRAVIK_BENCH_THREADS (default 6: load threads enough that the echo
//   server, not the load, is the limit, as 4 were not on 8 cores; a run says
//   when the load's threads were nearly all busy),
//   DRAVIK_BENCH_LOOPS (default: the engine's choice)
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_db.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "platform/process/process.h"
#include "platform/net/socket.h"
#include "bench/rate_runner.h"
#include "server/engine/ds_commu.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/engine_start.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

// The reference: level-triggered epoll loops that read and write back; with
// more than one loop each has its own listening socket on the shared port
// (SO_REUSEPORT), so the kernel spreads the connections.
class EchoServer {
 public:
  explicit EchoServer(int loops) {
    for (int i = 0; i < loops; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_);
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      listen(fd, 1024);
      SocketSetNonBlocking(fd);
      if (port_ == 0) port_ = SocketLocalPort(fd);
      listen_fds_.push_back(fd);
    }
    for (int fd : listen_fds_) threads_.emplace_back([this, fd] { Run(fd); });
  }
  ~EchoServer() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    for (int fd : listen_fds_) SocketClose(fd);
  }
  uint16_t port() const { return port_; }

 private:
  void Run(int listen_fd) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
    std::vector<int> clients;
    epoll_event ready[256];
    uint8_t buf[65536];
    while (!stop_) {
      int n = epoll_wait(ep, ready, 256, 50);
      for (int i = 0; i < n; ++i) {
        int fd = ready[i].data.fd;
        if (fd == listen_fd) {
          int c = SocketAccept(listen_fd, nullptr);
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

  std::vector<int> listen_fds_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

uint64_t ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

uint64_t ProcessCpuUs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto us = [](const timeval& t) { return static_cast<uint64_t>(t.tv_sec) * 1000000 + static_cast<uint64_t>(t.tv_usec); };
  return us(ru.ru_utime) + us(ru.ru_stime);
}

struct Conn {
  int fd = -1;
  std::vector<uint8_t> request;
  size_t answer_size = 0;
  size_t got = 0;
  uint64_t sent_us = 0;
  uint64_t sent = 0;      // requests written
  uint64_t answered = 0;  // whole answers read
};

struct LoadResult {
  double rps = 0;
  double p99_us = 0;
  double p50_us = 0;
  double server_cpu_us_per_req = 0;  // the server process's CPU over the run, per answer
  double load_cpu_share = 0;         // the load generator's CPU over the run's wall time (cores)
  uint64_t answered = 0;             // answers while asking
  uint64_t unanswered = 0;           // requests without an answer after a drain of 3 s
};

// Drives every connection for seconds, spread over threads, depth requests
// in flight on each; then stops asking and drains what is owed. on_start and
// on_stop mark the measured window.
template <typename OnStart, typename OnStop>
LoadResult Drive(std::vector<Conn>& conns, int seconds, int threads, int depth, OnStart on_start, OnStop on_stop) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(threads));
  std::vector<uint64_t> counts(static_cast<size_t>(threads), 0);
  std::vector<uint64_t> cpu_us(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  uint64_t end_us = 0;
  on_start();
  const uint64_t start = MonotonicUs();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      int ep = epoll_create1(EPOLL_CLOEXEC);
      std::vector<Conn*> mine;
      for (size_t i = static_cast<size_t>(t); i < conns.size(); i += static_cast<size_t>(threads)) {
        Conn* c = &conns[i];
        mine.push_back(c);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
        c->got = 0;
        c->sent_us = MonotonicUs();
        for (int d = 0; d < depth; ++d) {
          if (SocketSend(c->fd, c->request.data(), c->request.size()) > 0) ++c->sent;
        }
      }
      auto& lat = latencies[static_cast<size_t>(t)];
      lat.reserve(1 << 20);
      epoll_event ready[256];
      uint8_t buf[65536];
      uint64_t cpu_at_stop = 0;
      uint64_t drain_until = 0;
      for (;;) {
        const bool asking = !stop.load(std::memory_order_relaxed);
        if (!asking && drain_until == 0) {
          cpu_at_stop = ThreadCpuUs();
          drain_until = MonotonicUs() + 3000000;
        }
        if (!asking) {
          bool owed = false;
          for (Conn* c : mine) owed = owed || c->answered < c->sent;
          if (!owed || MonotonicUs() > drain_until) break;
        }
        int n = epoll_wait(ep, ready, 256, 20);
        for (int i = 0; i < n; ++i) {
          Conn* c = static_cast<Conn*>(ready[i].data.ptr);
          ssize_t r = SocketRecv(c->fd, buf, sizeof(buf));
          if (r <= 0) continue;
          c->got += static_cast<size_t>(r);
          // Each whole answer sends the next request.
          while (c->got >= c->answer_size) {
            c->got -= c->answer_size;
            ++c->answered;
            if (!asking) continue;
            const uint64_t now = MonotonicUs();
            lat.push_back(static_cast<uint32_t>(now - c->sent_us));
            ++counts[static_cast<size_t>(t)];
            c->sent_us = now;
            if (SocketSend(c->fd, c->request.data(), c->request.size()) > 0) ++c->sent;
          }
        }
      }
      cpu_us[static_cast<size_t>(t)] = cpu_at_stop;
      close(ep);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  end_us = MonotonicUs();
  on_stop();
  stop = true;
  for (auto& w : workers) w.join();
  const double elapsed = static_cast<double>(end_us - start) / 1e6;
  std::vector<uint32_t> all;
  uint64_t total = 0, load_cpu = 0;
  for (size_t t = 0; t < latencies.size(); ++t) {
    all.insert(all.end(), latencies[t].begin(), latencies[t].end());
    total += counts[t];
    load_cpu += cpu_us[t];
  }
  LoadResult r;
  r.rps = static_cast<double>(total) / elapsed;
  r.answered = total;
  r.load_cpu_share = static_cast<double>(load_cpu) / 1e6 / elapsed;
  for (const Conn& c : conns) r.unanswered += c.sent - std::min(c.sent, c.answered);
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    r.p99_us = all[all.size() * 99 / 100];
    r.p50_us = all[all.size() / 2];
  }
  return r;
}

// Connects clients to port; engine clients log in anonymously (a session
// without a login ends 10 s after its connect) and frame keep-alives with
// their key, echo clients get their own bytes back.
bool Connect(uint16_t port, int clients, bool engine, std::vector<std::unique_ptr<PacketClient>>* owners,
             std::vector<Conn>* conns) {
  conns->assign(static_cast<size_t>(clients), Conn{});
  for (auto& c : *conns) {
    auto client = std::make_unique<PacketClient>();
    if (engine ? !LogInAnonymously(*client, port) : !client->Connect(port)) return false;
    c.fd = client->fd();
    SocketSetNonBlocking(c.fd);
    c.request = client->Frame(3, 0, {});
    c.answer_size = engine ? 12 + 4 + 16 : c.request.size();
    owners->push_back(std::move(client));
  }
  return true;
}

struct LoadPlan {
  bool engine = true;  // engine clients read a greeting and frame with their key
  int clients = 0;
  int seconds = 0;
  int threads = 0;
  int depth = 0;
};

bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The load runs in a process of its own, forked before the server starts:
// its descriptors do not share the server's number space (the engine's slot
// table is indexed by descriptor) and its CPU is not the server's. The child
// waits for the port, connects, drives, and reports through a pipe; the
// server's CPU is its process CPU between the child's start and stop marks.
class LoadProcess {
 public:
  explicit LoadProcess(const LoadPlan& plan) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      _exit(RunChild(plan, to_child[0], from_child[1]));
    }
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
  }
  ~LoadProcess() {
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // Hands the child the server's port and waits for its figures.
  bool Run(uint16_t port, LoadResult* out) {
    if (pid_ <= 0 || !WriteAll(to_child_, &port, sizeof(port))) return false;
    char mark = 0;
    if (!ReadAll(from_child_, &mark, 1) || mark != 'S') return false;
    const uint64_t cpu_start = ProcessCpuUs();
    if (!ReadAll(from_child_, &mark, 1) || mark != 'E') return false;
    const uint64_t server_cpu = ProcessCpuUs() - cpu_start;
    if (!ReadAll(from_child_, out, sizeof(*out))) return false;
    if (out->answered > 0) {
      out->server_cpu_us_per_req = static_cast<double>(server_cpu) / static_cast<double>(out->answered);
    }
    return true;
  }

 private:
  static int RunChild(const LoadPlan& plan, int in, int out) {
    uint16_t port = 0;
    if (!ReadAll(in, &port, sizeof(port))) return 1;
    std::vector<std::unique_ptr<PacketClient>> owners;
    std::vector<Conn> conns;
    if (!Connect(port, plan.clients, plan.engine, &owners, &conns)) {
      WriteAll(out, "X", 1);
      return 1;
    }
    LoadResult r = Drive(
        conns, plan.seconds, plan.threads, plan.depth, [&] { WriteAll(out, "S", 1); },
        [&] { WriteAll(out, "E", 1); });
    WriteAll(out, &r, sizeof(r));
    return 0;
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// A load whose threads were nearly always busy may itself be what bounds
// the rate, not the server it drives: the line says so.
void Report(const char* name, const LoadResult& r, int threads) {
  const bool load_bound = r.load_cpu_share > 0.9 * threads;
  printf("  %-12s %9.0f req/s  p50 %6.0f us  p99 %6.0f us  server CPU %5.2f us/req  load CPU %.2f of %d cores%s  "
         "unanswered %llu\n",
         name, r.rps, r.p50_us, r.p99_us, r.server_cpu_us_per_req, r.load_cpu_share, threads,
         load_bound ? " (the load may be the limit)" : "", static_cast<unsigned long long>(r.unanswered));
}

void BM_KeepAliveVersusEcho(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;  // no per-connection trace in the measurement
  const int clients = EnvInt("DRAVIK_BENCH_CLIENTS", 1000);
  const int seconds = EnvInt("DRAVIK_BENCH_SECONDS", 5);
  const int threads = EnvInt("DRAVIK_BENCH_THREADS", 6);
  // A depth given in the environment replaces both runs with one.
  const bool depth_given = getenv("DRAVIK_BENCH_DEPTH") != nullptr;
  if (depth_given && state.range(0) != 1) {
    state.SkipWithError("DRAVIK_BENCH_DEPTH is set: one run at that depth");
    return;
  }
  const int depth = depth_given ? EnvInt("DRAVIK_BENCH_DEPTH", 1) : static_cast<int>(state.range(0));
  const int loops = EnvInt("DRAVIK_BENCH_LOOPS", 0);
  for (auto _ : state) {
    LoadResult engine_result, echo1_result, echon_result;
    int engine_loops = 1;
    {
      LoadProcess load(LoadPlan{true, clients, seconds, threads, depth});
      DsCommu engine;
      DsEngineConfig config;
      config.listen_port = 0;  // the system picks a free port
      config.deal_loops = static_cast<uint32_t>(loops);
      // Every client comes from loopback and connects before it logs in,
      // which the per-address cap for such sessions would otherwise refuse.
      config.max_not_logged_in_per_address = clients + 1;
      engine.Configure(config);
      AllowAnonymousMapLogins(engine);
      engine.InitClientTable();
      if (!engine.StartService()) {
        state.SkipWithError("engine did not start");
        return;
      }
      engine_loops = static_cast<int>(engine.LoopCount());
      const bool ran = load.Run(engine.ListenPort(), &engine_result);
      engine.StopService(1000);
      if (!ran) {
        state.SkipWithError("the load against the engine failed");
        return;
      }
    }
    for (int echo_loops : {1, engine_loops}) {
      LoadProcess load(LoadPlan{false, clients, seconds, threads, depth});
      EchoServer echo(echo_loops);
      if (!load.Run(echo.port(), &(echo_loops == 1 ? echo1_result : echon_result))) {
        state.SkipWithError("the load against the echo server failed");
        return;
      }
      if (engine_loops == 1) echon_result = echo1_result;
      if (engine_loops == 1) break;
    }
    state.counters["engine_rps"] = engine_result.rps;
    state.counters["echo1_rps"] = echo1_result.rps;
    state.counters["echoN_rps"] = echon_result.rps;
    state.counters["ratio_to_echoN"] = echon_result.rps > 0 ? engine_result.rps / echon_result.rps : 0;
    printf("clients=%d depth=%d seconds=%d load threads=%d loops=%d (%s)\n", clients, depth, seconds, threads,
           engine_loops, LoadAverageText().c_str());
    Report("engine", engine_result, threads);
    Report("echo 1 loop", echo1_result, threads);
    Report("echo N loops", echon_result, threads);
    printf("  engine / echo N loops: %.2f of the rate, %.2f of the CPU per request\n",
           echon_result.rps > 0 ? engine_result.rps / echon_result.rps : 0,
           echon_result.server_cpu_us_per_req > 0
               ? engine_result.server_cpu_us_per_req / echon_result.server_cpu_us_per_req
               : 0);
  }
}
BENCHMARK(BM_KeepAliveVersusEcho)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
