/*
 * Runs HTTP GETs on one worker thread over a non-blocking TCP socket and keeps the connection for
 * the next request to the same host and port. A caller leaves one URL in a single slot under
 * request_lock_; the worker takes it, dials directly or through a proxy tunnel, sends the request
 * and reads the answer, and HttpReader pulls its bytes back through StreamRecv. The result goes to
 * the callback on the worker's thread. Waits are cut into short polls so that a stop or a time
 * limit is noticed between them. Failures travel up as negative codes, which decide whether a
 * request is repeated.
 */
#include "mapservice/http/http_get.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <utility>

#include "foundation/sys/debug_log.h"
#include "mapservice/http/http_log_url.h"
#include "mapservice/http/http_request.h"
#include "mapservice/http/http_resolve.h"
#include "platform/threads/clock.h"
#include "platform/net/socket.h"
#include "platform/net/socket_connect.h"
#include "platform/threads/thread.h"

namespace {

// Bounds how late a quiet read notices a stop or a time limit, and how long the idle worker sleeps
// when nothing wakes it.
constexpr int kWorkerPollMs = 10;
constexpr int kConnectPollMs = 15;
constexpr int kSendPollMs = 10;

}  // namespace

CHttpGet::CHttpGet() = default;

// The worker uses this object's socket and fields, so it is joined before anything is torn down.
CHttpGet::~CHttpGet() {
  StopWorker();
  CHttpGet::Close();
}

uint64_t CHttpGet::NowMs() const { return MonotonicMs(); }

void CHttpGet::TouchActivity() { last_activity_ms_.store(NowMs()); }

// There are two ways to stop: the client's own flag, and an optional outside counter that means
// exit once it falls below 1.
bool CHttpGet::ExitSignalled() const {
  if (stop_requested_.load()) return true;
  std::atomic<int>* signal = exit_signal_.load();
  return signal != nullptr && signal->load() < 1;
}

// Two separate limits: quiet time since the last bytes moved, and the request's whole age. A limit
// of 0 or less is off. The min keeps the subtraction from wrapping when another thread stores a
// newer time after now was read: now 100 and activity 105 give a quiet time of 0, not a huge
// number.
bool CHttpGet::TimedOut() const {
  const uint64_t now = NowMs();
  const int64_t timeout = timeout_ms_.load();
  const int64_t life = request_life_ms_.load();
  const uint64_t quiet = now - std::min(now, last_activity_ms_.load());
  const uint64_t age = now - std::min(now, request_start_ms_.load());
  return (timeout > 0 && quiet > static_cast<uint64_t>(timeout)) || (life > 0 && age > static_cast<uint64_t>(life));
}

int CHttpGet::OpenSocket(int family) {
  std::lock_guard<std::mutex> lock(socket_lock_);
  m_hSockfd = SocketCreateTcpNonBlocking(family);
  socket_open_.store(m_hSockfd >= 0);
  return m_hSockfd;
}

// Shuts the connection down but leaves the descriptor open: the worker may be polling it, and a
// closed number could be handed to another socket meanwhile. The lock keeps this from hitting a
// number Close has just released.
void CHttpGet::ShutdownSocket() {
  std::lock_guard<std::mutex> lock(socket_lock_);
  if (m_hSockfd >= 0) shutdown(m_hSockfd, SHUT_RDWR);
}

bool CHttpGet::ConnectedTo(const std::string& host, uint16_t port) const {
  return m_hSockfd >= 0 && connected_host_ == host && connected_port_ == port;
}

// Compares the address really dialed, which is the proxy's when there is one. An ipv4 of 0 means
// no IPv4 address, and then only a connection made over IPv6 can match.
bool CHttpGet::DialedTo(uint32_t ipv4, const uint8_t ipv6[16]) const {
  if (m_hSockfd < 0) return false;
  if (ipv4 != 0) return dialed_ipv4_ == ipv4;
  return dialed_ipv4_ == 0 && memcmp(dialed_ipv6_, ipv6, 16) == 0;
}

void CHttpGet::SetConnected(const std::string& host, uint16_t port) {
  connected_host_ = host;
  connected_port_ = port;
}

