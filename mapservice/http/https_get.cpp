/*
 * Puts TLS under the HTTP client by overriding its connect, wait, send, receive and close steps;
 * in plain mode each of these goes to the base class's own version. Connect must finish the
 * handshake before data can flow, and it keeps a recent connection to the same host and port.
 * Decrypted bytes pass through a read buffer that WaitRecv and HttpRecv share. The TLS objects and
 * that buffer are guarded by tls_lock_, which is given up before waiting on the socket or calling
 * Close.
 */
#include "mapservice/http/https_get.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "foundation/sys/debug_log.h"
#include "mapservice/http/http_request.h"
#include "platform/net/socket_connect.h"

namespace {

constexpr int kHandshakePollMs = 10;

// Connect needs this because a certificate names an address in a different field from a host name,
// and the TLS server name extension does not take addresses.
bool IsAddressLiteral(const std::string& host) {
  uint8_t addr[16];
  return inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
}

}  // namespace

CHttpsGet::CHttpsGet() = default;

CHttpsGet::~CHttpsGet() {
  // The worker goes first, while the overrides and TLS fields of this class still exist for it.
  StopWorker();
  CloseTls();
}

void CHttpsGet::SetHttpsMode(int mode) {
  const bool plain = mode <= 0;
  if (plain == plain_) return;
  // plain_ has no lock, so the worker is stopped before the value changes; an unchanged mode
  // returns earlier and leaves a running worker alone.
  StopThread();
  plain_ = plain;
}

void CHttpsGet::StartThread(const char* host, uint16_t port) {
  if (ListenStatus() == 2) return;
  if (port == 0) port = plain_ ? 80 : HttpDefaultTlsPort(host, GetHttpSigningHosts());
  CHttpGet::StartThread(host, port);
}

int CHttpsGet::GetHttpAsyn(const char* url, HttpResultCallback callback, int64_t timeout_ms) {
  // Five characters are compared, so "https:" does not match: its fifth character is an "s".
  if (url != nullptr && strncmp(url, "http:", 5) == 0) SetHttpsMode(0);
  return CHttpGet::GetHttpAsyn(url, callback, timeout_ms);
}

// Takes tls_lock_ itself, so a caller must not hold it. Clearing the pointers makes a second call
// harmless, and dropping the buffer keeps bytes of the old connection out of the next one.
void CHttpsGet::CloseTls() {
  std::lock_guard<std::mutex> lock(tls_lock_);
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  read_buffer_.reset();
  read_fill_ = 0;
}

void CHttpsGet::Close() {
  CloseTls();
  CHttpGet::Close();
}

int CHttpsGet::Connect(const char* host_text, uint16_t port) {
  if (plain_) return CHttpGet::Connect(host_text, port);
  const std::string host = std::string(host_text).substr(0, kMaxHostLength);
  {
    std::lock_guard<std::mutex> lock(tls_lock_);
    // A connection is kept only with a live TLS object, the same host and port, and activity
    // within the last kTlsReuseMs (60 seconds).
    if (ssl_ != nullptr && ConnectedTo(host, port == 0 ? 443 : port) &&
        NowMs() - last_activity_ms_.load() <= kTlsReuseMs) {
      return 0;
    }
  }
  Close();
  PrintLog(2, "CHttpsGet::Connect,start,%s", host.c_str());
  if (port == 0) port = 443;
  int rc = TcpConnect(host, port);
  if (rc < 0) {
    PrintLog(0x20, "CHttpsGet::Connect http,err,%s", host.c_str());
    return rc;
  }
  SetConnected("", 0);  // usable only after the handshake

  std::unique_lock<std::mutex> lock(tls_lock_);
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ != nullptr) {
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // A body read until the peer closes ends at the close, with or without
    // the TLS close notification; bodies with a length are checked anyway.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ssl_ = SSL_new(ctx_);
  }
  bool ready = ssl_ != nullptr && SSL_set_fd(ssl_, m_hSockfd) == 1;
  if (ready) {
    SSL_set_connect_state(ssl_);
    if (IsAddressLiteral(host)) {
      ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1;
    } else {
      ready = SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str()) == 1;
    }
  }
  if (!ready) {
    lock.unlock();
    Close();
    return -1;
  }
  const uint64_t start = last_activity_ms_.load();
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so an old entry left there could turn
    // a plain "try again" into a failure.
    ERR_clear_error();
    int r = SSL_connect(ssl_);
    if (r == 1) break;
    int err = SSL_get_error(ssl_, r);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      long verify = SSL_get_verify_result(ssl_);
      PrintLog(0x20, "HttpsGet::Connect,Connect to %s,err,verify=%ld (%s)", host.c_str(), verify,
               X509_verify_cert_error_string(verify));
      lock.unlock();
      Close();
      return -3;
    }
    // The lock is released for the wait so that CloseTls can run meanwhile; ssl_ must therefore be
    // checked again once the lock is back.
    lock.unlock();
    if (ExitSignalled()) {
      Close();
      return -1;
    }
    if (TimedOut()) {
      Close();
      return -6;
    }
    if (SocketPollReady(m_hSockfd, err == SSL_ERROR_WANT_WRITE, kHandshakePollMs) < 0) {
      PrintLog(0x20, "HttpsGet::Connect,Connect to %s,err", host.c_str());
      Close();
      return -100;
    }
    lock.lock();
    if (ssl_ == nullptr) {
      lock.unlock();
      Close();
      return -1;
    }
  }
  lock.unlock();
  ConnectOkCallback();
  PrintLog(2, "HttpsGet::Connect:[%d],Connect to %s,OK,use %d", m_hSockfd, host.c_str(),
           static_cast<int>(NowMs() - start));
  SetConnected(host, port);
  TouchActivity();
  return 0;
}

