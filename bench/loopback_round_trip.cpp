/*
 * Measures how many request and answer exchanges per second loopback TCP carries when the server
 * end does no other work. MeasureLoopbackRoundTrips builds one EchoPair per client thread from a
 * shared listener, then has MeasureRate call Ask on them. Within a pair, Ask runs on the caller's
 * thread and Answer on the pair's own; they meet through the socket, and only stop_ changes while
 * both run.
 */
#include "bench/loopback_round_trip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One connected pair: the server end answers each whole request it reads.
class EchoPair {
 public:
  EchoPair(int listener, const sockaddr_in& address, size_t request_bytes, size_t answer_bytes)
      : request_(request_bytes, 1), answer_(answer_bytes, 2), in_(answer_bytes) {
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    if (client_ < 0 || connect(client_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    server_ = accept(listener, nullptr, nullptr);
    const int one = 1;
    // Without TCP_NODELAY on both ends, the tail of a message could wait for an acknowledgement
    // and distort the rate.
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (server_ >= 0) setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (server_ >= 0) answerer_ = std::thread([this] { Answer(); });
  }
  ~EchoPair() {
    // The thread uses server_ until it leaves its loop, so it is joined before the descriptors are
    // closed. An idle one wakes within 50 ms and sees the flag.
    stop_ = true;
    if (answerer_.joinable()) answerer_.join();
    if (client_ >= 0) close(client_);
    if (server_ >= 0) close(server_);
  }
  EchoPair(const EchoPair&) = delete;
  EchoPair& operator=(const EchoPair&) = delete;

  bool ok() const { return server_ >= 0; }

  // One request out and its whole answer in, waiting as a client does.
  bool Ask() {
    if (send(client_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size())) {
      return false;
    }
    for (size_t got = 0; got < in_.size();) {
      pollfd p{client_, POLLIN, 0};
      // The second limits each wait for more bytes, not the whole answer.
      if (poll(&p, 1, 1000) <= 0) return false;
      const ssize_t n = recv(client_, in_.data() + got, in_.size() - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  // The server thread: waits on epoll as a dealing loop does.
  void Answer() {
    const int epoll = epoll_create1(0);
    epoll_event watch{};
    watch.events = EPOLLIN;
    epoll_ctl(epoll, EPOLL_CTL_ADD, server_, &watch);
    std::vector<uint8_t> request(request_.size());
    size_t got = 0;
    while (!stop_.load()) {
      epoll_event ready{};
      if (epoll_wait(epoll, &ready, 1, 50) <= 0) continue;
      // Reads no further than the current request: if 60 of 100 bytes came, at most 40 are asked
      // for next, and got returns to 0 only when all 100 are in.
      const ssize_t n = recv(server_, request.data() + got, request.size() - got, MSG_DONTWAIT);
      if (n <= 0) continue;
      got += static_cast<size_t>(n);
      if (got < request.size()) continue;
      got = 0;
      for (size_t sent = 0; sent < answer_.size();) {
        const ssize_t m = send(server_, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (m <= 0) break;
        sent += static_cast<size_t>(m);
      }
    }
    close(epoll);
  }

  int client_ = -1, server_ = -1;
  std::vector<uint8_t> request_, answer_, in_;
  std::atomic<bool> stop_{false};
  std::thread answerer_;  // owned here: joined by the destructor
};

}  // namespace

RateResult MeasureLoopbackRoundTrips(int threads, int seconds, size_t request_bytes, size_t answer_bytes) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left 0, so bind picks one and getsockname writes it into address for the clients
  // to connect to.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener, threads) != 0) {
    if (listener >= 0) close(listener);
    return {};
  }
  std::vector<std::unique_ptr<EchoPair>> pairs;
  for (int t = 0; t < threads; ++t) {
    pairs.push_back(std::make_unique<EchoPair>(listener, address, request_bytes, answer_bytes));
    if (!pairs.back()->ok()) {
      close(listener);
      return {};
    }
  }
  // Accepted connections live on without the listener.
  close(listener);
  // Each thread index has its own pair, because Ask fills in_ without a lock.
  return MeasureRate(threads, seconds, [&](int t, uint64_t) { return pairs[static_cast<size_t>(t)]->Ask(); });
}
