/*
 * Exercises an auto-reset event as a signal between threads and as a mutex held through a scoped
 * guard, then the real and manual clocks. A successful wait consumes the signal, which lets one
 * event serve both uses.
 */
#include "platform/threads/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

TEST(DEvent, AutoResetsAfterOneWait) {
  DEvent ev(true);
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(0));  // taken: reset
  ev.Set();
  ev.Set();  // two sets still admit one waiter
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(10));
}

TEST(DEvent, SetFromAnotherThreadWakesWaiter) {
  DEvent ev(false);
  std::thread setter([&] {
    SleepMs(20);
    ev.Set();
  });
  // If Set runs before this wait, the event stays signalled and the wait still succeeds.
  EXPECT_TRUE(ev.Wait(5000));
  setter.join();
}

TEST(DEvent, GuardsACounterAsAMutex) {
  DEvent lock(true);
  int counter = 0;  // guarded by lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::thread([&] {
      for (int i = 0; i < 10000; ++i) {
        // Taken anew on each pass; unguarded increments could overwrite each other and end below 4
        // * 10000.
        DEventLock guard(lock);
        ++counter;
      }
    }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(DEventLock, UnlockEarlyReleasesOnce) {
  DEvent lock(true);
  {
    DEventLock guard(lock);
    EXPECT_FALSE(lock.Wait(0));
    guard.Unlock();
    EXPECT_TRUE(lock.Wait(0));  // released by Unlock; take it back
    lock.Set();
  }  // destructor must not set a second time
  EXPECT_TRUE(lock.Wait(0));
  EXPECT_FALSE(lock.Wait(0));
}

TEST(Clock, MonotonicAndManual) {
  uint64_t a = MonotonicMs();
  SleepMs(5);
  // One millisecond of slack absorbs rounding between sleep and clock.
  EXPECT_GE(MonotonicMs(), a + 4);
  ManualClock clock(100);
  clock.Advance(250);
  EXPECT_EQ(clock.NowMs(), 350u);
}
