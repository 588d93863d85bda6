/*
 * Exercises three helpers that hand over or hold memory and handles. The id set fills a
 * caller-owned buffer that must go back through DmFree, the blob map keeps copies of fixed-size
 * blobs and accepts them only between Reset and Clear, and the close helper empties the pointer it
 * is given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "foundation/containers/blob_map.h"
#include "foundation/sys/dm_alloc.h"
#include "foundation/sys/event_handle.h"
#include "foundation/containers/id_set.h"

namespace {

TEST(DIdSet, GetIdsInAscendingOrder) {
  DIdSet set;
  int64_t* ids = reinterpret_cast<int64_t*>(8);
  EXPECT_EQ(set.GetIds(&ids), 0);
  EXPECT_EQ(ids, reinterpret_cast<int64_t*>(8));  // unchanged
  // The second 5 is a duplicate, so four inserts leave three ids.
  for (int64_t id : {5, -2, 9, 5}) set.ids.insert(id);
  ASSERT_EQ(set.GetIds(&ids), 3);
  EXPECT_EQ(ids[0], -2);
  EXPECT_EQ(ids[1], 5);
  EXPECT_EQ(ids[2], 9);
  DmFree(ids);

  auto* companion = new std::set<int32_t>{1, 2};
  DIdSet::FreeMap(&companion);
  EXPECT_EQ(companion, nullptr);
}

TEST(DBlobMap, NeedsResetAndCopiesSixteenBytes) {
  DBlobMap map;
  uint8_t blob[32];
  for (int i = 0; i < 32; ++i) blob[i] = static_cast<uint8_t>(i);
  EXPECT_FALSE(map.Add(1, blob));
  EXPECT_EQ(map.Find(1), nullptr);
  EXPECT_TRUE(map.Reset());
  EXPECT_EQ(map.blob_size(), 16);
  EXPECT_TRUE(map.Add(1, blob));
  // Key 1 is taken, so this add fails; the checks below show that the first blob was not
  // overwritten.
  EXPECT_FALSE(map.Add(1, blob + 1));
  blob[0] = 99;  // the map holds its own copy
  uint8_t* stored = map.Find(1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored[0], 0);
  EXPECT_EQ(memcmp(stored + 1, blob + 1, 15), 0);
  EXPECT_EQ(map.Find(2), nullptr);
  map.Clear();
  EXPECT_FALSE(map.has_map());
  EXPECT_EQ(map.blob_size(), 0);
  EXPECT_FALSE(map.Add(1, blob));
}

TEST(CloseEventHandle, LeavesHandleEmpty) {
  auto handle = std::make_unique<DEvent>();
  CloseEventHandle(&handle);
  EXPECT_EQ(handle, nullptr);
  CloseEventHandle(nullptr);
}

}  // namespace
