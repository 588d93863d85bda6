// CHttpGet: an HTTP/1.1 client over one keep-alive connection to one host.
// Its own worker thread takes one URL at a time and hands the result to a
// callback. Connections go directly or through a proxy's CONNECT tunnel.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "mapservice/http/http_response.h"
#include "platform/threads/event.h"

class CHttpGet;

// result: the body length (0 or more) with *body holding the request's front
// room (see SetBodyFrontRoom) and then the body (a 0 byte behind it), or a
// negative code with nothing in *body to use. Runs on the client's worker
// thread; the callback may take the string or write into its front room,
// which is how an answer is handed on without another copy.
using HttpResultCallback = void (*)(CHttpGet* client, int result, std::string* body);

// A proxy that opens tunnels with CONNECT; an empty host means none.
struct HttpProxy {
  std::string host;
  uint16_t port = 0;
  std::string user;  // Basic authorization when not empty
  std::string password;
};

class CHttpGet : private HttpStream {
 public:
  static constexpr int kMaxHostLength = 255;
  static constexpr int kMaxUrlLength = 4095;
  static constexpr int kMaxCookieLength = 999;
  static constexpr uint64_t kIdleCloseMs = 30000;
  static constexpr int kConnectWaitMs = 10000;
  // How long a stop waits for the worker before it logs; a restart to another
  // host waits longer. The join follows either way: once the socket is shut
  // down and the exit flag is up the worker ends within a poll step.
  static constexpr int kStopWaitMs = 300;
  static constexpr int kRestartWaitMs = 10000;

  CHttpGet();
  virtual ~CHttpGet();
  CHttpGet(const CHttpGet&) = delete;
  CHttpGet& operator=(const CHttpGet&) = delete;

  // Waits up to timeout_us for bytes: 1 ready, 0 nothing yet, -1 exit signal
  // or a close request, -6 the time-out passed (when check_timeout), -100 no
  // socket or a failed poll.
  virtual int WaitRecv(int64_t timeout_us, bool check_timeout);
  // Sends all of data; the count sent (short on failure).
  virtual int HttpSend(const void* data, int length);
  // >0 count, 0 the peer ended, -1000 nothing yet, other negative a failure.
  virtual int HttpRecv(void* data, int length);
  // Opens (or keeps) the connection to host; 0 or a negative result code.
  virtual int Connect(const char* host, uint16_t port);
  virtual bool ConnectOkCallback() { return true; }
  // Sends the request for path and reads its answer into *body; the body
  // length or a negative result code.
  virtual int RequestUrl(const std::string& path, std::string* body);
  // The request RequestUrl sends may go out twice (a GET): one with a body
  // may have been acted on before its connection ended, so it is never
  // repeated.
  virtual bool RequestRepeatable() const { return true; }
  virtual void Close();
  // Prepares the client for host and starts its worker.
  virtual void StartThread(const char* host, uint16_t port);
  // Queues one URL; 0, or -7 while a request is in progress. timeout_ms ends
  // the request when nothing has gone out or come in for that long (0: never).
  virtual int GetHttpAsyn(const char* url, HttpResultCallback callback, int64_t timeout_ms);
  virtual void SetHttpsMode(int /*mode*/) {}
  virtual bool UsesTls() const { return false; }

  // Ends the worker and closes the connection; the client can be started again.
  void StopThread();

  // Per-request fields; set only while the client is not busy.
  void SetCookie(const std::string& cookie) { cookie_ = cookie.substr(0, kMaxCookieLength); }
  void SetReferer(const std::string& referer) { referer_ = referer.substr(0, kMaxCookieLength); }
  void SetEarthProfile(bool on) { earth_ = on; }
  // What a whole request may last from its queueing, however its bytes keep
  // coming (0: no bound), so that a slow drip still ends.
  void SetRequestLife(int64_t ms) { request_life_ms_.store(ms); }
  void SetProxy(const HttpProxy& proxy) { proxy_ = proxy; }
  // Bytes kept free in front of every body handed to the callback.
  void SetBodyFrontRoom(size_t bytes) { body_front_room_ = bytes; }
  // What the body of the next URL queued may take in memory (null: only the
  // client's caps); set before each GetHttpAsyn that wants one. The worker
  // takes it with the URL, so it may be set while the last callback still
  // runs. It must outlive that request.
  void SetBodyBudget(HttpBodyBudget* budget);
  void SetOwner(void* owner) { owner_ = owner; }
  void* Owner() const { return owner_; }
  // The worker ends once *signal is below 1 (null: never).
  void SetExitSignal(std::atomic<int>* signal) { exit_signal_.store(signal); }
  void RequestClose() { close_request_.store(true); }

