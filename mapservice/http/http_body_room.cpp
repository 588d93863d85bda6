#include "mapservice/http/http_body_room.h"

#include <algorithm>
#include <new>

HttpBodyRoom::HttpBodyRoom(std::string* text, size_t front, HttpBodyBudget* budget)
    : text_(text), front_(front), budget_(budget) {
  text_->clear();
}

bool HttpBodyRoom::Ensure(uint64_t n, bool exact) {
  const uint64_t need = std::max<uint64_t>(text_->size(), front_) + n;
  const uint64_t room = text_->capacity();
  if (need > room) {
    const uint64_t want = exact ? need : std::max(need, room * 2);
    // The string may round a smaller growth up to double its room: that
    // much is taken first, and what it did not use is given back after.
    const uint64_t bound = std::max(want, room * 2);
    if (bound > taken_) {
      if (budget_ != nullptr && !budget_->Take(bound - taken_)) return false;
      taken_ = bound;
    }
    try {
      text_->reserve(static_cast<size_t>(want));
    } catch (const std::exception&) {
      return false;
    }
    if (taken_ > text_->capacity()) {
      if (budget_ != nullptr) budget_->Give(taken_ - text_->capacity());
      taken_ = text_->capacity();
    }
  }
  if (text_->size() < front_) text_->resize(front_);
  return true;
}

void HttpBodyRoom::Free() {
  std::string().swap(*text_);
  if (budget_ != nullptr && taken_ > 0) budget_->Give(taken_);
  taken_ = 0;
}
