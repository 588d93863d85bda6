#include "foundation/sys/sender_buckets.h"

#include <algorithm>

namespace {

int64_t Refilled(int64_t level, uint64_t since_ms, uint64_t now_ms, int64_t rate_per_s, int64_t burst) {
  if (now_ms <= since_ms || level >= burst) return std::min(level, burst);
  // In 64 bits without overflow: a long pause fills the bucket whatever the rate.
  const uint64_t elapsed = std::min<uint64_t>(now_ms - since_ms, uint64_t{1} << 32);
  const int64_t gained = static_cast<int64_t>(elapsed) * std::max<int64_t>(rate_per_s, 0) / 1000;
  return std::min(burst, level + std::min(gained, burst));
}

}  // namespace

bool SenderBuckets::Take(int64_t sender, int64_t cost, uint64_t now_ms, int64_t rate_per_s, int64_t burst) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (buckets_.size() > kForgetAbove) {
    std::erase_if(buckets_, [&](const auto& entry) {
      const Bucket& b = entry.second;
      return Refilled(b.level, b.last_ms, now_ms, rate_per_s, burst) >= burst;
    });
  }
  auto [it, fresh] = buckets_.try_emplace(sender, Bucket{burst, now_ms});
  Bucket& b = it->second;
  if (!fresh) {
    const int64_t level = Refilled(b.level, b.last_ms, now_ms, rate_per_s, burst);
    // The time is spent once it has added something (or the bucket is full),
    // so that a slow rate still adds up over many short gaps.
    if (level != b.level || level >= burst) b.last_ms = std::max(b.last_ms, now_ms);
    b.level = level;
  }
  if (b.level < cost) return false;
  b.level -= cost;
  return true;
}
