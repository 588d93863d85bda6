/*
 * Shares a length in whole units and leaves the outcome in each slot's result. Hints come first,
 * then stretch shares of the spare room, then the cut at the maximums, which needs the results
 * already filled in. StretchShare divides by its total, so both callers check that for above 0
 * first.
 */
#include "console/layout/layout_distribute.h"

#include <algorithm>

#include "console/widgets/geometry.h"

namespace {

// trunc((share / total) x amount) in double precision, quotient first.
int64_t StretchShare(int32_t share, int64_t total, int64_t amount) {
  // Truncation can cost a unit even on an exact share: 29 of 100 over 100 gives 28.99..., so 28.
  double part = (static_cast<double>(share) / static_cast<double>(total)) * static_cast<double>(amount);
  return static_cast<int64_t>(part);
}

}  // namespace

void LayoutDistribute(std::span<LayoutSizeSlot> slots, int32_t length, int32_t spacing) {
  if (slots.empty()) return;
  int64_t n = static_cast<int64_t>(slots.size());
  int64_t available = std::max<int64_t>(int64_t{length} - (n - 1) * spacing, 0);
  int64_t sum_min = 0, sum_hint = 0, sum_stretch = 0;
  for (const LayoutSizeSlot& s : slots) {
    sum_min += s.minimum;
    sum_hint += s.hint;
    // Only a slot with stretch above 0 takes a share, so only those make up
    // the whole: a negative stretch would hand out more than the spare room.
    if (s.stretch > 0) sum_stretch += s.stretch;
  }
  if (available <= sum_min) {
    for (LayoutSizeSlot& s : slots) s.result = s.minimum;
    return;
  }
  for (LayoutSizeSlot& s : slots) s.result = s.hint;
  // Negative when the minimums fit but the hints do not; no stretch is then applied.
  int64_t extra = available - sum_hint;
  if (extra > 0 && sum_stretch > 0) {
    int64_t given = 0;
    size_t last = slots.size();
    for (size_t i = 0; i < slots.size(); ++i) {
      LayoutSizeSlot& s = slots[i];
      if (s.stretch <= 0) continue;
      int64_t share = StretchShare(s.stretch, sum_stretch, extra);
      s.result = ClampToInt32(int64_t{s.result} + share);
      given += share;
      last = i;
    }
    // With 10 spare and three stretches of 1, each share is 3; the last of them takes the leftover
    // 1.
    if (given < extra && last < slots.size()) {
      slots[last].result = ClampToInt32(int64_t{slots[last].result} + (extra - given));
    }
  }
  LayoutClampToMaximum(slots);
}

void LayoutClampToMaximum(std::span<LayoutSizeSlot> slots) {
  for (;;) {
    int64_t excess = 0, free_stretch = 0;
    for (LayoutSizeSlot& s : slots) {
      if (s.result > s.maximum) {
        excess += int64_t{s.result} - s.maximum;
        s.result = s.maximum;
      } else if (s.stretch > 0 && s.result < s.maximum) {
        free_stretch += s.stretch;
      }
    }
    // The second round ends here, since shares stop at the maximum. Results 60 and 50 with
    // maximums 40 and 100 and stretch 1 each become 40 and 70.
    if (excess <= 0) return;
    if (free_stretch <= 0) return;
    for (LayoutSizeSlot& s : slots) {
      if (s.stretch <= 0 || s.result >= s.maximum) continue;
      int64_t share = StretchShare(s.stretch, free_stretch, excess);
      s.result = ClampToInt32(std::min<int64_t>(int64_t{s.result} + share, s.maximum));
    }
  }
}
