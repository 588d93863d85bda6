/*
 * Checks DRandom by working out its steps again with Md5Digest. A draw hashes the whole state,
 * moves the second half into the first, stores the digest in the second half and returns the
 * digest's low 63 bits. SetState gives generators a known state, so two of them can be compared
 * draw by draw. The global g_Random is also drawn from before main and during exit, so it has to
 * be usable at both ends of the program.
 */
#include "foundation/sys/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"

namespace {

// Drawn during static initialisation, in whatever order the objects start.
const int64_t g_early_draw = g_Random.Next63(true);

// Draws while static objects are destroyed; the sanitizers catch a
// generator that is already gone.
struct DrawAtExit {
  ~DrawAtExit() { g_Random.Next31(true); }
} g_draw_at_exit;

// Init runs first so that the generator counts as seeded and a later draw does not replace the
// bytes set here. The values wrap: with first 0xF0, byte 15 is 0xFF and byte 16 is 0x00.
void SetState(DRandom& generator, uint8_t first) {
  generator.Init();
  for (int i = 0; i < DRandom::kStateSize; ++i) generator.state[i] = static_cast<uint8_t>(first + i);
}

}  // namespace

TEST(DRandom, DrawShiftsStateAndAppendsDigest) {
  DRandom generator;
  SetState(generator, 0xF0);
  bool saw_top_bit = false;
  for (int step = 0; step < 64; ++step) {
    uint8_t before[DRandom::kStateSize];
    memcpy(before, generator.state, sizeof before);
    uint8_t digest[kMd5DigestSize];
    Md5Digest(digest, before, sizeof before);

    const int64_t value = generator.Next63(false);

    EXPECT_EQ(0, memcmp(generator.state, before + 16, 16)) << step;
    EXPECT_EQ(0, memcmp(generator.state + 16, digest, 16)) << step;
    EXPECT_EQ(static_cast<uint64_t>(value), LoadU64(digest) & 0x7FFFFFFFFFFFFFFFull) << step;
    EXPECT_GE(value, 0);
    // LoadU64 is little-endian, so digest[7] is the top byte and its 0x80 is bit 63, the one the
    // mask clears. If it were never set, the loop would pass without any masking.
    saw_top_bit |= (digest[7] & 0x80) != 0;
  }
  EXPECT_TRUE(saw_top_bit);  // the mask mattered at least once
}

TEST(DRandom, Next31IsLowBitsOfOneNext63Step) {
  DRandom a, b;
  SetState(a, 1);
  SetState(b, 1);
  for (int step = 0; step < 32; ++step) {
    // Alternates locked and unlocked draws; the lock must not change the value or the state.
    const int64_t wide = a.Next63(step % 2 == 0);
    const int32_t narrow = b.Next31(step % 2 == 0);
    EXPECT_EQ(narrow, static_cast<int32_t>(wide & 0x7FFFFFFF));
    EXPECT_GE(narrow, 0);
    EXPECT_EQ(0, memcmp(a.state, b.state, DRandom::kStateSize));
  }
}

TEST(DRandom, InitGivesDifferentStatesAndClearedGeneratorIsSeededOnDraw) {
  DRandom a, b;
  a.Clear();
  a.Init();
  b.Clear();
  b.Init();
  EXPECT_NE(0, memcmp(a.state, b.state, DRandom::kStateSize));
  EXPECT_NE(a.Next63(false), b.Next63(false));
  a.Close();
  b.Close();

  // A generator drawn without Init must not give the all-zero state's sequence.
  uint8_t zeros[DRandom::kStateSize] = {};
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, zeros, sizeof zeros);
  DRandom uninitialised;
  uninitialised.Clear();
  EXPECT_NE(static_cast<uint64_t>(uninitialised.Next63(false)),
            LoadU64(digest) & 0x7FFFFFFFFFFFFFFFull);
}

TEST(DRandom, MixClockXorsTimeDigestIntoFirstHalf) {
  DRandom generator;
  SetState(generator, 0x40);
  uint8_t before[DRandom::kStateSize];
  memcpy(before, generator.state, sizeof before);
  generator.MixClock(0x12345678, true);
  // The clock value's bytes, lowest first, which is the order in which they are hashed.
  const uint8_t time_bytes[4] = {0x78, 0x56, 0x34, 0x12};
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, time_bytes, 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(generator.state[i], before[i] ^ digest[i]) << i;
  EXPECT_EQ(0, memcmp(generator.state + 16, before + 16, 16));
}

// Locked draws from many threads are whole steps: together they are exactly
// the values and final state of the same number of steps made one by one.
TEST(DRandom, LockedDrawsFromThreadsAreAtomicSteps) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 2000;
  DRandom shared, reference;
  SetState(shared, 7);
  SetState(reference, 7);

  std::vector<std::vector<int64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends to its own vector, so the results need no lock. drawn has its full size
    // before the first thread starts, so these references stay valid, and the init capture binds
    // drawn[t] now, not when the thread runs.
    threads.emplace_back([&shared, &out = drawn[t]] {
      for (int i = 0; i < kDraws; ++i) out.push_back(shared.Next63(true));
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<int64_t> all, expected;
  for (const auto& values : drawn) all.insert(all.end(), values.begin(), values.end());
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(reference.Next63(false));
  // Which thread gets which step varies from run to run, so the 8000 values are compared as sorted
  // lists. A step lost or made twice would still show.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  EXPECT_EQ(0, memcmp(shared.state, reference.state, DRandom::kStateSize));
}

TEST(DRandom, GlobalGeneratorIsSeededAndUsableFromStaticInitialisers) {
  EXPECT_GE(g_early_draw, 0);
  std::set<int32_t> ids;
  // The set drops repeats, so its size is the number of different values.
  for (int i = 0; i < 100; ++i) ids.insert(g_Random.Next31(true));
  EXPECT_GT(ids.size(), 95u);  // 31-bit draws practically never repeat in 100
  const uint8_t zeros[DRandom::kStateSize] = {};
  EXPECT_NE(0, memcmp(g_Random.state, zeros, sizeof zeros));
}
