/*
 * Answers single-page reads from a window of enciphered pages fetched in bulk, growing it while
 * reads stay consecutive.
 */
#include "mapservice/tiles/sdb_read_ahead.h"

#include <cstring>


bool SdbReadAhead::Read(const SdbCodecKeys& keys, int64_t page, uint8_t* out, const RawPageRead& read) {
  const bool in_order = page == last_ + 1;
  last_ = page;
  if (page < first_ || page >= first_ + count_) {
    if (!in_order) {
      next_window_ = kFirstWindowPages;
      return false;
    }
    if (!raw_) raw_ = std::make_unique<uint8_t[]>(static_cast<size_t>(kMaxWindowPages) * kSdbPageSize);
    // Reading pages 10 to 15 in turn fetches 11 to 14, then 8 pages from 15.
    const int got = read(raw_.get(), next_window_, page);
    next_window_ = next_window_ * 2 > kMaxWindowPages ? kMaxWindowPages : next_window_ * 2;
    first_ = page;
    count_ = got > 0 ? got : 0;
    if (count_ == 0) return false;
  }
  SdbPageCodec(keys, raw_.get() + (page - first_) * kSdbPageSize, kSdbOpReadFirst, out);
  return true;
}

void SdbReadAhead::Drop() {
  count_ = 0;
  // -2 keeps page 0 from counting as in order.
  last_ = -2;
  next_window_ = kFirstWindowPages;
}
