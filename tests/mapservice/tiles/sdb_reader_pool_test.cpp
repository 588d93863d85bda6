#include "mapservice/tiles/sdb_reader_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sys/dm_alloc.h"
#include "mapservice/tiles/map_type_dir.h"
#include "tests/mapservice/sdb_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

std::string ReadTile(DravikSdb& store, int32_t x) {
  uint8_t* data = nullptr;
  const int length = store.GetMapFromDownload(x, 200, 13, 48, nullptr, nullptr, &data);
  std::unique_ptr<uint8_t, DmFreeDeleter> owned(data);
  return length > 0 ? std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)) : "";
}

}  // namespace

TEST(SdbReaderPool, EachLeaseIsItsOwnStoreAndTheLastGivenBackIsTakenFirst) {
  TempDir dir;
  ASSERT_TRUE(WriteStore(SdbTilePath(dir.path(), 100, 200, 13, 48), {{TileKey(100, 200, 13, 48), 1, 1, 4, "tile"}}));
  SdbReaderPool pool(3);
  EXPECT_FALSE(pool.Acquire());  // not opened yet
  pool.Open(dir.path(), SdbStoreKey());
  {
    std::vector<SdbReaderPool::Lease> leases;
    std::set<DravikSdb*> stores;
    for (int i = 0; i < 3; ++i) {
      leases.push_back(pool.Acquire());
      ASSERT_TRUE(leases.back());
      stores.insert(&*leases.back());
      EXPECT_EQ(ReadTile(*leases.back(), 100), "tile");  // all three read the same file at once
    }
    EXPECT_EQ(stores.size(), 3u);
  }
  EXPECT_EQ(pool.OpenCount(), 3);
  // Under light load one store serves: its file stays open and is not opened again.
  for (int i = 0; i < 5; ++i) {
    SdbReaderPool::Lease lease = pool.Acquire();
    EXPECT_EQ(ReadTile(*lease, 100), "tile");
  }
  EXPECT_EQ(pool.OpenCount(), 3);
}

TEST(SdbReaderPool, ACallerWaitsForAFreeStoreAndCloseWaitsForEveryLease) {
  TempDir dir;
  SdbReaderPool pool(1);
  pool.Open(dir.path(), SdbStoreKey());
  auto held = std::make_unique<SdbReaderPool::Lease>(pool.Acquire());
  ASSERT_TRUE(*held);

  std::atomic<bool> released{false};
  std::atomic<bool> waiter_saw_release{false};
  std::thread waiter([&] {
    SdbReaderPool::Lease lease = pool.Acquire();  // blocks until the held store comes back
    waiter_saw_release = static_cast<bool>(lease) && released.load();
  });
  released = true;
  held.reset();
  waiter.join();
  EXPECT_TRUE(waiter_saw_release);

  held = std::make_unique<SdbReaderPool::Lease>(pool.Acquire());
  std::atomic<bool> close_saw_release{false};
  released = false;
  std::thread closer([&] {
    pool.Close();  // returns only once the lease is back
    close_saw_release = released.load();
  });
  // The only store is leased: this caller waits until the close begins, and then gets nothing.
  EXPECT_FALSE(pool.Acquire());
  released = true;
  held.reset();
  closer.join();
  EXPECT_TRUE(close_saw_release);
  EXPECT_FALSE(pool.Acquire());

  pool.Open(dir.path(), SdbStoreKey());  // a new start serves again
  EXPECT_TRUE(pool.Acquire());
}