  // 0 no worker, 1 idle, 2 a request in progress.
  int ListenStatus() const { return listen_status_.load(); }
  // True while a connection is open (any thread may ask).
  bool ConnectionOpen() const { return socket_open_.load(); }
  bool WorkerAlive() const { return alive_.load(); }
  // The start of the body of the last failed answer; read it in the callback.
  const std::string& ErrorText() const { return error_text_; }
  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }

 protected:
  // TCP connect to host (or the proxy, then the tunnel to host); 0 or a code.
  int TcpConnect(const std::string& host, uint16_t port);
  // The address to dial for host (the target, or the proxy when via_proxy):
  // 0, or -2 when there is none the client may use. The connection goes to
  // exactly the address given here.
  virtual int ResolveDial(const std::string& host, bool via_proxy, uint32_t* ipv4, uint8_t ipv6[16]);
  // Sends request and reads the answer; the body length or a negative code.
  int GetHttp(const std::string& request, const std::string& path, std::string* body);
  bool ExitSignalled() const;
  // The request in progress has been quiet for its time-out, or has used up
  // its life.
  bool TimedOut() const;
  uint64_t NowMs() const;
  void TouchActivity();
  // Ends and joins the worker; every derived destructor calls it first so the
  // worker never runs into a half-destroyed object.
  void StopWorker();
  // Opens a non-blocking TCP socket as the connection's socket.
  int OpenSocket(int family);
  // True when the open connection goes to host and port.
  bool ConnectedTo(const std::string& host, uint16_t port) const;
  // True when the open connection was dialled to exactly this address (ipv4
  // when not 0, else ipv6).
  bool DialedTo(uint32_t ipv4, const uint8_t ipv6[16]) const;
  void SetConnected(const std::string& host, uint16_t port);

  int PlainWaitRecv(int64_t timeout_us, bool check_timeout);
  // Connects (or keeps the open connection) and asks for url; a kept
  // connection that ended before any byte of its answer is replaced once.
  int FetchOnKeptOrFresh(const std::string& host, uint16_t port, const std::string& url, std::string* body);
  // rc is a failure a fresh connection may not have had: the send failed or
  // the answer ended before its first byte, and the request may still run.
  bool KeptConnectionWentAway(int rc) const;
  int PlainSend(const void* data, int length);
  int PlainRecv(void* data, int length);

  size_t body_front_room_ = 0;
  HttpBodyBudget* body_budget_ = nullptr;  // the request in progress's; the worker's own
  int m_hSockfd = -1;             // -1 = none; opened and closed under socket_lock_
  std::string connected_host_;    // host and port of the open connection
  uint16_t connected_port_ = 0;
  uint32_t dialed_ipv4_ = 0;      // the address the open connection was dialled to
  uint64_t dials_ = 0;            // connections opened; the worker's own
  bool answer_started_ = false;   // a byte of the current answer came; the worker's own
  uint8_t dialed_ipv6_[16] = {};
  std::string host_;              // host and port the worker fetches from
  uint16_t port_ = 80;
  std::string cookie_;
  std::string referer_;
  bool earth_ = false;
  HttpProxy proxy_;
  std::string error_text_;
  std::atomic<int64_t> timeout_ms_{0};  // a request's time-out from its last activity; 0 none
  std::atomic<int64_t> request_life_ms_{0};  // a request's bound from its queueing; 0 none
  std::atomic<uint64_t> request_start_ms_{0};
  std::atomic<uint64_t> last_activity_ms_{0};  // for the idle close and TLS reuse

 private:
  int StreamRecv(uint8_t* data, int size) override;
  int ConnectWait(int fd, int start_result);
  int OpenProxyTunnel(const std::string& host, uint16_t port);
  void GetThread();
  void DropIdleBytes();
  // Wakes a worker blocked on the socket: its reads and writes fail at once.
  void ShutdownSocket();
  // Stops and joins the worker; thread_lock_ must be held. Logs when the
  // worker has not ended within wait_ms.
  void EndWorkerLocked(int wait_ms);

  std::mutex request_lock_;  // guards pending_url_, callback_, pending_budget_, host_/port_ hand-over, listen_status_ 1->2
  std::string pending_url_;
  HttpResultCallback callback_ = nullptr;
  HttpBodyBudget* pending_budget_ = nullptr;
  std::mutex thread_lock_;  // guards worker_ (start and join)
  std::thread worker_;
  std::mutex socket_lock_;  // guards m_hSockfd's open and close against ShutdownSocket
  DEvent wake_{false};     // a URL was queued or the worker must stop
  DEvent started_{false};  // the worker reports itself
  DEvent ended_{false};    // the worker is about to return
  std::atomic<int> listen_status_{0};
  std::atomic<bool> socket_open_{false};  // mirrors m_hSockfd >= 0 for other threads
  std::atomic<bool> alive_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> close_request_{false};
  std::atomic<std::atomic<int>*> exit_signal_{nullptr};
  void* owner_ = nullptr;
};
