// The guard's arithmetic on a clock of its own: when an address must wait,
// how the wait grows and is capped, when it is forgotten, and that the table
// stays within its bound.
#include "server/session/login_guard.h"

#include <gtest/gtest.h>

#include "platform/threads/clock.h"

namespace {

LoginGuardConfig Limits() {
  LoginGuardConfig c;
  c.free_failures = 2;
  c.first_lock_ms = 1000;
  c.max_lock_ms = 5000;
  c.forget_ms = 100000;
  c.max_addresses = 3;
  return c;
}

TEST(LoginGuard, WaitGrowsIsCappedAndIsForgotten) {
  ManualClock clock;
  LoginGuard guard;
  guard.Configure(Limits(), &clock);
  const uint32_t peer = 0x0A000001;
  // failures so far -> wait after this failure
  const uint64_t waits[] = {0, 1000, 2000, 4000, 5000, 5000};
  for (uint64_t wait : waits) {
    ASSERT_TRUE(guard.Admit(peer));
    guard.RecordFailure(peer);
    EXPECT_EQ(guard.WaitLeftMs(peer), wait);
    if (wait > 0) {
      EXPECT_FALSE(guard.Admit(peer));
      clock.Advance(wait - 1);
      EXPECT_FALSE(guard.Admit(peer));
      clock.Advance(1);
    }
  }
  // Quiet long enough, the address starts afresh.
  clock.Advance(100000);
  guard.RecordFailure(peer);
  EXPECT_EQ(guard.WaitLeftMs(peer), 0u);
}

TEST(LoginGuard, OwnLinesOnlyForTheFreeFailures) {
  ManualClock clock;
  LoginGuard guard;
  guard.Configure(Limits(), &clock);
  EXPECT_TRUE(guard.RecordFailure(1));
  EXPECT_TRUE(guard.RecordFailure(1));
  clock.Advance(1000);
  EXPECT_FALSE(guard.RecordFailure(1));
  EXPECT_TRUE(guard.RecordFailure(2));  // another address counts apart
}

TEST(LoginGuard, TableStaysBoundedAndKeepsTheWaitingAddresses) {
  ManualClock clock;
  LoginGuard guard;
  guard.Configure(Limits(), &clock);
  guard.RecordFailure(7);
  guard.RecordFailure(7);  // 7 waits
  for (uint32_t peer = 100; peer < 200; ++peer) {
    guard.RecordFailure(peer);
    clock.Advance(1);
    ASSERT_LE(guard.Size(), 3u);
  }
  EXPECT_GT(guard.WaitLeftMs(7), 0u);
  EXPECT_FALSE(guard.Admit(7));
}

}  // namespace
