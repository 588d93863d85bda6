// The turns of the attachment commands and the moves of the whole store: a
// move waits for the commands at work and keeps new ones out; during a
// conversion the commands are refused at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "database/commands/attachments/gate.h"
#include "database/core/db_state.h"
#include "platform/threads/thread.h"

namespace {

TEST(AttaStoreGate, AMoveWaitsForTheCommandsAtWorkAndHoldsNewOnesBack) {
  std::atomic<int> step{0};
  auto use = std::make_unique<AttaStoreUse>();
  ASSERT_TRUE(use->ok());
  std::thread mover([&] {
    AttaStoreHold hold;
    step = 1;  // only once the command has finished
    SleepMs(100);
    step = 2;
  });
  SleepMs(100);
  EXPECT_EQ(step.load(), 0);
  use.reset();
  while (step.load() == 0) SleepMs(1);
  // A command arriving during the move waits for its end.
  AttaStoreUse later;
  EXPECT_TRUE(later.ok());
  EXPECT_EQ(step.load(), 2);
  mover.join();
}

TEST(AttaStoreGate, CommandsAreRefusedWhileAConversionIsRequestedOrRuns) {
  for (int state : {1, 2}) {
    g_dbShared.m_AttaTransfer.state = state;
    EXPECT_FALSE(AttaStoreUse().ok());
    // Also when the conversion holds the store: refused, not kept waiting.
    std::atomic<bool> held{false}, release{false};
    std::thread conversion([&] {
      AttaStoreHold hold;
      held = true;
      while (!release.load()) SleepMs(1);
    });
    while (!held.load()) SleepMs(1);
    EXPECT_FALSE(AttaStoreUse().ok());
    release = true;
    conversion.join();
    g_dbShared.m_AttaTransfer.state = 0;
    EXPECT_TRUE(AttaStoreUse().ok());
  }
}

}  // namespace
