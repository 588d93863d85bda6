// The web worker's turns: a sender with many waiting messages takes one turn
// among the others, not all the turns before them.
#include "server/web/ws_turns.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int32_t> Drain(WsTurns& turns) {
  std::vector<int32_t> order;
  while (!turns.Empty()) order.push_back(turns.Take().socket);
  return order;
}

TEST(WsTurnsTest, SendersAreDealtOneMessageEachInTurn) {
  WsTurns turns;
  // One user's four connections, then an administrator's, then another user's.
  for (int32_t socket = 10; socket < 14; ++socket) turns.Push(7, {socket, socket});
  turns.Push(-1, {20, 20});
  turns.Push(8, {30, 30});
  turns.Push(8, {31, 31});
  EXPECT_EQ(Drain(turns), (std::vector<int32_t>{10, 20, 30, 11, 31, 12, 13}));
}

TEST(WsTurnsTest, ASenderWhoseMessagesWereAllDealtQueuesAtTheEnd) {
  WsTurns turns;
  turns.Push(1, {1, 1});
  turns.Push(2, {2, 2});
  EXPECT_EQ(turns.Take().socket, 1);
  turns.Push(1, {3, 3});
  turns.Push(2, {4, 4});
  EXPECT_EQ(Drain(turns), (std::vector<int32_t>{2, 3, 4}));
  turns.Push(5, {5, 5});
  turns.Clear();
  EXPECT_TRUE(turns.Empty());
}

}  // namespace
