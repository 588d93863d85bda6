// A bare engine on a loopback port (no settings, no workers) for the engine's
// own end-to-end tests: start with a chosen configuration, greet clients,
// reach a client's session under its slot lock and read the debug log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "server/engine/ds_commu.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/engine_start.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

// Session states a test gives a greeted client: a login request sent (a
// machine code, so the limit for sessions without one does not end it in a
// long test), and a user logged in.
inline void MarkLoginRequest(DsConnect& s) { s.m_nMachineCode = 0x600D; }
inline void MarkUser(DsConnect& s) {
  MarkLoginRequest(s);
  s.ConnectionType = kConnUser;
  s.PublishBudgetIdentity();
}
inline void MarkAnonymous(DsConnect& s) {
  MarkLoginRequest(s);
  s.ConnectionType = kConnAnonymous;
  s.PublishBudgetIdentity();
}
// The system administrator logged in.
inline void MarkAdmin(DsConnect& s) {
  MarkLoginRequest(s);
  s.ConnectionType = kConnAdmin;
  s.m_Identity = {.session_id = 0, .user_id = kSystemAdminId};
  s.PublishBudgetIdentity();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogFilePath(temp_.File("debug.txt")); }
  // Log lines written since the last call. An answer can reach the client
  // while its handler still runs: taking every slot once waits for them.
  std::string NewLogText() {
    engine_.ForEachSession([](DsConnect&) {});
    std::string all = ReadFileText(temp_.File("debug.txt"));
    std::string fresh = all.size() > log_seen_ ? all.substr(log_seen_) : std::string();
    log_seen_ = all.size();
    return fresh;
  }
  void Start(DsEngineConfig config = {}) {
    port_ = StartOnSystemPort(engine_, config);
    ASSERT_NE(port_, 0);
  }
  // The engine on the fixture's manual clock, with quick manager rounds. The
  // clock is a member declared before the engine, so it outlives every engine
  // thread, including one that the stop leaves to the destructor to join.
  ManualClock& StartOnClock() {
    DsEngineConfig config;
    config.clock = &manual_clock_;
    config.manager_interval_ms = 5;
    Start(config);
    return manual_clock_;
  }
  // Waits until the manager has done two more rounds (one full round after now).
  void TwoManagerRounds() {
    const uint64_t seen = engine_.ManagerRounds();
    ASSERT_TRUE(WaitFor([&] { return engine_.ManagerRounds() >= seen + 2; }));
  }
  void TearDown() override { engine_.StopService(1000); }

  // A client that has read its greeting.
  void Greet(PacketClient& client, ReceivedPacket* greeting = nullptr) {
    ASSERT_TRUE(client.Connect(port_));
    ReceivedPacket g;
    ASSERT_TRUE(client.ReadGreeting(&g));
    slot_ = LoadI32(g.body.data() + 12);
    if (greeting != nullptr) *greeting = g;
  }
  // Greets client and marks its session (MarkUser, MarkLoginRequest); its slot.
  int32_t GreetMarked(PacketClient& client, void (*mark)(DsConnect&)) {
    Greet(client);
    WithSession(mark);
    return slot_;
  }
  // Changes the server side of the client greeted last (or of slot).
  void WithSession(const std::function<void(DsConnect&)>& change) { WithSessionAt(slot_, change); }
  void WithSessionAt(int32_t slot, const std::function<void(DsConnect&)>& change) {
    const ClientLock s = engine_.LockClient(slot);
    ASSERT_TRUE(s);
    change(*s);
  }
  void ExpectServed() {
    PacketClient fresh;
    Greet(fresh);
    EXPECT_GT(fresh.KeepAlive(), 0);
  }

  TempDir temp_;
  size_t log_seen_ = 0;
  ManualClock manual_clock_;
  DsCommu engine_;
  uint16_t port_ = 0;
  int32_t slot_ = 0;
};
