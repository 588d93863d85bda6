// CHttpsGet: the HTTP client with TLS. The server's certificate chain is
// verified against the system's trusted authorities (SSL_CERT_FILE and
// SSL_CERT_DIR override them) and must name the host; there is no fallback
// to an unverified connection.
#pragma once

#include <memory>
#include <mutex>

#include "mapservice/http/http_get.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class CHttpsGet : public CHttpGet {
 public:
  static constexpr int kTlsReadBuffer = 102400;
  static constexpr uint64_t kTlsReuseMs = 60000;

  CHttpsGet();
  ~CHttpsGet() override;

  int WaitRecv(int64_t timeout_us, bool check_timeout) override;
  int HttpSend(const void* data, int length) override;
  int HttpRecv(void* data, int length) override;
  int Connect(const char* host, uint16_t port) override;
  void Close() override;
  void StartThread(const char* host, uint16_t port) override;
  int GetHttpAsyn(const char* url, HttpResultCallback callback, int64_t timeout_ms) override;
  // 0 plain, above 0 TLS; a change stops the worker and closes the connection.
  void SetHttpsMode(int mode) override;
  bool UsesTls() const override { return !plain_; }
  bool IsPlain() const { return plain_; }

 private:
  void CloseTls();

  std::mutex tls_lock_;  // guards ssl_, ctx_ and the read buffer
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::unique_ptr<uint8_t[]> read_buffer_;
  int read_fill_ = 0;
  bool plain_ = false;
};
