/*
 * Runs small servers on threads inside the test program so that HTTP clients can be tried against
 * good, slow and broken peers. An accept thread hands each connection to a thread of its own,
 * which does the TLS handshake if there is a certificate and then calls serve_. For the plain
 * server that is ServeHttp, a loop of reading a request, asking the handler and sending its reply;
 * the proxy passes in its own function, which checks one CONNECT and relays bytes. Waits on
 * connection data use short polls that look at the shared stop flag, which lets the destructor
 * join the threads. Handlers run on connection threads, possibly several at once, so state they
 * share needs its own locking.
 */
#include "tests/support/peers/http_test_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "foundation/codec/base64.h"
#include "platform/net/socket.h"

// One accepted connection; reads wake every 20 ms to see the stop flag.
struct TestConn {
  int fd = -1;
  // Null on a plain connection; Read and WriteAll choose their path by it.
  SSL* ssl = nullptr;
  const std::atomic<bool>* stopping = nullptr;

  // >0 count, 0 the peer closed (or the server stops), -1 an error.
  int Read(void* data, int size) {
    for (;;) {
      // A stop looks like a close to the callers, so their loops end without a special case.
      if (stopping->load()) return 0;
      // OpenSSL may hold decrypted bytes from a record it has already taken off the socket. Poll
      // would not report those, and the read could wait for data that is already here.
      if (ssl != nullptr && SSL_pending(ssl) > 0) return SslRead(data, size);
      pollfd p{fd, POLLIN, 0};
      int n = poll(&p, 1, 20);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) continue;
      if (ssl != nullptr) {
        int r = SslRead(data, size);
        // -2 means TLS has no application data yet, so wait again.
        if (r == -2) continue;
        return r;
      }
      ssize_t got = recv(fd, data, static_cast<size_t>(size), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return got < 0 ? -1 : static_cast<int>(got);
    }
  }
  // Returns a positive count, 0 for an orderly TLS close, -1 for an error and -2 for "try again",
  // which Read keeps to itself.
  int SslRead(void* data, int size) {
    int r = SSL_read(ssl, data, size);
    if (r > 0) return r;
    int err = SSL_get_error(ssl, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return -2;
    return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  // Loops because a send may take part of the data. Empty data succeeds without a write; false
  // means the connection failed or the server is stopping.
  bool WriteAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      int n;
      if (ssl != nullptr) {
        // A retry after WANT_READ or WANT_WRITE must repeat the same buffer and length, as OpenSSL
        // requires. It does, because sent moves forward on success alone.
        n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0) {
          int err = SSL_get_error(ssl, n);
          if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) && !stopping->load()) {
            // TLS may have to read before it can go on writing, so the poll waits for the
            // direction OpenSSL asked for.
            pollfd p{fd, static_cast<short>(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
            poll(&p, 1, 20);
            continue;
          }
          return false;
        }
      } else {
        ssize_t s = SocketSend(fd, data.data() + sent, data.size() - sent);
        // A client that stops reading holds the write only until the server stops.
        if (s < 0 && errno == EAGAIN && !stopping->load()) {
          pollfd p{fd, POLLOUT, 0};
          poll(&p, 1, 20);
          continue;
        }
        if (s <= 0) return false;
        n = static_cast<int>(s);
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }
};

namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values, hence the cast through unsigned char.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads one request; false when the peer closed or sent something unusable.
bool ReadRequest(TestConn& conn, std::string* pending, HttpTestRequest* request) {
  // pending outlives the call: a read may bring in part of the body or the next request, and what
  // this request does not use stays there for the next call.
  size_t end;
  while ((end = pending->find("\r\n\r\n")) == std::string::npos) {
    // Gives up on a head that passes 64 KiB without its blank line, so that pending cannot grow
    // without end.
    if (pending->size() > 65536) return false;
    char buf[4096];
    int n = conn.Read(buf, sizeof(buf));
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
  // Keeps the closing blank line, so even the last header ends in the CRLF that Header looks for.
  request->head = pending->substr(0, end + 4);
  pending->erase(0, end + 4);
  size_t sp1 = request->head.find(' ');
  size_t sp2 = request->head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method "GET" and the two
  // characters "/a" as target.
  request->method = request->head.substr(0, sp1);
  request->target = request->head.substr(sp1 + 1, sp2 - sp1 - 1);
  // Without a Content-Length the text is empty, atol gives 0 and the body stays empty.
  size_t length = static_cast<size_t>(atol(request->Header("content-length").c_str()));
  while (pending->size() < length) {
    char buf[4096];
    int n = conn.Read(buf, sizeof(buf));
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
  request->body = pending->substr(0, length);
  pending->erase(0, length);
  return true;
}

// The caller owns the returned descriptor and closes it; -1 means that nothing accepted the
// connection.
int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string HttpTestRequest::Header(const std::string& lower_name) const {
  // The search runs on a lower-case copy, but the value is cut from head with its case intact.
  // Offsets agree because Lower changes bytes one for one. lower_name must already be in lower
  // case.
  const std::string lower = Lower(head);
  // The CRLF in front ties the name to the start of a line, so "host" does not match within
  // "x-host:". The first match wins.
  size_t at = lower.find("\r\n" + lower_name + ":");
  if (at == std::string::npos) return "";
  // The 3 covers CR, LF and the colon. With "GET / HTTP/1.1\r\nHost: a" the match is at 14, so
  // start is 21, the space before the value.
  size_t start = at + 3 + lower_name.size();
  while (start < head.size() && head[start] == ' ') ++start;
  size_t end = head.find("\r\n", start);
  return head.substr(start, end - start);
}

std::string HttpTestAnswer(const std::string& status, const std::string& body,
                           const std::string& extra_headers) {
  // Each line in extra_headers must bring its own CRLF, because what follows it is just the blank
  // line that ends the head.
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra_headers + "\r\n" + body;
}

std::string HttpTestChunkedAnswer(const std::string& body, size_t chunk) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // chunk must be above 0, or the loop would not advance. Ten bytes with chunk 4 go out as 4, 4
  // and 2; an empty body sends the end marker alone.
  for (size_t at = 0; at < body.size(); at += chunk) {
    const std::string part = body.substr(at, chunk);
    char size[24];
    // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
    snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string GzipText(const std::string& plain) {
  z_stream zs{};
  // 31 is the largest window, 15, plus the 16 that makes zlib write a gzip header and trailer.
  deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets one deflate call with Z_FINISH complete the stream; the string is
  // cut to the real size afterwards.
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

HttpTestServer::HttpTestServer(HttpTestHandler handler, const std::string& cert_pem,
                               const std::string& key_pem, bool ipv6)
    : handler_(std::move(handler)) {
  serve_ = [this](TestConn& conn) { ServeHttp(conn); };
  Listen(cert_pem, key_pem, ipv6);
}

HttpTestServer::HttpTestServer(HttpTestHandler handler, const HttpTestPlace& place, const std::string& cert_pem,
                               const std::string& key_pem)
    : handler_(std::move(handler)) {
  serve_ = [this](TestConn& conn) { ServeHttp(conn); };
  Listen(cert_pem, key_pem, false, place);
}

// The unused int tells this constructor apart from the one that takes a reply handler. handler_
// stays empty here, so serve must do all the work on the connection itself.
HttpTestServer::HttpTestServer(ConnFn serve, int) : serve_(std::move(serve)) { Listen("", "", false); }

void HttpTestServer::Listen(const std::string& cert_pem, const std::string& key_pem, bool ipv6,
                            const HttpTestPlace& place) {
  // A client that goes away mid-answer must fail the TLS write, not end the
  // test program (TLS writes with write(), which has no MSG_NOSIGNAL).
  signal(SIGPIPE, SIG_IGN);
  if (!cert_pem.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // PEM text that does not parse leaves a null certificate or key, which is refused here and
    // ends in the exception.
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
      throw std::runtime_error("test server certificate");
    }
    // The context holds its own references, so the local ones are given back.
    X509_free(cert);
    EVP_PKEY_free(key);
    ssl_ctx_ = ctx;
  }
  listen_fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SocketSetReuseAddr(listen_fd_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // place applies to IPv4; the IPv6 form takes a free port on the loopback address.
  addr.sin_addr.s_addr = htonl(place.all_addresses ? INADDR_ANY : INADDR_LOOPBACK);
  addr.sin_port = htons(place.port);
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_addr = in6addr_loopback;
  const int bound = ipv6 ? bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr6), sizeof(addr6))
                         : bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  if (bound != 0 || listen(listen_fd_, 64) != 0) {
    close(listen_fd_);
    if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
    throw std::runtime_error("test server listen");
  }
  // The larger IPv6 address has room for either family. Port 0 lets the system choose, so the real
  // number has to be asked for after bind.
  sockaddr_in6 local{};
  socklen_t local_len = sizeof(local);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&local), &local_len);
  port_ = ntohs(local.sin6_port);  // sin_port and sin6_port share their offset
  // Starts last, when the fields the thread reads are set; a throw above leaves no thread behind.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. The accept thread is joined first, so no connection thread can be added after
// the swap. The connection threads come next, and the listener and TLS context they rely on go
// last.
HttpTestServer::~HttpTestServer() {
  stopping_.store(true);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threads_lock_);
    threads.swap(conn_threads_);
  }
  for (std::thread& t : threads) t.join();
  close(listen_fd_);
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void HttpTestServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake, so clients that reject the certificate are included.
    connections_.fetch_add(1);
    std::lock_guard<std::mutex> lock(threads_lock_);
    // The thread uses this and owns fd, which it closes at the end. The destructor joins it before
    // the members go.
    conn_threads_.emplace_back([this, fd] {
      TestConn conn;
      conn.fd = fd;
      conn.stopping = &stopping_;
      bool ready = true;
      if (ssl_ctx_ != nullptr) {
        conn.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
        SSL_set_fd(conn.ssl, fd);
        ready = SSL_accept(conn.ssl) == 1;  // a client that refuses our certificate fails here
      }
      if (ready) serve_(conn);
      if (conn.ssl != nullptr) {
        // A close notice makes sense after a completed handshake alone.
        if (ready) SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
      }
      close(fd);
    });
  }
}

