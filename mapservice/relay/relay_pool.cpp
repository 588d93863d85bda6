#include "mapservice/relay/relay_pool.h"

#include <algorithm>
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "mapservice/http/http_log_url.h"
#include "mapservice/relay/http_map_req.h"
#include "platform/threads/thread.h"

namespace {

// The fields a fetcher is reused for: connections and cookies are never
// shared between different upstream identities.
bool SameUpstream(const uint8_t* a, const uint8_t* b) {
  return memcmp(a + kHmrReuseKey1, b + kHmrReuseKey1, kHmrHost - kHmrReuseKey1) == 0 &&
         HttpMapReqText(a, kHmrHost, kHmrHostSize) == HttpMapReqText(b, kHmrHost, kHmrHostSize) &&
         LoadU16(a + kHmrPort) == LoadU16(b + kHmrPort) && (a[kHmrTls] != 0) == (b[kHmrTls] != 0);
}

}  // namespace

HttpMapPool::HttpMapPool(Clock& clock, Deliver deliver) : clock_(clock), deliver_(std::move(deliver)) {}

HttpMapPool::~HttpMapPool() { StopCleaner(); }

size_t HttpMapPool::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fetchers_.size();
}

size_t HttpMapPool::RetiredCount() const {
  std::lock_guard<std::mutex> guard(retired_lock_);
  return retired_.size();
}

HttpMapGet* HttpMapPool::FindReusable(const uint8_t* header) const {
  for (const auto& fetcher : fetchers_) {
    if (!fetcher->busy && fetcher->ListenStatus() != 2 && SameUpstream(fetcher->header.data(), header)) {
      return fetcher.get();
    }
  }
  return nullptr;
}

void HttpMapPool::CountSession(int32_t conn_id, size_t* in_flight, size_t* listed) const {
  *in_flight = 0;
  *listed = 0;
  for (const auto& fetcher : fetchers_) {
    if (fetcher->conn_id != conn_id) continue;
    ++*listed;
    if (fetcher->busy) ++*in_flight;
  }
}