int CHttpsGet::WaitRecv(int64_t timeout_us, bool check_timeout) {
  if (!plain_ && !ExitSignalled() && !(check_timeout && TimedOut())) {
    // Bytes already decrypted no longer make the socket readable, so waiting on the socket alone
    // could stall with data at hand.
    std::unique_lock<std::mutex> lock(tls_lock_);
    if (ssl_ != nullptr && (read_fill_ > 0 || SSL_pending(ssl_) > 0)) return 1;
  }
  return PlainWaitRecv(timeout_us, check_timeout);
}

// Returns the count sent; less than length means the connection failed, the exit signal came or
// the time ran out.
int CHttpsGet::HttpSend(const void* data, int length) {
  if (plain_) return PlainSend(data, length);
  const auto* p = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    int err;
    {
      std::lock_guard<std::mutex> lock(tls_lock_);
      if (ssl_ == nullptr) break;
      ERR_clear_error();
      // OpenSSL wants an unfinished write repeated with the same arguments; sent moves only on
      // success, so they stay the same.
      int n = SSL_write(ssl_, p + sent, length - sent);
      if (n > 0) {
        sent += n;
        TouchActivity();
        continue;
      }
      err = SSL_get_error(ssl_, n);
    }
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
    if (ExitSignalled() || TimedOut()) break;
    if (SocketPollReady(m_hSockfd, err == SSL_ERROR_WANT_WRITE, kHandshakePollMs) < 0) break;
  }
  return sent;
}

// Returns the bytes given, 0 when the peer has closed, -1000 when nothing is ready yet and -1 on
// failure.
int CHttpsGet::HttpRecv(void* data, int length) {
  if (plain_) return PlainRecv(data, length);
  std::lock_guard<std::mutex> lock(tls_lock_);
  if (ssl_ == nullptr) return -1;
  if (!read_buffer_) read_buffer_ = std::make_unique<uint8_t[]>(kTlsReadBuffer);
  if (read_fill_ == 0) {
    ERR_clear_error();
    int n = SSL_read(ssl_, read_buffer_.get(), kTlsReadBuffer);
    if (n <= 0) {
      int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return -1000;
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      return -1;
    }
    read_fill_ = n;
  }
  // The rest waits at the front of the buffer: of 5000 decrypted bytes, a caller asking for 4096
  // leaves 904 for the next call, which then skips SSL_read.
  int take = length < read_fill_ ? length : read_fill_;
  memcpy(data, read_buffer_.get(), static_cast<size_t>(take));
  memmove(read_buffer_.get(), read_buffer_.get() + take, static_cast<size_t>(read_fill_ - take));
  read_fill_ -= take;
  TouchActivity();
  return take;
}
