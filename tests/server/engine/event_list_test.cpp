// The engine's event lists and offline queue without threads.
#include <gtest/gtest.h>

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

}  // namespace
