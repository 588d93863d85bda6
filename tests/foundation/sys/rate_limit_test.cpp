#include "foundation/sys/rate_limit.h"

#include <gtest/gtest.h>

TEST(RateLimit, PassesAFixedNumberPerWindowAndReportsTheRest) {
  RateLimit gate(3, 1000);
  uint32_t held = 99;
  struct Step {
    uint64_t now_ms;
    bool allowed;
    uint32_t held_back;
  } steps[] = {
      {5000, true, 0},  {5001, true, 0},  {5500, true, 0},  {5600, false, 0}, {5999, false, 0},
      {6000, true, 2},  // a new window: the two refused lines are reported once
      {6001, true, 0},  {6002, true, 0},  {6003, false, 0},
      {9000, true, 1},  {9001, true, 0},
      {100, true, 0},   // a clock that went back opens a new window
  };
  for (const Step& s : steps) {
    EXPECT_EQ(gate.Allow(s.now_ms, &held), s.allowed) << s.now_ms;
    EXPECT_EQ(held, s.held_back) << s.now_ms;
  }
}
