/*
 * Reads tiles through DravikSdb from store files that each test writes into its own temporary
 * folder. A test places rows with WriteStore at the path SdbTilePath gives, then asks for them
 * through Read, which takes over the returned buffer and checks that it agrees with the result. A
 * positive result is the tile's length, 0 is an empty tile, and negative results are failures,
 * with -2 for a tile that was not found. Beyond plain reads, the tests cover damaged files, keys,
 * dated versions, the pool of open files and writes made between reads.
 */
#include "mapservice/tiles/dravik_sdb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sys/dm_alloc.h"
#include "mapservice/tiles/map_type_dir.h"
#include "tests/mapservice/sdb_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

struct TileRead {
  int result;
  std::string data;
  int32_t version;
  uint32_t time;
};

// Version and time go both ways: selector and time go in as the wanted version, and the stored
// values come back in the same fields. Every call also checks the buffer rule: a buffer with a
// positive result, a null pointer with anything else. A buffer belongs to the caller and is
// released through DmFreeDeleter.
TileRead Read(DravikSdb& sdb, int32_t x, int32_t y, int32_t zoom, int32_t type, int32_t selector = 0,
              uint32_t time = 0) {
  TileRead read{0, {}, selector, time};
  uint8_t* data = nullptr;
  read.result = sdb.GetMapFromDownload(x, y, zoom, type, &read.version, &read.time, &data);
  std::unique_ptr<uint8_t, DmFreeDeleter> owned(data);
  if (read.result > 0) {
    EXPECT_NE(data, nullptr);
    // The buffer has 16 spare bytes for a trailer.
    memset(data + read.result, 0, 16);
    read.data.assign(reinterpret_cast<char*>(data), static_cast<size_t>(read.result));
  } else {
    EXPECT_EQ(data, nullptr);
  }
  return read;
}

// sdb_ is declared after dir_ and so is destroyed first, while the folder its stores lie in still
// exists.
class SdbStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { sdb_.SetRootPath(dir_.path()); }
  std::string Path(int32_t x, int32_t y, int32_t zoom, int32_t type) {
    return SdbTilePath(dir_.path(), x, y, zoom, type);
  }
  TempDir dir_;
  DravikSdb sdb_;
};

}  // namespace

// The first three tiles share one store file, although one of them is at zoom 0. The tile at 2100,
// 900 goes to a second file, and the numbers in its name fit x and y divided by 256: 2100 / 256 is
// 8 and 900 / 256 is 3. Type 48 lives in folder 115.
TEST_F(SdbStoreTest, ReadsTilesOfAStoreWrittenThroughTheCodec) {
  ASSERT_TRUE(WriteStore(Path(3, 5, 8, 48), {{TileKey(3, 5, 8, 48), 7, 1700000001, 5, "tile!"},
                                            {TileKey(4, 5, 8, 48), 1, 1700000002, 0, ""},
                                            {TileKey(0, 0, 0, 48), 2, 1700000003, 2000, std::string(2000, 'z')}}));
  ASSERT_TRUE(WriteStore(Path(2100, 900, 12, 48),
                         {{TileKey(2100, 900, 12, 48), 3, 1700000004, 3, "far"}}));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("115/115_12_0008_0003.sdb")));

  TileRead read = Read(sdb_, 3, 5, 8, 48);
  EXPECT_EQ(read.result, 5);
  EXPECT_EQ(read.data, "tile!");
  EXPECT_EQ(read.version, 7);
  EXPECT_EQ(read.time, 1700000001u);
  read = Read(sdb_, 0, 0, 0, 48);
  EXPECT_EQ(read.data, std::string(2000, 'z'));  // spans overflow pages
  EXPECT_EQ(Read(sdb_, 2100, 900, 12, 48).data, "far");
  // An empty blob: 0 and no buffer.
  EXPECT_EQ(Read(sdb_, 4, 5, 8, 48).result, 0);
  // Not in the store, no store file, out of range.
  EXPECT_EQ(Read(sdb_, 6, 5, 8, 48).result, -2);
  EXPECT_EQ(Read(sdb_, 3, 5, 8, 19).result, -2);
  EXPECT_EQ(Read(sdb_, -3, 5, 8, 48).result, -2);
  EXPECT_EQ(Read(sdb_, 3, 5, 8, 5000).result, -2);
  // Without a data pointer the stored length comes back.
  int32_t version = 0;
  uint32_t time = 0;
  EXPECT_EQ(sdb_.GetMapFromDownload(0, 0, 0, 48, &version, &time, nullptr), 2000);
  EXPECT_EQ(version, 2);
}

