/*
 * Passes bytes between database clients and the target port on one background thread, and can cut
 * them off on demand. Run accepts a client, opens a matching connection to the target and keeps
 * both as a pair, and Relay copies whatever arrives on one side to the other. Up, Down and the
 * destructor act from the caller's thread, so the listener, the pairs and the stop flag are used
 * only under mutex_. The port is chosen once, in the constructor, so clients can reconnect to it
 * after each Down and Up.
 */
#include "tests/support/database/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

int Listen(uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Lets Up bind the same port again while connections from before Down are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

// Moves what one side has to the other; false when either side is done.
bool Relay(int from, int to) {
  char buffer[16384];
  ssize_t n = recv(from, buffer, sizeof(buffer), MSG_DONTWAIT);
  // 0 means the peer closed. EAGAIN and EINTR only mean nothing was read this time, so the pair is
  // kept.
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
  for (ssize_t sent = 0; sent < n;) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test process.
    ssize_t w = send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(uint16_t target_port) : target_port_(target_port) {
  // A port below the kernel's range for outgoing connections, so that no
  // client connection takes it while the relay is down.
  std::random_device random;
  // Binding proves that a port from 20000 to 31999 is free; it is closed again because the relay
  // starts down. If all 100 tries fail, port_ stays 0.
  for (int i = 0; i < 100 && port_ == 0; ++i) {
    uint16_t bound = 0;
    int fd = Listen(static_cast<uint16_t>(20000 + random() % 12000), &bound);
    if (fd < 0) continue;
    close(fd);
    port_ = bound;
  }
  thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  {
    // The lock must be released before join: Run needs mutex_ to see stop_, and holding it here
    // would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  CloseAll();
}

bool TcpProxy::Up() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listen_fd_ >= 0) return true;
  uint16_t bound = 0;
  listen_fd_ = Listen(port_, &bound);
  return listen_fd_ >= 0;
}

void TcpProxy::Down() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseAll();
}

void TcpProxy::CloseAll() {
  // shutdown first: the relay thread's poll may still hold the sockets, and
  // only shutdown frees the port (and ends the connections) at once.
  if (listen_fd_ >= 0) {
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
  }
  listen_fd_ = -1;
  for (auto& [a, b] : pairs_) {
    shutdown(a, SHUT_RDWR);
    shutdown(b, SHUT_RDWR);
    close(a);
    close(b);
  }
  pairs_.clear();
}

void TcpProxy::Run() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      // The descriptors are copied under the lock and polled without it, so Up and Down need not
      // wait for poll. While the relay is down the set may be empty, and poll just sleeps 10 ms.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
      for (auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
    }
    // A short wait: Down and the destructor change the set under the lock.
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    // The set may have changed during poll. A descriptor that is no longer the listener or in a
    // pair matches nothing below and is skipped.
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == listen_fd_) {
        int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback(target_port_);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
          // If the target refuses, only this client is dropped; the listener stays up for the next
          // one.
          close(client);
          if (server >= 0) close(server);
          continue;
        }
        pairs_.emplace_back(client, server);
        continue;
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        // a and b are copies, so they remain valid when the pair is erased. When either side ends,
        // both are closed.
        auto [a, b] = pairs_[i];
        if (p.fd != a && p.fd != b) continue;
        if (!Relay(p.fd, p.fd == a ? b : a)) {
          close(a);
          close(b);
          pairs_.erase(pairs_.begin() + static_cast<ptrdiff_t>(i));
        }
        break;
      }
    }
  }
}