void HttpTestServer::ServeHttp(TestConn& conn) {
  std::string pending;
  HttpTestRequest request;
  while (ReadRequest(conn, &pending, &request)) {
    // Counted before the handler runs, so the count a handler reads already includes its own
    // request.
    requests_.fetch_add(1);
    HttpTestReply reply = handler_(request);
    // The conditions run left to right: bytes, then shared_body, then close_after. hang skips them
    // all and sends nothing.
    if (!reply.hang && (!conn.WriteAll(reply.bytes) ||
                        (reply.shared_body != nullptr && !conn.WriteAll(*reply.shared_body)) || reply.close_after)) {
      return;
    }
    if (reply.hang || reply.stall) {
      char sink[256];
      // Reading, rather than sleeping, notices when the client closes, so the thread can end
      // before the server stops. Whatever arrives is thrown away.
      while (conn.Read(sink, sizeof(sink)) > 0) {
      }
      return;
    }
    if (reply.trickle_ms > 0) {
      // An upstream that never finishes: each byte arrives well inside any
      // per-read time-out.
      while (!stopping_.load() && conn.WriteAll("x")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickle_ms));
      }
      return;
    }
    if (reply.flood) {
      const std::string junk(65536, 'j');
      while (!stopping_.load() && conn.WriteAll(junk)) {
      }
      return;
    }
  }
}

