// Sizes and rectangles of the console's windows, and the saturating
// arithmetic every layout computation uses: a huge or negative size from a
// caller ends at the int32 limits instead of wrapping round.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

constexpr int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
constexpr int32_t SatAdd(int32_t a, int32_t b) { return ClampToInt32(int64_t{a} + b); }
constexpr int32_t SatSub(int32_t a, int32_t b) { return ClampToInt32(int64_t{a} - b); }
constexpr int32_t SatMul(int32_t a, int32_t b) { return ClampToInt32(int64_t{a} * b); }

struct DSize {
  int32_t cx = 0;
  int32_t cy = 0;
  bool operator==(const DSize&) const = default;
};

struct DRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static DRect FromSize(int32_t x, int32_t y, int32_t cx, int32_t cy) {
    return DRect{x, y, SatAdd(x, cx), SatAdd(y, cy)};
  }
  int32_t Width() const { return SatSub(right, left); }
  int32_t Height() const { return SatSub(bottom, top); }
  DSize Size() const { return DSize{Width(), Height()}; }
  // The rectangle moved in by dx on the left and right and dy on the top and
  // bottom.
  DRect Shrunk(int32_t dx, int32_t dy) const {
    return DRect{SatAdd(left, dx), SatAdd(top, dy), SatSub(right, dx), SatSub(bottom, dy)};
  }
  bool Contains(const DRect& inner) const {
    return inner.left >= left && inner.top >= top && inner.right <= right && inner.bottom <= bottom;
  }
  bool operator==(const DRect&) const = default;
};
