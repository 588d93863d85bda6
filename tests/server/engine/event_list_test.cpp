// The engine's event lists and offline queue without threads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/engine/ds_commu.h"

namespace {

TEST(EventLists, TakeInOrderAndRefuseUnknownTypes) {
  DsCommu engine;
  // List 1 belongs to the deal loops, made with the client table; with one
  // loop it is one first-in first-out list.
  EXPECT_FALSE(engine.AddEvent(kEventCmd, 9, 11));
  DsEngineConfig config;
  config.deal_loops = 1;
  engine.Configure(config);
  engine.InitClientTable();
  EXPECT_EQ(engine.GetEvent(kEventCmd).socket, 0);  // empty
  EXPECT_EQ(engine.GetEvent(4).socket, 0);
  EXPECT_FALSE(engine.AddEvent(5, 9, 1));
  ASSERT_TRUE(engine.AddEvent(kEventCmd, 9, 11));
  ASSERT_TRUE(engine.AddEvent(kEventCmd, 10, 12));
  ASSERT_TRUE(engine.AddEvent(kEventDb, 7, 13));
  EventEntry first = engine.GetEvent(kEventCmd);
  EXPECT_EQ(first.socket, 9);
  EXPECT_EQ(first.conn_id, 11);
  EXPECT_EQ(engine.GetEvent(kEventCmd).socket, 10);
  EXPECT_EQ(engine.GetEvent(kEventCmd).socket, 0);
  EXPECT_EQ(engine.GetEvent(kEventDb).socket, 7);
}

TEST(EventLists, ListIsBoundedAtTwiceTheTable) {
  EventList list;
  for (size_t i = 0; i <= DsCommu::kEventListLimit; ++i) ASSERT_TRUE(list.Add({1, 1}, DsCommu::kEventListLimit));
  EXPECT_FALSE(list.Add({1, 1}, DsCommu::kEventListLimit));
  EXPECT_EQ(list.size(), DsCommu::kEventListLimit + 1);
}

// A nudge makes a waiting taker return with nothing, and one given while
// nobody waits makes the next wait return at once; each is spent by one
// wait. Entries still come first and in order. The waits are an hour long:
// only a nudge can end them before the test's time-out.
TEST(EventLists, NudgedWaitsReturnWithNothing) {
  EventList list;
  constexpr int64_t kHour = 3600 * 1000;
  EventEntry got{-1, -1};
  std::thread taker([&] { got = list.WaitTake(kHour); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // most often asleep by now
  list.Nudge();
  taker.join();
  EXPECT_EQ(got.socket, 0);

  // Given before the wait: spent by the next wait, not by the one after.
  list.Nudge(2);
  EXPECT_EQ(list.WaitTake(kHour).socket, 0);
  EXPECT_EQ(list.WaitTake(kHour).socket, 0);
  ASSERT_TRUE(list.Add({5, 1}, 10));
  ASSERT_TRUE(list.Add({6, 1}, 10));
  list.Nudge();
  EXPECT_EQ(list.WaitTake(kHour).socket, 5);
  EXPECT_EQ(list.WaitTake(kHour).socket, 6);
  EXPECT_EQ(list.WaitTake(kHour).socket, 0);  // the nudge given with entries waiting
}

}  // namespace
