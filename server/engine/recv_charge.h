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
  // Takes over bytes already counted in budget (and in its pool part when
  // pool): they leave the counters when the charge is dropped.
  RecvCharge(MemoryBudget* budget, int64_t bytes, bool pool) : budget_(budget), bytes_(bytes), pool_(pool) {}
  RecvCharge(RecvCharge&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)), pool_(other.pool_) {}
  RecvCharge& operator=(RecvCharge&& other) noexcept {
    if (this != &other) {
      Drop();
      budget_ = std::exchange(other.budget_, nullptr);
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
    if (budget_ != nullptr && bytes_ != 0) budget_->Count(BudgetKind::kRecv, -bytes_, pool_ ? -bytes_ : 0);
    budget_ = nullptr;
    bytes_ = 0;
  }

 private:
  MemoryBudget* budget_ = nullptr;
  int64_t bytes_ = 0;
  bool pool_ = false;
};