// Forgets the host and the dialed address together with the descriptor, so nothing can match a
// connection that is gone. It also clears close_request_, since the request has now been met.
void CHttpGet::Close() {
  {
    std::lock_guard<std::mutex> lock(socket_lock_);
    if (m_hSockfd >= 0) SocketClose(m_hSockfd);
    m_hSockfd = -1;
    socket_open_.store(false);
  }
  SetConnected("", 0);
  dialed_ipv4_ = 0;
  memset(dialed_ipv6_, 0, sizeof dialed_ipv6_);
  close_request_.store(false);
}

// Returns above 0 when bytes can be read, 0 when there are none yet, -1 for a stop or a requested
// close, -6 when time ran out, and -100 without a socket or when the poll fails. A stop leaves the
// socket open here; a timeout closes it.
int CHttpGet::PlainWaitRecv(int64_t timeout_us, bool check_timeout) {
  if (close_request_.load()) {
    Close();
    return -1;
  }
  if (m_hSockfd < 0) return -100;
  // Both are looked at before the socket: bytes that keep arriving must not
  // hide a stop or the end of the request's time.
  if (ExitSignalled()) return -1;
  if (check_timeout && TimedOut()) {
    Close();
    return -6;
  }
  // Rounds up to whole milliseconds, so 1 us waits 1 ms instead of spinning, while 0 stays 0 and
  // only looks.
  int ready = SocketPollReady(m_hSockfd, false, static_cast<int>((timeout_us + 999) / 1000));
  if (ready > 0) return ready;
  if (ready < 0) return -100;
  return 0;
}

int CHttpGet::WaitRecv(int64_t timeout_us, bool check_timeout) {
  return PlainWaitRecv(timeout_us, check_timeout);
}

// Returns the bytes sent, which may be fewer than asked after an error, a stop or a timeout, so
// callers compare it with the length.
int CHttpGet::PlainSend(const void* data, int length) {
  if (m_hSockfd < 0) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    ssize_t n = SocketSend(m_hSockfd, p + sent, static_cast<size_t>(length - sent));
    if (n > 0) {
      sent += static_cast<int>(n);
      // Progress restarts the quiet limit but not the limit on the request's whole age.
      TouchActivity();
      continue;
    }
    if (n < 0 && !SocketWouldBlock(errno)) break;
    if (ExitSignalled() || TimedOut()) break;
    if (SocketPollReady(m_hSockfd, true, kSendPollMs) < 0) break;
  }
  return sent;
}

int CHttpGet::HttpSend(const void* data, int length) { return PlainSend(data, length); }

// 0 means the peer ended the connection, -1000 that nothing is there yet, and -1 a real error.
int CHttpGet::PlainRecv(void* data, int length) {
  if (m_hSockfd < 0) return -1;
  ssize_t n = SocketRecv(m_hSockfd, data, static_cast<size_t>(length));
  if (n >= 0) return static_cast<int>(n);
  return SocketWouldBlock(errno) ? -1000 : -1;
}

int CHttpGet::HttpRecv(void* data, int length) { return PlainRecv(data, length); }

// Feeds HttpReader: it blocks in short polls until there are bytes, the end (0) or a failure. The
// -1000 of HttpRecv is retried here and does not reach the reader.
int CHttpGet::StreamRecv(uint8_t* data, int size) {
  for (;;) {
    // A body that must give its memory up ends as a broken answer.
    if (body_budget_ != nullptr && body_budget_->Withdrawn()) return -4;
    int ready = WaitRecv(kWorkerPollMs * 1000, true);
    if (ready < 0) return ready;
    if (ready == 0) continue;
    int n = HttpRecv(data, size);
    if (n > 0) {
      TouchActivity();
      // From the first byte on, the request no longer counts as unanswered, which rules out asking
      // again in KeptConnectionWentAway.
      answer_started_ = true;
      return n;
    }
    if (n == 0) return 0;
    if (n == -1000) continue;
    return -4;
  }
}

// start_result below 0 is a failed start, 0 an immediate connection, and above 0 one still under
// way.
int CHttpGet::ConnectWait(int fd, int start_result) {
  if (start_result < 0) return -1;
  if (start_result == 0) return 0;
  for (int waited = 0; waited < kConnectWaitMs; waited += kConnectPollMs) {
    if (ExitSignalled()) return -1;
    int ready = SocketPollReady(fd, true, kConnectPollMs);
    if (ready < 0) return -1;
    // A socket also turns writable when its connect fails, so only the pending error tells success
    // from failure.
    if (ready > 0) return SocketPendingError(fd) == 0 ? 0 : -1;
  }
  return -1;
}

