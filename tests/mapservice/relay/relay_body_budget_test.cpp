// The relay's body budget on its own: a session's share, the pool's budget,
// and who gives way when the pool is full.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "mapservice/relay/relay_body_budget.h"

namespace {

RelayBodyBudget::Limits Limits(uint64_t session, uint64_t pool) {
  RelayBodyBudget::Limits limits;
  limits.session_bytes = session;
  limits.pool_bytes = pool;
  return limits;
}

}  // namespace

TEST(RelayBodyBudget, ASessionsFetchesShareItsLimit) {
  RelayBodyBudget budget;
  budget.SetLimits(Limits(1000, 10000));
  auto a = budget.Open(1);
  auto b = budget.Open(1);
  auto other = budget.Open(2);
  EXPECT_TRUE(a->Take(600));
  EXPECT_FALSE(b->Take(500)) << "the session's two fetches together would pass its share";
  EXPECT_TRUE(b->Take(400));
  EXPECT_TRUE(other->Take(1000)) << "another session has a share of its own";
  EXPECT_EQ(budget.SessionHeld(1), 1000u);
  a->Give(100);
  EXPECT_TRUE(b->Take(100));
  a.reset();
  EXPECT_EQ(budget.SessionHeld(1), 500u) << "a closed ticket gives back all it held";
  EXPECT_EQ(budget.Held(), 1500u);
  // A stopping pool withdraws every fetch: none takes or waits for more.
  budget.WithdrawAll();
  EXPECT_TRUE(b->Withdrawn());
  EXPECT_FALSE(other->Take(1));
}

TEST(RelayBodyBudget, AFullPoolTakesFromTheSessionHoldingTheMost) {
  RelayBodyBudget budget;
  budget.SetLimits(Limits(1000, 1500));
  auto small = budget.Open(1);
  auto large = budget.Open(2);
  auto larger = budget.Open(2);
  ASSERT_TRUE(small->Take(100));
  ASSERT_TRUE(large->Take(300));
  ASSERT_TRUE(larger->Take(600));

  // Session 3 asks for more than session 2 holds: it gives way itself.
  auto asking = budget.Open(3);
  EXPECT_FALSE(asking->Take(950));
  EXPECT_FALSE(large->Withdrawn());
  EXPECT_FALSE(larger->Withdrawn());

  // Asking for less, it waits while session 2's largest fetch gives its body up.
  auto taken = std::async(std::launch::async, [&] { return asking->Take(700); });
  while (!larger->Withdrawn() && taken.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  ASSERT_TRUE(larger->Withdrawn());
  EXPECT_FALSE(large->Withdrawn()) << "one fetch of the largest session is enough";
  EXPECT_FALSE(larger->Take(1)) << "a withdrawn fetch takes nothing more";
  larger.reset();
  EXPECT_TRUE(taken.get());
  EXPECT_EQ(budget.Held(), 1100u);
  EXPECT_FALSE(small->Withdrawn());
}