int HttpMapPool::AddHttpMapGet(std::span<const uint8_t> header, std::span<const uint8_t> body, int32_t conn_id) {
  if (header.size() < kHttpMapReqSize || body.size() > kHttpMapMaxBody) return -1;
  const uint8_t* h = header.data();
  const std::string host = HttpMapReqText(h, kHmrHost, kHmrHostSize);
  const uint16_t port = LoadU16(h + kHmrPort);
  const std::string url = HttpMapReqText(h, kHmrUrl, kHmrUrlSize);

  std::lock_guard<std::mutex> guard(lock_);
  const size_t in_flight_cap = session_fetches_.load();
  const size_t places_cap = std::max(in_flight_cap, timing_.max_fetchers * session_pool_percent_.load() / 100);
  size_t in_flight = 0;
  size_t listed = 0;
  CountSession(conn_id, &in_flight, &listed);
  if (in_flight >= in_flight_cap) {
    PrintLog(0x20, "DsCommu::AddHttpMapGet,session %d has %d fetches in flight,refused", conn_id,
             static_cast<int>(in_flight));
    return kSessionShareUsed;
  }
  HttpMapGet* fetcher = FindReusable(h);
  std::unique_ptr<HttpMapGet> fresh;
  if (fetcher == nullptr) {
    PrintLog(0x20, "--------------------DsCommu::AddHttpMapGet:NEW,%s:%d,%s------------", host.c_str(), port,
             HttpLogUrl(host, url).c_str());
    if (listed >= places_cap) {
      PrintLog(0x20, "DsCommu::AddHttpMapGet,session %d holds %d fetchers,refused", conn_id,
               static_cast<int>(listed));
      return kSessionShareUsed;
    }
    if (fetchers_.size() >= timing_.max_fetchers) return -1;
    fresh = std::make_unique<HttpMapGet>();
    fresh->SetOwner(this);
    // The answer's header goes in front of the body it reads.
    fresh->SetBodyFrontRoom(kHttpMapReqSize);
    fetcher = fresh.get();
  }
  memcpy(fetcher->header.data(), h, kHttpMapReqSize);
  fetcher->busy = true;
  fetcher->conn_id = conn_id;
  // The TLS byte alone chooses TLS. A fetcher is reused only for the same
  // choice, so this never flips a reused one (which would restart its worker).
  fetcher->SetHttpsMode(h[kHmrTls] != 0 ? 1 : 0);
  fetcher->SetRequestBody(body);
  fetcher->start_ms = std::max<uint64_t>(clock_.NowMs(), 1);
  fetcher->SetCookie(HttpMapReqText(h, kHmrCookie, kHmrCookieSize));
  fetcher->SetReferer(HttpMapReqText(h, kHmrReferer, kHmrRefererSize));
  fetcher->SetEarthProfile(h[kHmrEarth] != 0);
  fetcher->SetAllowPrivate(allow_private_.load());
  fetcher->body_ticket = body_budget_.Open(conn_id);
  fetcher->SetBodyBudget(fetcher->body_ticket.get());
  // A fetch lasts while its upstream keeps sending, up to the time its
  // request may wait for the fetcher: a long fetch may take the longer one.
  fetcher->SetRequestLife(static_cast<int64_t>(h[kHmrLongFetch] != 0 ? timing_.long_life_ms : timing_.life_ms));
  fetcher->StartThread(host.c_str(), port);
  const int rc = fetcher->GetHttpAsyn(url.c_str(), HttpMapGetCallBack, timing_.quiet_ms);
  // A fetcher that could not take the URL stays busy until the cleaner ends it.
  if (rc < 0) {
    PrintLog(1, "------DsCommu::AddHttpMapGet:GetHttpAsyn err:%d,%s:%d,%s", rc, host.c_str(), port,
             HttpLogUrl(host, url).c_str());
  }
  if (fresh) fetchers_.push_back(std::move(fresh));
  return 0;
}

void HttpMapPool::HttpMapGetCallBack(CHttpGet* client, int result, std::string* body) {
  auto* fetcher = static_cast<HttpMapGet*>(client);
  static_cast<HttpMapPool*>(client->Owner())->OnResult(fetcher, result, body);
}

void HttpMapPool::OnResult(HttpMapGet* fetcher, int result, std::string* body) {
  // The fetch's hold on the body budget ends once its answer has gone on:
  // declared first, it is closed after the answer's memory is freed.
  std::unique_ptr<RelayBodyBudget::Ticket> ticket;
  // The body came with room for the header in front: the answer is built in
  // that string, not copied into another.
  std::string answer;
  if (result >= 0) answer.swap(*body);
  int32_t socket = 0;
  int32_t conn_id = 0;
  size_t count = 0;
  bool routed = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A fetcher the cleaner took out is touched only by its own worker.
    ticket = std::move(fetcher->body_ticket);
    const bool listed = std::any_of(fetchers_.begin(), fetchers_.end(),
                                    [&](const auto& f) { return f.get() == fetcher; });
    // Only a listed fetcher's fields are the pool's; one the cleaner took
    // out answers nobody.
    if (listed) {
      const uint8_t hop = fetcher->header[kHmrHops];
      if (hop <= kHttpMapMaxHops) {
        socket = LoadI32(fetcher->header.data() + kHmrHopSockets + 4 * static_cast<size_t>(hop));
        conn_id = fetcher->conn_id;
        answer.resize(kHttpMapReqSize + static_cast<size_t>(std::max(result, 0)));
        memcpy(answer.data(), fetcher->header.data(), kHttpMapReqSize);
        routed = true;
      }
      fetcher->busy = false;
    }
    count = fetchers_.size();
  }
  uint8_t* head = reinterpret_cast<uint8_t*>(answer.data());
  if (routed) StoreI32(head + kHmrResult, result);
  const std::string host = routed ? HttpMapReqText(head, kHmrHost, kHmrHostSize) : fetcher->Host();
  const std::string url = routed ? HttpLogUrl(host, HttpMapReqText(head, kHmrUrl, kHmrUrlSize)) : std::string();
  const int port = routed ? LoadU16(head + kHmrPort) : fetcher->Port();
  if (result < 0) {
    PrintLog(0x20, "-----------------------------HttpMapGetCallBack----------------------");
    PrintLog(0x20, "HttpMapGetCallBack,errpage=[%s]", fetcher->ErrorText().c_str());
  }
  PrintLog(0x20, "HttpMapGetCallBack,nRecv=%d,%d,%d,%s:%d,url=%s", result, socket, static_cast<int>(count),
           host.c_str(), port, url.c_str());
  if (socket <= 0) return;
  if (head[kHmrHops] > 0) --head[kHmrHops];
  if (!deliver_(socket, conn_id, std::span<const uint8_t>(head, answer.size()))) {
    PrintLog(1, "HttpMapGetCallBack,err,fd=%d,%d,%s:%d,url=%s", socket, static_cast<int>(count), host.c_str(),
             port, url.c_str());
  }
}

