// How a layout shares a length among its items: each slot gets at least its
// hint, spare room goes out by stretch, and results above a maximum hand
// their excess once to the other stretchable slots.
#pragma once

#include <cstdint>
#include <span>

struct LayoutSizeSlot {
  int32_t minimum = 0;
  int32_t maximum = 0xffffff;
  int32_t hint = 0;
  int32_t stretch = 0;
  int32_t result = 0;
};

// Fills every slot's result so that the slots share length with spacing
// between neighbours. When the minimums already fill the length every slot
// gets its minimum (and may overflow the length); otherwise hints plus the
// stretch shares of the spare room, then LayoutClampToMaximum. Sums run in
// 64 bits, so huge or negative sizes saturate instead of wrapping.
void LayoutDistribute(std::span<LayoutSizeSlot> slots, int32_t length, int32_t spacing);
// Cuts results above their maximum and hands the cut, once, to the slots
// with stretch that are still below theirs.
void LayoutClampToMaximum(std::span<LayoutSizeSlot> slots);
