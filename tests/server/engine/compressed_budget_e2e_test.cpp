// A compressed packet is held to the receive budget by the plain length it
// declares, before the server makes room for it: a few bytes that claim a
// huge body close their session without the server taking that memory.
// (In a file of its own: the process's peak memory is read, and other
// tests' large packets would hide this one's.)
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/processes/engine_fixture.h"

namespace {

// The process's peak resident memory so far, in bytes.
int64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// A mode-2 body: the declared plain length, then a zlib stream of a few
// zero bytes (much shorter than declared).
std::vector<uint8_t> ClaimingBody(int32_t declared) {
  const std::vector<uint8_t> plain(16, 0);
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> out(4 + n);
  StoreI32(out.data(), declared);
  compress2(out.data() + 4, &n, plain.data(), static_cast<uLong>(plain.size()), 1);
  out.resize(4 + n);
  return out;
}

TEST_F(EngineTest, ACompressedPacketClaimingMoreThanTheBudgetClosesItsSession) {
  DsEngineConfig config;
  config.max_recv_total = 1 << 20;
  config.admin_room_percent = 0;  // users may fill all of it here
  Start(config);
  PacketClient good;
  Greet(good);
  WithSession(MarkLoginRequest);
  PacketClient claimer;
  Greet(claimer);
  WithSession(MarkUser);
  ASSERT_GT(good.KeepAlive(), 0);
  const int64_t peak_before = PeakResidentBytes();

  FrameOptions o;
  o.raw_mode = 3;
  const std::vector<uint8_t> packet = claimer.Frame(3, 0, ClaimingBody(kMaxMsgLen), o);
  ASSERT_LT(packet.size(), 100u);
  ASSERT_TRUE(claimer.SendRaw(packet));
  EXPECT_TRUE(claimer.WaitClosed(30000));
  EXPECT_TRUE(WaitFor([&] { return engine_.CountSessions() == 1; }));
  EXPECT_NE(NewLogText().find("over 1048576"), std::string::npos);
  // Nothing it was refused stays counted, and the others are served.
  EXPECT_TRUE(WaitFor([&] { return engine_.RecvHeldTotal() == 0; }));
  EXPECT_GT(good.KeepAlive(), 0);
  // The declared 256 MB were never taken (the engine, its clients and the
  // test stay far below that).
  EXPECT_LT(PeakResidentBytes() - peak_before, int64_t{64} << 20);
}

}  // namespace
