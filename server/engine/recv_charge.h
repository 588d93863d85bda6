// RecvCharge: received bytes a session handed on (a request body taken by a
// database worker) that go on counting in the receive budget of all
// sessions until their holder drops them, even after the session has ended.
#pragma once

#include <cstdint>
#include <utility>

#include "server/engine/memory_budget.h"

class RecvCharge {
 public:
  RecvCharge() = default;
  // Takes over bytes already counted in shard (and in its pool part when
  // pool): they leave the counters when the charge is dropped.
  RecvCharge(BudgetShard* shard, int64_t bytes, bool pool) : shard_(shard), bytes_(bytes), pool_(pool) {}
  RecvCharge(RecvCharge&& other) noexcept
      : shard_(std::exchange(other.shard_, nullptr)), bytes_(std::exchange(other.bytes_, 0)), pool_(other.pool_) {}
  RecvCharge& operator=(RecvCharge&& other) noexcept {
    if (this != &other) {
      Drop();
      shard_ = std::exchange(other.shard_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
      pool_ = other.pool_;
    }
    return *this;
  }
  RecvCharge(const RecvCharge&) = delete;
  RecvCharge& operator=(const RecvCharge&) = delete;
  ~RecvCharge() { Drop(); }

  int64_t bytes() const { return bytes_; }
  void Drop() {
    if (shard_ != nullptr && bytes_ != 0) {
      constexpr int kRecv = static_cast<int>(BudgetKind::kRecv);
      shard_->held[kRecv].fetch_sub(bytes_, std::memory_order_relaxed);
      if (pool_) shard_->pool_held[kRecv].fetch_sub(bytes_, std::memory_order_relaxed);
    }
    shard_ = nullptr;
    bytes_ = 0;
  }

 private:
  BudgetShard* shard_ = nullptr;
  int64_t bytes_ = 0;
  bool pool_ = false;
};