HttpTestProxy::HttpTestProxy(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  std::string encoded;
  // The loop below pads to a multiple of four: "user:pw" has 7 bytes, which make 10 digits and two
  // '='.
  Base64EncodeWith(pair.data(), static_cast<int>(pair.size()), encoded, kBase64Standard);
  while (encoded.size() % 4 != 0) encoded.push_back('=');
  expected_ = "Basic " + encoded;
  // Created last, because its threads may read expected_ as soon as it listens.
  server_.reset(new HttpTestServer(
      [this](TestConn& conn) {
        std::string pending;
        HttpTestRequest request;
        // One request per connection: anything but CONNECT is closed without an answer.
        if (!ReadRequest(conn, &pending, &request) || request.method != "CONNECT") return;
        const std::string auth = request.Header("proxy-authorization");
        {
          std::lock_guard<std::mutex> lock(last_lock_);
          // Stored before the check, so tests can also see credentials that were refused, or ""
          // when none came.
          last_authorization_ = auth;
        }
        if (auth != expected_) {
          conn.WriteAll("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
          return;
        }
        size_t colon = request.target.rfind(':');
        const std::string host = request.target.substr(0, colon);
        if (host != "127.0.0.1" && host != "localhost") return;
        int upstream = ConnectLoopback(static_cast<uint16_t>(atoi(request.target.c_str() + colon + 1)));
        if (upstream < 0) {
          conn.WriteAll("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
          return;
        }
        // Raised before the 200 goes out, so a client that has seen the answer finds itself
        // counted.
        tunnels_.fetch_add(1);
        conn.WriteAll("HTTP/1.1 200 Connection established\r\n\r\n");
        // Bytes the client sent right behind its CONNECT were read along with it; they must reach
        // the upstream before anything relayed below.
        if (!pending.empty()) SocketSend(upstream, pending.data(), pending.size());
        // Relays bytes both ways until either side closes.
        char buf[16384];
        for (;;) {
          pollfd p[2] = {{conn.fd, POLLIN, 0}, {upstream, POLLIN, 0}};
          if (conn.stopping->load()) break;
          if (poll(p, 2, 20) <= 0) continue;
          // Tests for any event, not just POLLIN, so a hang-up or error reaches recv, whose result
          // ends the loop.
          if (p[0].revents != 0) {
            ssize_t n = recv(conn.fd, buf, sizeof(buf), 0);
            if (n <= 0 || SocketSend(upstream, buf, static_cast<size_t>(n)) != n) break;
          }
          if (p[1].revents != 0) {
            ssize_t n = recv(upstream, buf, sizeof(buf), 0);
            if (n <= 0 || SocketSend(conn.fd, buf, static_cast<size_t>(n)) != n) break;
          }
        }
        // The client's descriptor is left to the accept loop's thread, which closes it.
        close(upstream);
      },
      0));
}

// server_ is declared first and would be destroyed last, after the mutex and strings its threads
// use. Resetting it here joins those threads while the other members still exist.
HttpTestProxy::~HttpTestProxy() { server_.reset(); }

std::string HttpTestProxy::last_authorization() const {
  std::lock_guard<std::mutex> lock(last_lock_);
  return last_authorization_;
}
