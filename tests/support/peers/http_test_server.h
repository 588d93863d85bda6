// A small HTTP/1.1 server on 127.0.0.1 for client tests, plain or TLS, and
// a CONNECT proxy with Basic authorization. Each connection runs on its own
// thread; everything is joined when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpTestRequest {
  std::string method;
  std::string target;
  std::string head;  // the request line and headers as received
  std::string body;
  std::string Header(const std::string& lower_name) const;  // "" when absent
};

struct HttpTestReply {
  std::string bytes;         // sent as they are
  // Sent after bytes without a copy: one large body shared by many replies.
  std::shared_ptr<const std::string> shared_body;
  bool close_after = false;  // close the connection after sending
  bool hang = false;         // send nothing and hold the connection until the server stops
  bool stall = false;        // after bytes, send nothing more and hold the connection as hang does
  int trickle_ms = 0;        // after bytes, one more byte every trickle_ms until the server stops
  bool flood = false;        // after bytes, junk as fast as the client reads it until the server stops
};

using HttpTestHandler = std::function<HttpTestReply(const HttpTestRequest&)>;

// Where a test server listens when not on a free loopback port.
struct HttpTestPlace {
  uint16_t port = 0;           // 0: a free port
  bool all_addresses = false;  // every IPv4 address of the machine instead of 127.0.0.1
};

// "HTTP/1.1 <status>" with Content-Length and the body.
std::string HttpTestAnswer(const std::string& status, const std::string& body,
                           const std::string& extra_headers = "");
// "HTTP/1.1 200 OK" with the body in chunks of at most chunk bytes.
std::string HttpTestChunkedAnswer(const std::string& body, size_t chunk);
// The body compressed as gzip.
std::string GzipText(const std::string& plain);

class HttpTestServer {
 public:
  // cert_pem and key_pem empty: plain HTTP. ipv6: listen on [::1] instead of
  // 127.0.0.1 (throws when the machine has no IPv6 loopback).
  explicit HttpTestServer(HttpTestHandler handler, const std::string& cert_pem = "",
                          const std::string& key_pem = "", bool ipv6 = false);
  // At place; throws when that port cannot be had.
  HttpTestServer(HttpTestHandler handler, const HttpTestPlace& place, const std::string& cert_pem = "",
                 const std::string& key_pem = "");
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }

 private:
  using ConnFn = std::function<void(struct TestConn&)>;
  HttpTestServer(ConnFn serve, int /*tag*/);
  void Listen(const std::string& cert_pem, const std::string& key_pem, bool ipv6,
              const HttpTestPlace& place = {});
  void AcceptLoop();
  void ServeHttp(struct TestConn& conn);

  ConnFn serve_;
  HttpTestHandler handler_;
  std::atomic<bool> stopping_{false};
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::mutex threads_lock_;  // guards conn_threads_
  std::vector<std::thread> conn_threads_;
  std::thread accept_thread_;

  friend class HttpTestProxy;
};

// A CONNECT proxy that wants "Proxy-Authorization: Basic" for user and
// password, and opens tunnels only to 127.0.0.1 / localhost.
class HttpTestProxy {
 public:
  HttpTestProxy(const std::string& user, const std::string& password);
  ~HttpTestProxy();
  uint16_t port() const { return server_->port(); }
  int tunnels() const { return tunnels_.load(); }
  std::string last_authorization() const;

 private:
  std::unique_ptr<HttpTestServer> server_;
  std::string expected_;
  std::atomic<int> tunnels_{0};
  mutable std::mutex last_lock_;  // guards last_authorization_
  std::string last_authorization_;
};
