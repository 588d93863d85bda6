#include "mapservice/tiles/sdb_codec_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "tests/mapservice/sdb_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<TileRow> SomeTiles() {
  std::vector<TileRow> rows;
  for (int i = 0; i < 40; ++i) rows.push_back({i, 1, 1700000000 + i, 900, std::string(900, char('a' + i % 26))});
  return rows;
}

// The file deciphered page by page under the digest of key, as the codec must see it.
std::string DecipherFile(const std::string& raw, const std::string& key) {
  uint8_t digest[16];
  Md5Digest(digest, key.data(), static_cast<int32_t>(key.size()));
  std::string plain = raw;
  for (size_t at = 0; at < plain.size(); at += kSdbPageSize) {
    const int32_t len = static_cast<int32_t>(std::min<size_t>(kSdbPageSize, plain.size() - at));
    CipherBuffer(digest, plain.data() + at, plain.data() + at, len, 0);
  }
  return plain;
}

}  // namespace

TEST(SdbCodec, StoreFileIsEncipheredPageByPage) {
  TempDir dir;
  const std::string path = dir.File("a.sdb");
  ASSERT_TRUE(WriteStore(path, SomeTiles(), false, "testkey"));
  const std::string raw = ReadFileText(path);
  ASSERT_GT(raw.size(), 10u * kSdbPageSize);
  EXPECT_EQ(raw.size() % kSdbPageSize, 0u);
  EXPECT_EQ(raw.substr(0, kSdbPageSize).find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(raw.find("aaaaaaaaaaaaaaaa"), std::string::npos);
  const std::string plain = DecipherFile(raw, "testkey");
  EXPECT_EQ(plain.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
  EXPECT_EQ(static_cast<uint8_t>(plain[16]) * 256 + static_cast<uint8_t>(plain[17]), kSdbPageSize);
  EXPECT_NE(plain.find(std::string(900, 'a')), std::string::npos);
}

TEST(SdbCodec, PartialPageReadsDecipherFromThePageStart) {
  TempDir dir;
  const std::string path = dir.File("a.sdb");
  ASSERT_TRUE(WriteStore(path, SomeTiles(), false, "testkey"));
  const std::string plain = DecipherFile(ReadFileText(path), "testkey");

  SdbSetKey("testkey");
  sqlite3* db = nullptr;
  ASSERT_EQ(SdbOpenReadOnly(path.c_str(), &db), SQLITE_OK);
  sqlite3_file* file = nullptr;
  ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
  struct Case {
    int64_t offset;
    int amt;
  } cases[] = {{0, 100}, {24, 16}, {1000, 48}, {1024, 1024}, {3000, 3000}, {5, 1}, {2047, 2}};
  for (const Case& c : cases) {
    std::vector<char> out(static_cast<size_t>(c.amt));
    ASSERT_EQ(file->pMethods->xRead(file, out.data(), c.amt, c.offset), SQLITE_OK) << c.offset;
    EXPECT_EQ(std::string(out.data(), out.size()), plain.substr(static_cast<size_t>(c.offset), out.size()))
        << c.offset << "+" << c.amt;
  }
  // Past the end: the bytes present, then zeros, reported as a short read.
  std::vector<char> tail(2048, 'x');
  const int64_t last = static_cast<int64_t>(plain.size()) - 1024;
  EXPECT_EQ(file->pMethods->xRead(file, tail.data(), 2048, last), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(std::string(tail.data(), 1024), plain.substr(static_cast<size_t>(last)));
  EXPECT_EQ(std::string(tail.data() + 1024, 1024), std::string(1024, '\0'));
  sqlite3_close(db);
  SdbSetKey(SdbStoreKey());
}

TEST(SdbCodec, PageCodecOperations) {
  SdbCodecKeys keys;
  keys.read.on = 1;
  memset(keys.read.key, 1, 16);
  keys.write.on = 1;
  memset(keys.write.key, 2, 16);
  uint8_t page[kSdbPageSize], out[kSdbPageSize], expect[kSdbPageSize];
  for (int i = 0; i < kSdbPageSize; ++i) page[i] = static_cast<uint8_t>(i * 7);
  CipherBuffer(keys.write.key, page, expect, kSdbPageSize, 1);
  EXPECT_EQ(SdbPageCodec(keys, page, kSdbOpWriteDb, out), out);
  EXPECT_EQ(memcmp(out, expect, kSdbPageSize), 0);
  CipherBuffer(keys.read.key, page, expect, kSdbPageSize, 1);
  EXPECT_EQ(SdbPageCodec(keys, page, kSdbOpWriteJournal, out), out);
  EXPECT_EQ(memcmp(out, expect, kSdbPageSize), 0);
  // A read deciphers in place.
  EXPECT_EQ(SdbPageCodec(keys, out, 3, nullptr), out);
  EXPECT_EQ(memcmp(out, page, kSdbPageSize), 0);
  EXPECT_EQ(SdbPageCodec(keys, page, 5, out), page);
  keys.write.on = 0;
  EXPECT_EQ(SdbPageCodec(keys, page, kSdbOpWriteDb, out), page);
}

TEST(SdbCodec, NoWalThroughTheCodec) {
  TempDir dir;
  const std::string path = dir.File("a.sdb");
  ASSERT_TRUE(WriteStore(path, SomeTiles(), false, "testkey"));
  SdbSetKey("testkey");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, kSdbVfsName), SQLITE_OK);
  char** table = nullptr;
  int rows = 0, columns = 0;
  ASSERT_EQ(sqlite3_get_table(db, "PRAGMA journal_mode=WAL", &table, &rows, &columns, nullptr), SQLITE_OK);
  ASSERT_EQ(rows, 1);
  EXPECT_STRNE(table[1], "wal");
  sqlite3_free_table(table);
  sqlite3_close(db);
  SdbSetKey(SdbStoreKey());
}