// Asks the proxy for a tunnel with CONNECT and reads its header block up to the empty line.
// Returns 0 only for a 200 answer; the caller closes the socket otherwise.
int CHttpGet::OpenProxyTunnel(const std::string& host, uint16_t port) {
  const std::string request = BuildProxyConnect(host, port, proxy_.user, proxy_.password);
  if (PlainSend(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
    return -3;
  }
  // The proxy's answer is read through the plain socket before any TLS.
  struct PlainStream : HttpStream {
    CHttpGet* client;
    int StreamRecv(uint8_t* data, int size) override {
      for (;;) {
        int ready = client->PlainWaitRecv(kWorkerPollMs * 1000, true);
        if (ready < 0) return ready;
        if (ready == 0) continue;
        int n = client->PlainRecv(data, size);
        if (n >= 0) return n;
        if (n != -1000) return -4;
      }
    }
  } stream;
  stream.client = this;
  HttpReader reader(stream);
  std::string line;
  std::string status;
  size_t block = 0;
  for (;;) {
    int n = reader.RecvLine(&line);
    // A stop or close (-1) and a timeout (-6) keep their codes; other read failures count as a
    // failed connect.
    if (n < 0) return n == -1 || n == -6 ? n : -3;
    block += line.size();
    // Caps the sum of the lines, so a proxy that keeps sending headers cannot hold the worker
    // here.
    if (block > static_cast<size_t>(kHttpMaxHeaderBlock)) return -3;
    if (status.empty()) {
      status = line;
      continue;
    }
    if (n == 2) break;
  }
  // Bytes left in this local reader would be lost to the tunnel's user, so they count as a
  // refusal. In "HTTP/1.1 200 OK" the first 7 characters must match, character 7 may be any minor
  // version, and characters 8 to 11 must be " 200".
  if (reader.Buffered() > 0 || status.size() < 12 || status.compare(0, 7, "HTTP/1.") != 0 ||
      status.compare(8, 4, " 200") != 0) {
    PrintLog(1, "CHttpGet::Connect,proxy %s refused the tunnel to %s", proxy_.host.c_str(), host.c_str());
    return -3;
  }
  return 0;
}

// Resolves the name, tries IPv4, falls back to IPv6, then opens the tunnel if a proxy is set.
// Returns 0, or -1 for a stop, -2 for a failed lookup, -3 for a failed connect or tunnel, and -6
// for a timeout.
int CHttpGet::TcpConnect(const std::string& host, uint16_t port) {
  const bool via_proxy = !proxy_.host.empty();
  const std::string& dial_host = via_proxy ? proxy_.host : host;
  const uint16_t dial_port = via_proxy ? proxy_.port : port;
  const uint64_t start = NowMs();
  TouchActivity();

  uint32_t ipv4 = 0;
  uint8_t ipv6[16];
  if (int rc = ResolveDial(dial_host, via_proxy, &ipv4, ipv6); rc < 0) {
    PrintLog(2, "CHttpGet::Connect,Get Domain %s err", dial_host.c_str());
    return rc;
  }
  static const uint8_t kNoIpv6[16] = {};
  const bool has_ipv6 = memcmp(ipv6, kNoIpv6, 16) != 0;
  char dotted[16];
  FormatIpv4Net(htonl(ipv4), dotted);
  PrintLog(2, "CHttpGet::ip=%s, v6=%d,use=%lld", dotted, has_ipv6 ? 1 : 0,
           static_cast<long long>(NowMs() - start));
  // The lookup may have taken long, so the stop and the limits are checked again before a socket
  // is opened.
  if (ExitSignalled()) {
    PrintLog(2, "CHttpGet::Connect,Get Domain %s err,SignalExit", dial_host.c_str());
    return -1;
  }
  if (TimedOut()) {
    PrintLog(2, "CHttpGet::Connect,Get Domain %s err,RecvTimeout", dial_host.c_str());
    Close();
    return -6;
  }

  int connected = -1;
  if (ipv4 != 0) {
    if (OpenSocket(AF_INET) >= 0) {
      connected = ConnectWait(m_hSockfd, SocketConnectStartIpv4(m_hSockfd, ipv4, dial_port));
    }
    if (connected == 0) dialed_ipv4_ = ipv4;
    if (connected < 0) {
      Close();
      if (!has_ipv6) {
        PrintLog(2, "CHttpGet::Connect,connect to %s err, r=%d", dial_host.c_str(), connected);
        return -3;
      }
      PrintLog(2, "CHttpGet::Connect,connect to %s ipv4 err, try ipv6", dial_host.c_str());
    }
  }
  // Reached without an IPv4 address or after it failed; the IPv6 attempt gets a full connect wait
  // of its own.
  if (connected < 0) {
    if (OpenSocket(AF_INET6) >= 0) {
      connected = ConnectWait(m_hSockfd, SocketConnectStartIpv6(m_hSockfd, ipv6, dial_port));
    }
    if (connected == 0) memcpy(dialed_ipv6_, ipv6, sizeof dialed_ipv6_);
    if (connected < 0) {
      Close();
      PrintLog(2, "CHttpGet::Connect,ipv6 connect to %s err", dial_host.c_str());
      return -3;
    }
  }
  if (ExitSignalled()) {
    PrintLog(2, "CHttpGet::Connect,connect to %s OK,but SignalExit", dial_host.c_str());
    Close();
    return -1;
  }
  // ConnectWait watches for a stop but not for the request's limits, so they are checked once it
  // is done.
  if (TimedOut()) {
    PrintLog(2, "CHttpGet::Connect,connect to %s OK,but Timeout", dial_host.c_str());
    Close();
    return -6;
  }
  if (via_proxy) {
    int rc = OpenProxyTunnel(host, port);
    if (rc < 0) {
      Close();
      return rc;
    }
  }
  ConnectOkCallback();
  const uint64_t used = NowMs() - start;
  PrintLog(2, "CHttpGet::Connect,Connect to %s,OK,use %lld,%lld", host.c_str(),
           static_cast<long long>(used), static_cast<long long>(used));
  if (used > 3000) {
    PrintLog(2, "--------------------connect use %lld-------------------------", static_cast<long long>(used));
  }
  // Recorded only after the tunnel stands, and with the target's name rather than the proxy's, so
  // a half-made connection is not reused.
  SetConnected(host, port);
  ++dials_;
  TouchActivity();
  return 0;
}

int CHttpGet::ResolveDial(const std::string& host, bool /*via_proxy*/, uint32_t* ipv4, uint8_t ipv6[16]) {
  return ResolveHost(host.c_str(), ipv4, ipv6) ? 0 : -2;
}

int CHttpGet::Connect(const char* host, uint16_t port) {
  if (port == 0) port = 80;
  const std::string name = std::string(host).substr(0, kMaxHostLength);
  // An idle connection should have nothing to read. If it is readable, the peer has closed it or
  // sent stray bytes that would be taken for the next answer, so it is closed and dialed anew.
  if (m_hSockfd >= 0) {
    // A kept connection serves only the same host and port.
    if (ConnectedTo(name, port) && SocketPollReady(m_hSockfd, false, 0) == 0) {
      PrintLog(2, "CHttpGet::Connect,m_hSockfd exist,return,host=%s", host);
      return 0;
    }
    Close();
  }
  PrintLog(2, "CHttpGet::Connect,start,%s, agent=%u", host, 0u);
  return TcpConnect(name, port);
}

int CHttpGet::GetHttp(const std::string& request, const std::string& path, std::string* body) {
  const std::string shown = HttpLogUrl(host_, path);
  PrintLog(2, "CHttpGet::GetHttp:[%d],get url: http://%s/%s", m_hSockfd, host_.c_str(), shown.c_str());
  if (HttpSend(request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
    PrintLog(2, "CHttpGet::GetHttp:[%d],HttpSend error,url=%s/%s", m_hSockfd, host_.c_str(), shown.c_str());
    Close();
    return -10;
  }
  HttpReader reader(*this);
  HttpResponse response;
  response.front_room = body_front_room_;
  response.budget = body_budget_;
  // Kept for the log, because the read may close the socket and reset m_hSockfd.
  const int fd = m_hSockfd;
  int rc = ReadHttpResponse(reader, &response);
  // A stop shuts the socket down under the reader: the answer is the stop's.
  if (rc < 0 && ExitSignalled()) rc = -1;
  if (rc < 0) {
    error_text_ = response.error_text;
    PrintLog(2, "CHttpGet::GetHttp:[%d],get map failed %d,url=%s/%s", fd, rc, host_.c_str(), shown.c_str());
    Close();
    return rc;
  }
  error_text_.clear();
  if (response.close_after) Close();
  *body = std::move(response.body);
  return rc;
}

int CHttpGet::RequestUrl(const std::string& path, std::string* body) {
  HttpRequestProfile profile;
  profile.host = host_;
  profile.port = port_;
  profile.cookie = cookie_;
  profile.referer = referer_;
  profile.earth = earth_;
  // The profile holds only a pointer to this local, so it must live until BuildHttpGet returns.
  const HttpSigningHosts signing = GetHttpSigningHosts();
  profile.signing = &signing;
  return GetHttp(BuildHttpGet(path, profile), path, body);
}

// Looks without waiting, and without the time limits, which belong to a request. A connection the
// peer closed shows up here as readable with 0 bytes.
void CHttpGet::DropIdleBytes() {
  uint8_t scratch[1024];
  while (m_hSockfd >= 0 && WaitRecv(0, false) > 0) {
    int n = HttpRecv(scratch, sizeof(scratch));
    if (n == -1000) break;
    if (n <= 0) {
      Close();  // the peer ended the kept connection or it failed
      break;
    }
  }
}

// Accepts -10 and -4 only. StreamRecv also gives -4 when the budget is withdrawn, and asking again
// would not help there, so that case is excluded.
bool CHttpGet::KeptConnectionWentAway(int rc) const {
  if (rc != -10 && rc != -4) return false;  // not a failed send nor an early end
  if (answer_started_ || ExitSignalled() || TimedOut()) return false;
  return body_budget_ == nullptr || !body_budget_->Withdrawn();
}

int CHttpGet::FetchOnKeptOrFresh(const std::string& host, uint16_t port, const std::string& url,
                                 std::string* body) {
  const bool was_open = ConnectionOpen();
  const uint64_t dials = dials_;
  int rc = Connect(host.c_str(), port);
  if (rc < 0) return rc;
  // Kept means it was open before and Connect did not dial: dials_ at 3 before and after is a kept
  // connection, 4 after is a fresh one.
  const bool kept = was_open && dials_ == dials;
  answer_started_ = false;
  rc = RequestUrl(url, body);
  // An upstream may end an idle kept connection just as the request goes
  // out: nothing of an answer came, so ask once more on a fresh connection
  // (the failure has closed the kept one), as browsers do, but only for a
  // request that may be sent twice.
  if (kept && RequestRepeatable() && KeptConnectionWentAway(rc)) {
    PrintLog(2, "CHttpGet::GetThread,kept connection to %s ended, asking again", host.c_str());
    rc = Connect(host.c_str(), port);
    if (rc >= 0) rc = RequestUrl(url, body);
  }
  return rc;
}

// listen_status_ is 0 when not running, 1 when idle and 2 while a URL is being fetched.
void CHttpGet::GetThread() {
  listen_status_.store(1);
  alive_.store(true);
  started_.Set();
  while (!ExitSignalled()) {
    std::string url;
    HttpResultCallback callback = nullptr;
    std::string host;
    uint16_t port = 0;
    {
      // The URL leaves the slot and the status becomes 2 under one lock, so GetHttpAsyn, which
      // checks both under it, cannot see a free client in between.
      std::lock_guard<std::mutex> lock(request_lock_);
      if (!pending_url_.empty()) {
        url.swap(pending_url_);
        callback = callback_;
        // A budget serves one request; the next runs without one unless it is set again.
        body_budget_ = std::exchange(pending_budget_, nullptr);
        host = host_;
        port = port_;
        listen_status_.store(2);
      }
    }
    if (!url.empty()) {
      std::string body;
      int rc = FetchOnKeptOrFresh(host, port, url, &body);
      // Idle before the hand-back: whoever gets the answer in the callback
      // and asks again at once finds this client free to take the URL,
      // instead of another client and another connection being opened.
      listen_status_.store(1);
      if (callback != nullptr) callback(this, rc, &body);
      body_budget_ = nullptr;
      // Skips the wait below, so a URL queued from the callback is taken at once.
      continue;
    }
    if (m_hSockfd >= 0) DropIdleBytes();
    if (m_hSockfd >= 0 && NowMs() - last_activity_ms_.load() > kIdleCloseMs) Close();
    if (close_request_.load()) Close();
    wake_.Wait(kWorkerPollMs);
  }
  Close();
  listen_status_.store(0);
  alive_.store(false);
  ended_.Set();
}

// The caller holds thread_lock_. Must not run on the worker itself, for example from a result
// callback, because a thread cannot join itself.
void CHttpGet::EndWorkerLocked(int wait_ms) {
  if (!worker_.joinable()) return;
  stop_requested_.store(true);
  wake_.Set();
  // The socket is shut down first so a worker inside a read or a send sees
  // the failure at once, whatever the upstream keeps sending.
  ShutdownSocket();
  // wait_ms only decides when a slow stop is logged; the join below waits as long as it takes.
  if (!ended_.Wait(wait_ms)) PrintLog(1, "CHttpGet::StopThread,ListenStatus=%d", listen_status_.load());
  worker_.join();
  ended_.Reset();
  // Cleared only after the join: earlier, the old worker might miss it, and left set, it would end
  // the next worker at once.
  stop_requested_.store(false);
}

void CHttpGet::StopWorker() {
  std::lock_guard<std::mutex> lock(thread_lock_);
  EndWorkerLocked(kStopWaitMs);
}

void CHttpGet::StopThread() {
  StopWorker();
  Close();
}

// Does nothing while a request is being fetched. With a live worker and the same host only the
// port changes, and the next Connect redials if it differs; another host ends the worker and
// starts a new one.
void CHttpGet::StartThread(const char* host, uint16_t port) {
  if (listen_status_.load() == 2) return;
  if (port == 0) port = 80;
  std::string new_host = std::string(host).substr(0, kMaxHostLength);
  std::atomic<int>* signal = exit_signal_.load();
  // A signal still below 1 would make the new worker leave its loop at once.
  if (signal != nullptr && signal->load() < 1) signal->store(1);
  std::lock_guard<std::mutex> lock(thread_lock_);
  if (alive_.load() && new_host == host_) {
    std::lock_guard<std::mutex> request(request_lock_);
    port_ = port;
    return;
  }
  EndWorkerLocked(kRestartWaitMs);
  {
    std::lock_guard<std::mutex> request(request_lock_);
    host_ = new_host;
    port_ = port;
  }
  TouchActivity();
  started_.Reset();
  worker_ = ::StartThread("http-get", [this] { GetThread(); });
  started_.Wait(100);
}

// Takes effect with the next URL the worker picks up, so set it before GetHttpAsyn. The budget
// must live until that request's callback has returned.
void CHttpGet::SetBodyBudget(HttpBodyBudget* budget) {
  std::lock_guard<std::mutex> lock(request_lock_);
  pending_budget_ = budget;
}

// Returns 0 once the URL is queued, or -7 while another is waiting or being fetched. A null or
// empty URL asks for "/", and one that is too long is logged and cut.
int CHttpGet::GetHttpAsyn(const char* url, HttpResultCallback callback, int64_t timeout_ms) {
  std::string path = url != nullptr && url[0] != '\0' ? url : "/";
  if (path.size() > static_cast<size_t>(kMaxUrlLength)) {
    std::string host;
    {
      std::lock_guard<std::mutex> lock(request_lock_);
      host = host_;
    }
    PrintLog(1, "%s::GetHttpAsyn, strUrl too long, strUrl=%s", UsesTls() ? "CHttpsGet" : "CHttpGet",
             HttpLogUrl(host, path).c_str());
    path.resize(kMaxUrlLength);
  }
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    if (listen_status_.load() == 2 || !pending_url_.empty()) return -7;
  }
  std::atomic<int>* signal = exit_signal_.load();
  if (signal != nullptr && signal->load() < 1) signal->store(1);
  if (!alive_.load()) {
    std::string host;
    uint16_t port;
    {
      std::lock_guard<std::mutex> lock(request_lock_);
      host = host_;
      port = port_;
    }
    CHttpGet::StartThread(host.c_str(), port);  // the mode stays as the URL chose it
  }
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    // Both clocks restart before the URL becomes visible to the worker, or the new request could
    // be timed from the previous one.
    TouchActivity();
    request_start_ms_.store(NowMs());
    timeout_ms_.store(timeout_ms);
    callback_ = callback;
    pending_url_ = std::move(path);
  }
  wake_.Set();
  return 0;
}
