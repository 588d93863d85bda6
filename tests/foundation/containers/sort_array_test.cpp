/*
 * Exercises an array that stores fixed-size records in insertion order beside an index sorted by
 * key. Search and RemoveAt work with sorted positions, KeyAt and RecordAt with record positions,
 * and IndexAt leads from the first to the second. A true flag on Add, Remove or FindLocked makes
 * the call take the array's lock event; a successful FindLocked keeps it until Unlock, so the
 * caller may change the record in place. The tests check both orders after adds and removals, the
 * limits on size and growth, and that the lock is given back.
 */
#include "foundation/containers/sort_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/threads/thread.h"

namespace {

// The array is told only the record size, so it finds the key by its place in the bytes: key has
// to stay first. The pad field brings the record to 8 + 4 + 4 = 16 bytes with no hidden padding.
struct Rec {
  int64_t key;
  int32_t value;
  int32_t pad;
};

Rec R(int64_t key, int32_t value = 0) { return Rec{key, value, 0}; }

std::vector<int64_t> RecordKeys(const DSortArray& a) {
  std::vector<int64_t> keys;
  for (int32_t i = 0; i < a.count(); ++i) keys.push_back(a.KeyAt(i));
  return keys;
}

std::vector<int32_t> Index(const DSortArray& a) {
  std::vector<int32_t> index;
  for (int32_t i = 0; i < a.count(); ++i) index.push_back(a.IndexAt(i));
  return index;
}

TEST(DSortArray, KeepsInsertionOrderWithSortedIndex) {
  DSortArray a(sizeof(Rec), 100, true);
  for (int64_t k : {5, 1, 3}) {
    Rec r = R(k);
    ASSERT_TRUE(a.Add(&r, true));
  }
  EXPECT_EQ(RecordKeys(a), (std::vector<int64_t>{5, 1, 3}));
  // Records 0, 1 and 2 hold keys 5, 1 and 3; in key order 1, 3, 5 they are records 1, 2 and 0.
  EXPECT_EQ(Index(a), (std::vector<int32_t>{1, 2, 0}));

  // The argument is a sorted position, so 0 removes record 1. Record 2 then slides down to 1, and
  // the remaining index entries {2, 0} must be renumbered to {1, 0}.
  ASSERT_TRUE(a.RemoveAt(0));  // key 1
  EXPECT_EQ(RecordKeys(a), (std::vector<int64_t>{5, 3}));
  EXPECT_EQ(Index(a), (std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(a.RemoveAt(2));
  EXPECT_FALSE(a.RemoveAt(-1));
}

TEST(DSortArray, SearchGivesInsertionPosition) {
  DSortArray a(sizeof(Rec), 0, false);
  int32_t pos = -1;
  EXPECT_FALSE(a.Search(7, &pos));
  EXPECT_EQ(pos, 0);
  for (int64_t k : {10, -20, 30, 0}) {
    Rec r = R(k);
    ASSERT_TRUE(a.Add(&r, false));
  }
  // The sorted keys are -20, 0, 10, 30. An absent key reports where it would go: 5 belongs before
  // 10, so 2, and 31 belongs past the end, so 4.
  struct Case {
    int64_t key;
    bool found;
    int32_t pos;
  } cases[] = {{-20, true, 0}, {0, true, 1},  {10, true, 2},  {30, true, 3},
               {-30, false, 0}, {5, false, 2}, {31, false, 4}, {INT64_MIN, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(a.Search(c.key, &pos), c.found) << c.key;
    EXPECT_EQ(pos, c.pos) << c.key;
  }
}

TEST(DSortArray, RefusesDuplicateKeysAndLeavesArrayUnchanged) {
  DSortArray a(sizeof(Rec), 100, true);
  Rec zero = R(0, 1), dup = R(0, 2);
  EXPECT_TRUE(a.Add(&zero, true));
  EXPECT_FALSE(a.Add(&dup, true));
  ASSERT_EQ(a.count(), 1);
  EXPECT_EQ(static_cast<Rec*>(a.FindLocked(0, false))->value, 1);
  // A zero wait succeeds only when the lock is free, and then takes it, so the Set below has to
  // give it back.
  EXPECT_TRUE(a.lock_event().Wait(0));  // no lock left taken
  a.lock_event().Set();
}

TEST(DSortArray, SixteenBitIndexHoldsAtMost65536Records) {
  DSortArray a(sizeof(Rec), 0, true);
  for (int64_t k = 0; k < 65536; ++k) {
    Rec r = R(k);
    ASSERT_TRUE(a.Add(&r, false)) << k;
  }
  // Record numbers 0 to 65535 are all in use. The key -1 is new, so the refusal comes from the
  // full index and not from a duplicate.
  Rec extra = R(-1);
  EXPECT_FALSE(a.Add(&extra, true));
  EXPECT_EQ(a.count(), 65536);
  int32_t pos = 0;
  EXPECT_TRUE(a.Search(12345, &pos));
  EXPECT_EQ(pos, 12345);
  EXPECT_EQ(a.IndexAt(65535), 65535);

  // With false as the last argument the index is wider, and record 65537 still fits.
  DSortArray wide(sizeof(Rec), 0, false);
  for (int64_t k = 0; k < 65537; ++k) {
    Rec r = R(k);
    ASSERT_TRUE(wide.Add(&r, false));
  }
}

TEST(DSortArray, RandomAddsAndRemovesKeepInvariants) {
  DSortArray a(sizeof(Rec), 7, false);
  std::vector<int64_t> model;
  // A fixed seed repeats the same steps on each run, so a failing step can be reproduced.
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 31 bits, so the cast value is not negative and the result lies in -250 to
    // 249. So narrow a range makes duplicate adds and successful removals common.
    return static_cast<int64_t>(seed >> 33) % 500 - 250;
  };
  for (int step = 0; step < 5000; ++step) {
    int64_t k = next();
    bool present = std::find(model.begin(), model.end(), k) != model.end();
    if (step % 3 == 2) {
      EXPECT_EQ(a.Remove(k, true), present);
      if (present) model.erase(std::find(model.begin(), model.end(), k));
    } else {
      // The value is derived from the key, so the last loop can tell whether a record was mixed
      // with another while being moved.
      Rec r = R(k, static_cast<int32_t>(k * 2));
      EXPECT_EQ(a.Add(&r, true), !present);
      if (!present) model.push_back(k);
    }
    ASSERT_EQ(RecordKeys(a), model);  // records stay in insertion order
  }
  for (int32_t i = 1; i < a.count(); ++i) {
    EXPECT_LT(a.KeyAt(a.IndexAt(i - 1)), a.KeyAt(a.IndexAt(i)));
  }
  for (int32_t i = 0; i < a.count(); ++i) {
    auto* r = static_cast<Rec*>(a.RecordAt(i));
    EXPECT_EQ(r->value, r->key * 2);
  }
}

TEST(DSortArray, RemovingLastRecordFreesButKeepsArrayUsable) {
  DSortArray a(sizeof(Rec), 100, true);
  Rec r = R(9);
  ASSERT_TRUE(a.Add(&r, true));
  EXPECT_EQ(a.capacity(), 100);
  EXPECT_TRUE(a.Remove(9, true));
  EXPECT_FALSE(a.Remove(9, true));
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_TRUE(a.Add(&r, true));
  a.Clear();
  EXPECT_EQ(a.count(), 0);
  EXPECT_TRUE(a.Add(&r, true));
}

TEST(DSortArray, AutomaticStepGrowsByThirtyPercentPlusHundred) {
  DSortArray a(sizeof(Rec), 0, false);
  for (int64_t k = 0; k < 101; ++k) {
    Rec r = R(k);
    ASSERT_TRUE(a.Add(&r, false));
  }
  // The first growth gives 100 places. Record 101 then adds a step of 100 * 13 / 10 + 100 = 230,
  // which makes 330.
  EXPECT_EQ(a.capacity(), 100 + 100 * 13 / 10 + 100);
}

TEST(DSortArray, FindLockedOnAbsentKeyReleasesTheLock) {
  DSortArray a(sizeof(Rec), 100, true);
  EXPECT_EQ(a.FindLocked(42, true), nullptr);
  EXPECT_TRUE(a.lock_event().Wait(0));
  a.lock_event().Set();
}

TEST(DSortArray, FindLockedHoldsTheLockUntilUnlock) {
  DSortArray a(sizeof(Rec), 100, true);
  Rec r = R(1, 10);
  ASSERT_TRUE(a.Add(&r, true));

  auto* found = static_cast<Rec*>(a.FindLocked(1, true));
  ASSERT_NE(found, nullptr);
  std::atomic<bool> added{false};
  DEvent started(false);
  std::thread other = StartThread("sortarray-test", [&] {
    started.Set();
    Rec r2 = R(2, 20);
    a.Add(&r2, true);  // must wait for our Unlock
    added = true;
  });
  started.Wait();
  // Gives the started thread time to reach Add; if Add ignored the lock, the flag would be set by
  // now.
  SleepMs(50);
  EXPECT_FALSE(added.load());
  found->value = 11;  // changed in place under the lock
  a.Unlock(true);
  other.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(a.count(), 2);
  EXPECT_EQ(static_cast<Rec*>(a.FindLocked(1, false))->value, 11);
}

}  // namespace