bool HttpMapPool::RetireOne() {
  std::unique_ptr<HttpMapGet> stale;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t now = clock_.NowMs();
    for (auto it = fetchers_.begin(); it != fetchers_.end(); ++it) {
      HttpMapGet& f = **it;
      if (f.start_ms == 0 || now <= f.start_ms) continue;
      const uint64_t age = now - f.start_ms;
      if (age <= timing_.life_ms) continue;
      // A long fetch may go on while its connection is open.
      if (f.ConnectionOpen() && f.header[kHmrLongFetch] != 0 && age <= timing_.long_life_ms) continue;
      stale = std::move(*it);
      fetchers_.erase(it);
      break;
    }
  }
  if (!stale) return false;
  PrintLog(0x20, "HttpMapGetCleanThread,end fetcher %s:%d", stale->Host().c_str(), stale->Port());
  stale->SignalExit();
  std::lock_guard<std::mutex> guard(retired_lock_);
  retired_.push_back(std::move(stale));
  return true;
}

void HttpMapPool::ReapRetired(bool all) {
  std::vector<std::unique_ptr<HttpMapGet>> ended;
  {
    std::lock_guard<std::mutex> guard(retired_lock_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (all || !(*it)->WorkerAlive()) {
        ended.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Deleted with no lock held: each destructor joins its worker, which may
  // still be finishing a callback that takes the pool lock.
  ended.clear();
}

void HttpMapPool::HttpMapGetCleanThread() {
  while (cleaner_run_.load()) {
    ReapRetired(false);
    if (RetireOne()) continue;
    for (int round = 0; round < timing_.pause_rounds && cleaner_run_.load(); ++round) {
      cleaner_wake_.Wait(timing_.pause_ms);
    }
  }
}

void HttpMapPool::StartCleaner() {
  std::lock_guard<std::mutex> guard(cleaner_lock_);
  if (cleaner_.joinable()) return;
  cleaner_wake_.Reset();
  cleaner_run_.store(true);
  cleaner_ = StartThread("HttpMapClean", [this] { HttpMapGetCleanThread(); });
}

void HttpMapPool::StopCleaner() {
  {
    std::lock_guard<std::mutex> guard(cleaner_lock_);
    cleaner_run_.store(false);
    cleaner_wake_.Set();
    if (cleaner_.joinable()) cleaner_.join();
  }
  std::vector<std::unique_ptr<HttpMapGet>> all;
  {
    std::lock_guard<std::mutex> guard(lock_);
    all.swap(fetchers_);
  }
  // Every worker is told first, so that they end side by side; one waiting
  // for body memory stops waiting.
  for (auto& fetcher : all) fetcher->SignalExit();
  body_budget_.WithdrawAll();
  all.clear();
  ReapRetired(true);
}
