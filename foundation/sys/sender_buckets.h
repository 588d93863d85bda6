// SenderBuckets: a token bucket per sender, for what one sender may make the
// server do for others at any rate (pushes to every console, say): each
// sender may spend burst at once, and then rate a second.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

class SenderBuckets {
 public:
  // True (and cost taken) when sender's bucket, refilled at rate_per_s up
  // to burst since its last take, holds cost at now_ms.
  bool Take(int64_t sender, int64_t cost, uint64_t now_ms, int64_t rate_per_s, int64_t burst);

 private:
  struct Bucket {
    int64_t level = 0;  // what may still be spent, at last_ms
    uint64_t last_ms = 0;
  };
  // Past this many senders, those whose buckets have filled up again are
  // forgotten: a full bucket is what a new sender gets anyway.
  static constexpr size_t kForgetAbove = 4096;

  std::mutex mutex_;  // guards buckets_
  std::unordered_map<int64_t, Bucket> buckets_;
};