// Without a data pointer the answer is the datalen column itself, so it has to be checked before
// it becomes an int: -5 is no length, and the low 32 bits of 1 << 40 are all zero, so a bare cast
// would report an empty tile. With a data pointer the blob's own size counts, and the second row
// still reads as one byte.
TEST_F(SdbStoreTest, HostileLengthColumnIsAnError) {
  ASSERT_TRUE(WriteStore(Path(1, 1, 5, 48), {{TileKey(1, 1, 5, 48), 1, 1, -5, "x"},
                                            {TileKey(2, 1, 5, 48), 1, 1, int64_t{1} << 40, "x"}}));
  EXPECT_EQ(sdb_.GetMapFromDownload(1, 1, 5, 48, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(sdb_.GetMapFromDownload(2, 1, 5, 48, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Read(sdb_, 2, 1, 5, 48).data, "x");
}

TEST_F(SdbStoreTest, BadStoreFilesAreErrorsNotCrashes) {
  std::vector<TileRow> rows;
  // 64 tiles of 300 bytes make 19200 bytes of blobs, so the pieces of 1500 and 1024 bytes cut
  // below have lost nearly all of them.
  for (int i = 0; i < 64; ++i) rows.push_back({TileKey(i, 0, 6, 48), 1, 1, 300, std::string(300, 'q')});
  const std::string good = dir_.File("good.sdb");
  ASSERT_TRUE(WriteStore(good, rows));
  const std::string raw = ReadFileText(good);
  std::string flipped = raw;
  // XOR with a nonzero value changes every byte it touches, and a step of 97 puts at least ten
  // changes into each 1024 bytes.
  for (size_t i = 100; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  std::string plain_sqlite;  // a store that was never enciphered
  {
    sqlite3* db = nullptr;
    const std::string path = dir_.File("plain.db");
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The page size only takes effect when it is set before the first table is created.
    sqlite3_exec(db, "PRAGMA page_size=1024; create table map(id integer primary key, ver, lasttm, datalen, data);"
                     "insert into map values(1,1,1,1,x'00')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    plain_sqlite = ReadFileText(path);
  }
  const std::vector<std::pair<const char*, std::string>> files = {
      {"truncated", raw.substr(0, 1500)},
      {"header only", raw.substr(0, 1024)},
      {"flipped", flipped},
      {"plain sqlite", plain_sqlite},
      {"zeros", std::string(4096, '\0')},
      {"text", "not a store at all"},
  };
  const std::string path = Path(0, 0, 6, 48);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  for (const auto& [name, bytes] : files) {
    WriteFileText(path, bytes);
    // Every variant is written to the same path, so each needs a new DravikSdb: a used one keeps
    // its files open and could answer from the variant before.
    DravikSdb sdb;
    sdb.SetRootPath(dir_.path());
    for (int i = 0; i < 64; ++i) {
      TileRead read = Read(sdb, i, 0, 6, 48);
      // Damage may spare some tiles, so a read may succeed, but then its bytes must be the right
      // ones.
      if (read.result >= 0) {
        EXPECT_EQ(read.data, std::string(300, 'q')) << name;
      }
    }
    EXPECT_LT(Read(sdb, 0, 0, 6, 48).result, 0) << name;
  }
  // An empty file is no store: not found, nothing opened.
  WriteFileText(path, "");
  DravikSdb sdb;
  sdb.SetRootPath(dir_.path());
  EXPECT_EQ(Read(sdb, 0, 0, 6, 48).result, -2);
  EXPECT_EQ(sdb.OpenCount(), 0);
}

// WriteStore puts the usual key back when it is done, so sdb_ tries this store under the wrong key
// and must report an error instead of returning garbage. SetStoreKey then gives the right key to
// one object, before its first read.
TEST_F(SdbStoreTest, StoreUnderAnotherKeyCannotBeRead) {
  ASSERT_TRUE(WriteStore(Path(1, 1, 3, 48), {{TileKey(1, 1, 3, 48), 1, 1, 1, "a"}}, false, "otherkey1234567"));
  EXPECT_LT(Read(sdb_, 1, 1, 3, 48).result, 0);
  DravikSdb keyed;
  keyed.SetRootPath(dir_.path());
  keyed.SetStoreKey("otherkey1234567");
  EXPECT_EQ(Read(keyed, 1, 1, 3, 48).data, "a");
}

// SetSdbStoreKey changes the key that SdbStoreKey gives to everyone, including WriteStore's
// default argument. The test therefore ends with the built-in key in place again, which later
// tests in the same process depend on.
TEST_F(SdbStoreTest, StoreKeySettingReplacesTheBuiltInKey) {
  const std::string builtin = SdbStoreKey();
  EXPECT_EQ(builtin.size(), 15u);
  SetSdbStoreKey("anotherkey00001");
  EXPECT_EQ(SdbStoreKey(), "anotherkey00001");
  SetSdbStoreKey("");
  EXPECT_EQ(SdbStoreKey(), builtin);
}

TEST_F(SdbStoreTest, HistoryMapVersions) {
  // Map type 9 keeps dated versions (folder 108).
  const int64_t id = TileKey(600, 700, 10, 9);
  ASSERT_TRUE(WriteStore(Path(600, 700, 10, 9), {{id, 1, 5, 2, "v1", 1000},
                                                {id, 2, 6, 2, "v2", 2000},
                                                {id, 3, 7, 2, "v3", 3000},
                                                {id, 9, 8, 2, "v0", 0},
                                                {id, 9, 8, 2, "vx", 1}},
                         true));
  // Selector 1 wants the exact time: 2000 gives v2, and 2500 gives nothing. Selector 0 takes the
  // newest version not later than the time: 2500 falls back to v2, and 999 to the row dated 1. A
  // time of 0 sets no limit and gives v3.
  struct Case {
    int32_t selector;
    uint32_t time;
    int result;
    const char* data;
    uint32_t time_out;
  } cases[] = {{0, 0, 2, "v3", 3000},    {1, 2000, 2, "v2", 2000}, {1, 2500, -2, "", 0},
               {0, 2500, 2, "v2", 2000}, {0, 999, 2, "vx", 1},      {2, 99999, 2, "v3", 3000}};
  for (const Case& c : cases) {
    TileRead read = Read(sdb_, 600, 700, 10, 9, c.selector, c.time);
    EXPECT_EQ(read.result, c.result) << c.selector << " " << c.time;
    EXPECT_EQ(read.data, c.data);
    if (c.result > 0) {
      // The time handed back is the vertm column, not lasttm: v2 answers 2000, not 6.
      EXPECT_EQ(read.time, c.time_out);
    }
  }
  Ddb* db = sdb_.GetTileDb(600, 700, 10, 9);
  ASSERT_NE(db, nullptr);
  int32_t* list = nullptr;
  // Five rows match the tile but three are listed: the ones dated 0 and 1 are left out, though a
  // read can still return the row dated 1. The result counts entries, in ascending order.
  ASSERT_EQ(sdb_.GetMapVersions(db, 600, 700, 10, 9, &list), 3);
  std::unique_ptr<int32_t, DmFreeDeleter> owned(list);
  EXPECT_EQ(std::vector<int32_t>(list, list + 3), (std::vector<int32_t>{1000, 2000, 3000}));
  int32_t* none = nullptr;
  EXPECT_EQ(sdb_.GetMapVersions(db, 601, 700, 10, 9, &none), 0);
  EXPECT_EQ(none, nullptr);
}

// Type 23 keeps dated versions, but this store is written without the vertm column they need. A
// tile read reports that as not found, the version list as an error.
TEST_F(SdbStoreTest, HistoryStoreWithoutVersionColumnIsNotFound) {
  ASSERT_TRUE(WriteStore(Path(1, 2, 5, 23), {{TileKey(1, 2, 5, 23), 1, 1, 1, "a"}}));
  EXPECT_EQ(Read(sdb_, 1, 2, 5, 23).result, -2);
  int32_t* list = nullptr;
  EXPECT_EQ(sdb_.GetMapVersions(sdb_.GetTileDb(1, 2, 5, 23), 1, 2, 5, 23, &list), -1);
}

// The tag's whole value must be 1; the 12 of type 251 begins with 1 and still means no. Types 60
// and 48 lie outside the range and get their answers without a text.
TEST_F(SdbStoreTest, HistoryAnswerOfTypes200To999ComesFromTheTypeText) {
  std::filesystem::create_directories(dir_.File("250"));
  WriteFileText(dir_.File("250/250.txt"), "<Name>x</Name><HistoryMap>1</HistoryMap>");
  std::filesystem::create_directories(dir_.File("251"));
  WriteFileText(dir_.File("251/251.txt"), "<HistoryMap>12</HistoryMap>");
  EXPECT_TRUE(sdb_.IsHistoryMap(250));
  EXPECT_FALSE(sdb_.IsHistoryMap(251));
  EXPECT_FALSE(sdb_.IsHistoryMap(252));  // no text
  EXPECT_TRUE(sdb_.IsHistoryMap(60));
  EXPECT_FALSE(sdb_.IsHistoryMap(48));
  // The answer is kept for the life of the process.
  WriteFileText(dir_.File("250/250.txt"), "<HistoryMap>0</HistoryMap>");
  EXPECT_TRUE(sdb_.IsHistoryMap(250));
}

TEST_F(SdbStoreTest, PoolKeepsRecentFilesAndReplacesTheLeastRecentlyUsed) {
  const std::string first = dir_.File("f0.sdb");
  ASSERT_TRUE(WriteStore(first, {{1, 1, 1, 1, "a"}}));
  const std::string bytes = ReadFileText(first);
  std::vector<std::string> paths;
  // One file more than there are slots, all copies of the same store, so that the last one has to
  // push another out.
  for (int i = 0; i <= kSdbSlotCount; ++i) {
    paths.push_back(dir_.File("f" + std::to_string(i) + ".sdb"));
    if (i > 0) WriteFileText(paths.back(), bytes);
  }
  for (int i = 0; i < kSdbSlotCount; ++i) ASSERT_NE(sdb_.GetDownloadDdb(paths[i]), nullptr);
  // OpenCount adds up the opens made so far and does not fall when a file is replaced or closed,
  // so below it shows whether a call reused a file or opened it again.
  EXPECT_EQ(sdb_.OpenCount(), kSdbSlotCount);
  Ddb* kept = sdb_.GetDownloadDdb(paths[0]);  // used again: now the most recent
  EXPECT_EQ(sdb_.OpenCount(), kSdbSlotCount);
  ASSERT_NE(sdb_.GetDownloadDdb(paths[kSdbSlotCount]), nullptr);  // replaces paths[1]
  EXPECT_EQ(sdb_.GetDownloadDdb(paths[0]), kept);
  EXPECT_EQ(sdb_.OpenCount(), kSdbSlotCount + 1);
  EXPECT_NE(sdb_.GetDownloadDdb(paths[1]), nullptr);
  EXPECT_EQ(sdb_.OpenCount(), kSdbSlotCount + 2);
  sdb_.CloseAll();
  EXPECT_NE(sdb_.GetDownloadDdb(paths[0]), nullptr);
  EXPECT_EQ(sdb_.OpenCount(), kSdbSlotCount + 3);
}

// Tile reads keep their statements prepared, but no read outlives its
// request: another process can add a tile to an open store between two
// reads, and the next read sees it.
TEST_F(SdbStoreTest, StoreWrittenBetweenReadsIsSeen) {
  ASSERT_TRUE(WriteStore(Path(3, 5, 8, 48), {{TileKey(3, 5, 8, 48), 1, 1700000001, 3, "one"}}));
  // The miss opens the store and leaves it open, so the row added below has to show up through a
  // handle that has already looked for it in vain.
  EXPECT_EQ(Read(sdb_, 4, 5, 8, 48).result, -2);
  for (int round = 0; round < 3; ++round) {
    int32_t version = 0;
    uint32_t time = 0;
    EXPECT_EQ(sdb_.GetMapFromDownload(3, 5, 8, 48, &version, &time, nullptr), 3);
    EXPECT_EQ(Read(sdb_, 3, 5, 8, 48).data, "one");  // the last read found its row
  }

  // The key must be set before the open, since SdbOpenForWriting is given none.
  SdbSetKey(SdbStoreKey());
  sqlite3* writer = nullptr;
  ASSERT_EQ(SdbOpenForWriting(Path(3, 5, 8, 48).c_str(), &writer), SQLITE_OK);
  const std::string insert = "insert into map values(" + std::to_string(TileKey(4, 5, 8, 48)) +
                             ",2,1700000002,3,'two')";
  // A read left unfinished on the other connection could block this insert, or go on showing the
  // store as it was before.
  EXPECT_EQ(sqlite3_exec(writer, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
  sqlite3_close(writer);

  const TileRead added = Read(sdb_, 4, 5, 8, 48);
  EXPECT_EQ(added.data, "two");
  EXPECT_EQ(added.version, 2);
  EXPECT_EQ(Read(sdb_, 3, 5, 8, 48).data, "one");
}
