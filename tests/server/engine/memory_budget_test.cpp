// The budgets' class rules, on the budget alone: sessions are usage entries
// and counts set by hand, as the engine publishes them.
#include "server/engine/memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class BudgetClassesTest : public ::testing::Test {
 protected:
  static constexpr BudgetKind kSend = BudgetKind::kSend;
  void SetUp() override {
    budget_.Reset(1, 16);
    budget_.SetLimit(kSend, 1000);
    budget_.SetPool(kSend, 300);
    budget_.SetAdminRoom(kSend, 100);
  }
  // A session at slot holding bytes of unsent answers, published as the engine does.
  SessionUsage* Hold(uint32_t slot, BudgetClass klass, int64_t bytes, int64_t owner = 0) {
    SessionUsage* u = budget_.UsageAt(slot);
    u->socket = static_cast<int32_t>(slot) + 10;
    u->klass = static_cast<int32_t>(klass);
    u->owner = owner;
    u->send_held = bytes;
    u->conn_id = static_cast<int32_t>(slot) + 100;
    Count(klass, bytes);
    return u;
  }
  // The session at slot ends: unpublished first, then its memory leaves.
  void End(uint32_t slot) {
    SessionUsage* u = budget_.UsageAt(slot);
    u->conn_id = 0;
    Count(static_cast<BudgetClass>(u->klass.load()), -u->send_held.load());
    u->send_held = 0;
  }
  void Count(BudgetClass klass, int64_t delta) { budget_.Count(kSend, delta, IsPoolClass(klass) ? delta : 0); }
  // Asks as the session at slot for delta more.
  bool Ask(uint32_t slot, BudgetClass klass, int64_t delta, MemoryBudget::Refusal* why = nullptr) {
    SessionUsage* u = budget_.UsageAt(slot);
    return budget_.Admit(kSend, klass, u, u->send_held.load() + delta, delta, why);
  }
  std::vector<uint32_t> VictimSlots() {
    std::vector<uint32_t> slots;
    for (const BudgetVictim& v : budget_.Victims()) slots.push_back(v.slot);
    std::sort(slots.begin(), slots.end());
    return slots;
  }
  MemoryBudget budget_;
};

TEST_F(BudgetClassesTest, ClassesWithoutALoginStayInTheirPoolAndNeverEndALoggedInSession) {
  Hold(0, BudgetClass::kUser, 500);
  Hold(1, BudgetClass::kNotLoggedIn, 90);
  Hold(2, BudgetClass::kAnonymous, 170);
  // The budget of all has room (760 of 900), the pool has not (260 of 300),
  // and no session of the asker's class holds more than it would.
  MemoryBudget::Refusal why;
  EXPECT_FALSE(Ask(3, BudgetClass::kNotLoggedIn, 100, &why));
  EXPECT_TRUE(why.pool);
  EXPECT_EQ(why.limit, 300);
  EXPECT_TRUE(VictimSlots().empty());
  // An anonymous client ends the not-logged-in one, whatever it holds, never the user.
  EXPECT_TRUE(Ask(2, BudgetClass::kAnonymous, 100));
  EXPECT_EQ(VictimSlots(), std::vector<uint32_t>{1});
  // Within its share of the pool a client goes on.
  End(1);
  EXPECT_TRUE(Ask(4, BudgetClass::kNotLoggedIn, 50));
}

