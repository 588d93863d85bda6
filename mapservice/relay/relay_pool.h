// The relay's pool of fetchers: at most 1000 HttpMapGet, each with its own
// worker and keep-alive connection, reused only for the same host, port and
// reuse keys. Answers go back to the session that asked (its socket and
// connection id); a cleaner ends fetchers whose request has grown stale.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mapservice/http/http_map_get.h"
#include "mapservice/relay/relay_body_budget.h"
#include "mapservice/relay/relay_timing.h"
#include "platform/threads/clock.h"
#include "platform/threads/event.h"

class CHttpGet;

class HttpMapPool {
 public:
  static constexpr size_t kMaxFetchers = 1000;
  // Fetches one session may have in flight unless the settings say otherwise.
  static constexpr size_t kSessionFetches = 32;
  // The share of the pool's places, in percent, one session may hold unless
  // the settings say otherwise.
  static constexpr size_t kSessionPoolPercent = 25;
  // AddHttpMapGet's answer for a request over its session's share.
  static constexpr int kSessionShareUsed = -2;

  struct Timing {
    uint64_t life_ms = kRelayFetchLifeMs;           // a request older than this is ended
    uint64_t long_life_ms = kRelayLongFetchLifeMs;  // a long fetch with its connection open
    int pause_ms = 50;              // the cleaner's pause: rounds of pause_ms
    int pause_rounds = 10;
    size_t max_fetchers = kMaxFetchers;
    int64_t quiet_ms = kRelayFetchTimeoutMs;  // a fetch that long without a byte either way ends
  };

  // The 838 body (header with the result, then the fetched bytes) for the
  // session (socket, conn_id). Called on a fetcher's worker with no pool lock.
  // False when the session has gone (the answer is then dropped).
  using Deliver = std::function<bool(int32_t socket, int32_t conn_id, std::span<const uint8_t> answer)>;

  HttpMapPool(Clock& clock, Deliver deliver);
  ~HttpMapPool();
  HttpMapPool(const HttpMapPool&) = delete;
  HttpMapPool& operator=(const HttpMapPool&) = delete;

  void SetTiming(const Timing& timing) { timing_ = timing; }
  void SetAllowPrivate(bool allow) { allow_private_.store(allow); }
  // One session may have at most this many fetches in flight, and hold at
  // most its percent share of the pool's places (never fewer than the
  // fetches), so that one client cannot keep the pool from the others.
  void SetSessionFetches(size_t count) { session_fetches_.store(std::max<size_t>(count, 1)); }
  void SetSessionPoolPercent(size_t percent) { session_pool_percent_.store(std::clamp<size_t>(percent, 1, 100)); }
  // What the bodies of fetches in flight may hold, per session and in all.
  void SetBodyLimits(const RelayBodyBudget::Limits& limits) { body_budget_.SetLimits(limits); }
  const RelayBodyBudget& body_budget() const { return body_budget_; }

  // Gives a request (1088-byte header whose hop list names the session at
  // its hop count, then up to 1000 body bytes) of session conn_id to a
  // fetcher. 0; -1 when it was dropped (every place of the pool is taken);
  // kSessionShareUsed when the session has its share in flight or listed.
  int AddHttpMapGet(std::span<const uint8_t> header, std::span<const uint8_t> body, int32_t conn_id);

  // The cleaner runs between these; the stop also ends and deletes every fetcher.
  void StartCleaner();
  void StopCleaner();

  size_t Count() const;
  // Fetchers taken out of the pool whose workers have not been reaped yet.
  size_t RetiredCount() const;

 private:
  static void HttpMapGetCallBack(CHttpGet* client, int result, std::string* body);
  void OnResult(HttpMapGet* fetcher, int result, std::string* body);
  HttpMapGet* FindReusable(const uint8_t* header) const;
  // The session's fetches in flight and the listed fetchers it asked last.
  void CountSession(int32_t conn_id, size_t* in_flight, size_t* listed) const;
  void HttpMapGetCleanThread();
  // Takes the first stale fetcher out of the pool; false when none is.
  bool RetireOne();
  // Deletes retired fetchers whose worker has ended (all of them when all).
  void ReapRetired(bool all);

  Clock& clock_;
  Deliver deliver_;
  Timing timing_;
  std::atomic<bool> allow_private_{false};
  std::atomic<size_t> session_fetches_{kSessionFetches};
  std::atomic<size_t> session_pool_percent_{kSessionPoolPercent};
  // Declared before the fetchers: their tickets go back to it when they go.
  RelayBodyBudget body_budget_;

  mutable std::mutex lock_;  // guards fetchers_ and the request fields of each listed fetcher
  std::vector<std::unique_ptr<HttpMapGet>> fetchers_;

  mutable std::mutex retired_lock_;  // guards retired_
  std::vector<std::unique_ptr<HttpMapGet>> retired_;

  std::mutex cleaner_lock_;  // guards cleaner_ (start and join)
  std::thread cleaner_;
  std::atomic<bool> cleaner_run_{false};
  DEvent cleaner_wake_{false};  // ends the cleaner's pause at the stop
};