TEST_F(BudgetClassesTest, AFullBudgetTakesFromTheLeastTrustedClassFirst) {
  // The table: who holds what, who asks, and who is chosen to give way.
  struct Case {
    const char* name;
    std::vector<std::pair<BudgetClass, int64_t>> held;  // slots 0, 1, ...
    BudgetClass asker;
    uint32_t asker_slot;  // one of those holding, or the next slot
    int64_t asks;
    bool admitted;
    std::vector<uint32_t> victims;
  };
  const std::vector<Case> cases = {
      {"a user ends small unlogged sessions before a bigger user",
       {{BudgetClass::kUser, 600}, {BudgetClass::kNotLoggedIn, 100}, {BudgetClass::kAnonymous, 150}},
       BudgetClass::kUser, 3, 200, true, {1, 2}},
      {"a user ends a user holding more only when the pool's classes free too little",
       {{BudgetClass::kUser, 700}, {BudgetClass::kNotLoggedIn, 50}},
       BudgetClass::kUser, 2, 250, true, {0, 1}},
      {"a user never ends an administrator",
       {{BudgetClass::kAdmin, 850}},
       BudgetClass::kUser, 1, 100, false, {}},
      {"a user may not take the administrators' room",
       {{BudgetClass::kUser, 850}},
       BudgetClass::kUser, 0, 60, false, {}},
      {"an administrator takes its room without ending anyone",
       {{BudgetClass::kUser, 850}},
       BudgetClass::kAdmin, 1, 100, true, {}},
      {"an administrator past its room ends a user holding less than it will",
       {{BudgetClass::kUser, 40}, {BudgetClass::kAdmin, 900}},
       BudgetClass::kAdmin, 1, 100, true, {0}},
  };
  for (const Case& c : cases) {
    budget_.Reset(1, 16);
    uint32_t slot = 0;
    for (const auto& [klass, bytes] : c.held) Hold(slot++, klass, bytes);
    EXPECT_EQ(Ask(c.asker_slot, c.asker, c.asks), c.admitted) << c.name;
    EXPECT_EQ(VictimSlots(), c.victims) << c.name;
  }
}

// A session chosen to give way that ends on its own before the manager ends
// it frees its memory once: not again as room still to come.
TEST_F(BudgetClassesTest, AVictimThatEndsOnItsOwnIsNotCountedTwice) {
  budget_.SetAdminRoom(kSend, 0);
  Hold(0, BudgetClass::kUser, 900);
  ASSERT_TRUE(Ask(1, BudgetClass::kUser, 500));
  ASSERT_EQ(VictimSlots(), std::vector<uint32_t>{0});
  Hold(1, BudgetClass::kUser, 500);  // the asker took its room
  End(0);                            // the victim went before the manager came
  // 500 held: another 900 would pass the limit, and the one holding 500 holds less.
  EXPECT_FALSE(Ask(2, BudgetClass::kUser, 900));
  EXPECT_TRUE(VictimSlots().empty());
  EXPECT_TRUE(Ask(2, BudgetClass::kUser, 400));
}

// One account on many connections weighs as one: its sessions give way to
// a user holding more than each of them but less than all together, and
// never to another session of the same account.
TEST_F(BudgetClassesTest, AnAccountsSessionsWeighTogether) {
  for (uint32_t slot = 0; slot < 8; ++slot) Hold(slot, BudgetClass::kUser, 100, 7);
  // 800 held of the users' 900: a bystander asking 150 ends the account's
  // sessions, though each holds less than it will.
  EXPECT_TRUE(Ask(8, BudgetClass::kUser, 150));
  EXPECT_EQ(VictimSlots().size(), 1u);
  budget_.Reset(1, 16);
  for (uint32_t slot = 0; slot < 8; ++slot) Hold(slot, BudgetClass::kUser, 100, 7);
  // The account's ninth connection finds only its own sessions holding more.
  Hold(8, BudgetClass::kUser, 0, 7);
  EXPECT_FALSE(Ask(8, BudgetClass::kUser, 150));
  EXPECT_TRUE(VictimSlots().empty());
}

// A session waiting for its reading that also parks an opened packet waits
// for both: whether the first waiter fits weighs the two together.
TEST_F(BudgetClassesTest, AWaitersRaisedAskIsWeighedWhole) {
  constexpr BudgetKind kRecv = BudgetKind::kRecv;
  budget_.SetLimit(kRecv, 1000);
  budget_.Count(kRecv, 600, 0);
  SessionUsage* u = budget_.UsageAt(3);
  u->socket = 13;
  u->klass = static_cast<int32_t>(BudgetClass::kUser);
  u->conn_id = 103;
  budget_.WaitForRecv({u, 13, 103, static_cast<int32_t>(BudgetClass::kUser), 1, 0, 300});
  EXPECT_TRUE(budget_.FirstRecvWaiterFits());
  budget_.RaiseRecvWait(u, 103, 200);
  EXPECT_FALSE(budget_.FirstRecvWaiterFits());
  ASSERT_EQ(budget_.RecvWaiters().size(), 1u);
  EXPECT_EQ(budget_.RecvWaiters().front().ask, 500);
}

}  // namespace
