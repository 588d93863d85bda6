/*
 * Exercises the enciphered SQLite stores that hold map tiles: the bytes on disk, reads at
 * arbitrary offsets, the page codec by itself, and behaviour under crashes and concurrent writers.
 * The tests on store files share one path: WriteStore builds a store under "testkey", and the
 * result is then read as raw bytes or through a connection opened on the codec. SdbSetKey takes no
 * connection, so the key has to be set before a store is opened, and tests that change it put
 * SdbStoreKey() back at the end for those that follow. DecipherFile gives an independent plain
 * image to compare codec reads with.
 */
#include "mapservice/tiles/sdb_codec_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "tests/mapservice/sdb_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Forty tiles of 900 bytes come to 36000 bytes of data, enough to spread the store over many
// pages. Each tile repeats one letter, so clear text left on disk would show as a long run.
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
  // Each page gets its own CipherBuffer call, starting at the page's first byte. The min keeps the
  // last call inside the buffer when the size is not a whole number of pages.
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
  // The explicit length 16 keeps the closing NUL of the SQLite header in the comparison; a string
  // built from the literal alone would stop before it.
  EXPECT_EQ(plain.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
  // SQLite keeps the page size big-endian in header bytes 16 and 17: 4 and 0 would mean 4 * 256 +
  // 0 = 1024.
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
  // The file object belongs to the connection and stays valid until sqlite3_close. Calling its
  // xRead directly skips SQLite's page cache, so offsets and lengths reach the codec exactly as
  // given.
  sqlite3_file* file = nullptr;
  ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
  struct Case {
    int64_t offset;
    int amt;
  } cases[] = {{0, 100}, {24, 16}, {1000, 48}, {1024, 1024}, {3000, 3000}, {5, 1}, {2047, 2}};
  // {0, 100} is the size of SQLite's file header, and {24, 16} is the range SQLite rereads to
  // notice that another connection changed the file. {1000, 48} covers bytes 1000 to 1047 and so
  // runs across 1024; {2047, 2} takes one byte on either side of 2048.
  for (const Case& c : cases) {
    std::vector<char> out(static_cast<size_t>(c.amt));
    ASSERT_EQ(file->pMethods->xRead(file, out.data(), c.amt, c.offset), SQLITE_OK) << c.offset;
    EXPECT_EQ(std::string(out.data(), out.size()), plain.substr(static_cast<size_t>(c.offset), out.size()))
        << c.offset << "+" << c.amt;
  }
  // Past the end: the bytes present, then zeros, reported as a short read.
  std::vector<char> tail(2048, 'x');
  // Starting 1024 bytes before the end, a read of 2048 finds 1024 bytes and must zero the other
  // 1024. The buffer was filled with 'x', so zeros there can come only from the read.
  const int64_t last = static_cast<int64_t>(plain.size()) - 1024;
  EXPECT_EQ(file->pMethods->xRead(file, tail.data(), 2048, last), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(std::string(tail.data(), 1024), plain.substr(static_cast<size_t>(last)));
  EXPECT_EQ(std::string(tail.data() + 1024, 1024), std::string(1024, '\0'));
  sqlite3_close(db);
  SdbSetKey(SdbStoreKey());
}

TEST(SdbCodec, PageCodecOperations) {
  // The two slots get different keys, so an operation that picks the wrong slot gives bytes that
  // fail the comparison.
  SdbCodecKeys keys;
  uint8_t key_bytes[16];
  memset(key_bytes, 1, 16);
  SdbFillKeySlot(&keys.read, key_bytes);
  memset(key_bytes, 2, 16);
  SdbFillKeySlot(&keys.write, key_bytes);
  uint8_t page[kSdbPageSize], out[kSdbPageSize], expect[kSdbPageSize];
  for (int i = 0; i < kSdbPageSize; ++i) page[i] = static_cast<uint8_t>(i * 7);
  CipherBuffer(keys.write.key, page, expect, kSdbPageSize, 1);
  EXPECT_EQ(SdbPageCodec(keys, page, kSdbOpWriteDb, out), out);
  EXPECT_EQ(memcmp(out, expect, kSdbPageSize), 0);
  // Journal pages go under the read key, unlike store pages: they are images of what the store
  // already held. This leaves out holding the page under the read key, which the in-place read
  // below turns back.
  CipherBuffer(keys.read.key, page, expect, kSdbPageSize, 1);
  EXPECT_EQ(SdbPageCodec(keys, page, kSdbOpWriteJournal, out), out);
  EXPECT_EQ(memcmp(out, expect, kSdbPageSize), 0);
  // A read deciphers in place.
  EXPECT_EQ(SdbPageCodec(keys, out, 3, nullptr), out);
  EXPECT_EQ(memcmp(out, page, kSdbPageSize), 0);
  // Or into a buffer of its own, leaving the page as it was.
  uint8_t sealed[kSdbPageSize], plain[kSdbPageSize];
  CipherBuffer(keys.read.key, page, sealed, kSdbPageSize, 1);
  EXPECT_EQ(SdbPageCodec(keys, sealed, kSdbOpReadFirst, plain), plain);
  EXPECT_EQ(memcmp(plain, page, kSdbPageSize), 0);
  // expect still holds the page under the read key from the journal step, the same bytes sealed
  // started with, so equality shows the source was not touched.
  EXPECT_EQ(memcmp(sealed, expect, kSdbPageSize), 0);
  // An operation that does no ciphering returns the page pointer itself, not out, so a caller has
  // to use the returned pointer. A write with the write slot switched off does the same.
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
  // Opened with the plain SQLite call and the codec's VFS name, so the refusal of WAL is tested at
  // the VFS and not in an open helper.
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

namespace {

// Rows whose pages hold a text that must never reach the disk in the clear.
std::vector<TileRow> MarkedTiles() {
  // Whole marks are appended until 700 bytes are reached: tile 0 takes 54 marks of 13 bytes, 702
  // in all, and tile 10 takes 50 of 14. The closing semicolon keeps a search for tile 3 from
  // matching tile 30.
  std::vector<TileRow> rows;
  for (int i = 0; i < 60; ++i) {
    std::string data;
    while (data.size() < 700) data += "PLAIN-TILE-" + std::to_string(i) + ";";
    rows.push_back({i, 1, 1700000000 + i, static_cast<int64_t>(data.size()), data});
  }
  return rows;
}

// Returns the first column of each row followed by a newline, with NULL as an empty line.
// Finalizing the statement also ends its read transaction, so the connection holds no lock that
// would block a writer between calls.
std::string SqlText(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string out = "prepare failed";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    out.clear();
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      out += text != nullptr ? reinterpret_cast<const char*>(text) : "";
      out += "\n";
    }
  }
  sqlite3_finalize(statement);
  return out;
}

}  // namespace

// A writer dies in the middle of a transaction after some of its pages have
// reached the store. Its journal holds the old page images enciphered, and
// the next open rolls the store back to what was committed.
TEST(SdbCodec, AWriterThatDiesMidTransactionLeavesAnEncipheredJournalAndTheStoreRollsBack) {
  TempDir dir;
  const std::string path = dir.File("crash.sdb");
  const std::string journal = path + "-journal";
  const std::vector<TileRow> rows = MarkedTiles();
  ASSERT_TRUE(WriteStore(path, rows, false, "testkey"));

  // The child opens its own connection after the fork, because an SQLite connection must not be
  // carried across one. It reports through its exit status, and _exit skips the cleanup that could
  // run the parent's handlers twice.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A small cache makes SQLite write changed pages into the store before
    // the commit, as any large write does.
    SdbSetKey("testkey");
    sqlite3* db = nullptr;
    bool ok = SdbOpenForWriting(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA cache_size=4; begin; update map set data=zeroblob(700), ver=2", nullptr,
                           nullptr, nullptr) == SQLITE_OK;
    _exit(ok ? 0 : 3);  // no commit, no close: the process is gone
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  ASSERT_TRUE(std::filesystem::exists(journal)) << "the writer kept its rollback journal on disk";
  const std::string raw_journal = ReadFileText(journal);
  EXPECT_EQ(raw_journal.find("PLAIN-TILE-"), std::string::npos) << "journal page images are enciphered";
  EXPECT_EQ(ReadFileText(path).find("PLAIN-TILE-"), std::string::npos);
  // Each image deciphers under the store's key: the old pages are all there.
  uint8_t digest[16];
  Md5Digest(digest, "testkey", 7);
  std::string images;
  // A journal header fills one disk sector, so both common sizes are tried. Records follow as a
  // 4-byte page number, the page image and a 4-byte checksum, hence the start at header + 4 and
  // the step of page size + 8. A wrong guess deciphers to noise without the mark, and images is
  // emptied for the next.
  for (size_t header : {size_t{512}, size_t{4096}}) {
    for (size_t at = header + 4; at + kSdbPageSize <= raw_journal.size(); at += kSdbPageSize + 8) {
      std::string page = raw_journal.substr(at, kSdbPageSize);
      CipherBuffer(digest, page.data(), page.data(), kSdbPageSize, 0);
      images += page;
    }
    if (images.find("PLAIN-TILE-") != std::string::npos) break;
    images.clear();
  }
  for (int i : {0, 30, 59}) {
    EXPECT_NE(images.find("PLAIN-TILE-" + std::to_string(i) + ";"), std::string::npos) << i;
  }

  SdbSetKey("testkey");
  sqlite3* db = nullptr;
  // The connection must be able to write, since playing back the journal changes the store. The
  // child set ver to 2, so 60 rows with ver=1 show that none of its update survived.
  ASSERT_EQ(SdbOpenForWriting(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(SqlText(db, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(SqlText(db, "select count(*) from map where ver=1"), "60\n");
  std::string expected;
  for (const TileRow& row : rows) expected += row.data + "\n";
  EXPECT_EQ(SqlText(db, "select data from map order by id"), expected);
  sqlite3_close(db);
  SdbSetKey(SdbStoreKey());
  EXPECT_FALSE(std::filesystem::exists(journal)) << "the journal is gone once played back";
  EXPECT_EQ(ReadFileText(path).find("PLAIN-TILE-"), std::string::npos);
}

// A reader keeps page 1 of a read-only store; a change written by another
// connection in between is still seen at the reader's next statement.
TEST(SdbCodec, AReadOnlyConnectionSeesAStoreChangedUnderIt) {
  TempDir dir;
  const std::string path = dir.File("live.sdb");
  ASSERT_TRUE(WriteStore(path, SomeTiles(), false, "testkey"));
  SdbSetKey("testkey");
  sqlite3* reader = nullptr;
  ASSERT_EQ(SdbOpenReadOnly(path.c_str(), &reader), SQLITE_OK);
  EXPECT_EQ(SqlText(reader, "select ver from map where id=5"), "1\n");
  // The repeat runs with pages already cached and the file unchanged; the rounds below then need
  // the cache dropped after each of three separate commits.
  EXPECT_EQ(SqlText(reader, "select ver from map where id=5"), "1\n");
  for (int version = 2; version <= 4; ++version) {
    sqlite3* writer = nullptr;
    ASSERT_EQ(SdbOpenForWriting(path.c_str(), &writer), SQLITE_OK);
    const std::string update = "update map set ver=" + std::to_string(version) + " where id=5";
    ASSERT_EQ(sqlite3_exec(writer, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    EXPECT_EQ(SqlText(reader, "select ver from map where id=5"), std::to_string(version) + "\n");
  }
  sqlite3_close(reader);
  SdbSetKey(SdbStoreKey());
}

// Large tiles (long overflow chains, read ahead in windows, the last one
// reaching past the end of the file) read back as written, in order, out of
// order and after another connection rewrote some of them.
TEST(SdbCodec, LargeTilesReadBackWholeInAnyOrderAndAfterAChange) {
  TempDir dir;
  const std::string path = dir.File("big.sdb");
  // The numbers depend on tile, position and generation, so a block from the wrong place or an old
  // version shows up. Tile 0 starts "0,31,62,", and tile 5 of generation 1 starts with 5 * 7919 +
  // 104729 = 144324. Sizes grow from about 40000 to 56500 bytes.
  auto tile = [](int id, int generation) {
    std::string data;
    for (int i = 0; data.size() < 40000 + static_cast<size_t>(id) * 1500; ++i) {
      data += std::to_string(id * 7919 + i * 31 + generation * 104729) + ",";
    }
    return data;
  };
  std::vector<TileRow> rows;
  for (int id = 0; id < 12; ++id) {
    const std::string data = tile(id, 0);
    rows.push_back({id, 1, 1700000000, static_cast<int64_t>(data.size()), data});
  }
  ASSERT_TRUE(WriteStore(path, rows, false, "testkey"));
  SdbSetKey("testkey");
  sqlite3* reader = nullptr;
  ASSERT_EQ(SdbOpenReadOnly(path.c_str(), &reader), SQLITE_OK);
  sqlite3_stmt* select = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "select data from map where id=?", -1, &select, nullptr), SQLITE_OK);
  // The blob is copied before the reset, which ends its lifetime and also releases the read lock
  // the writer needs gone. A missing row gives an empty string, which equals no tile.
  auto read = [&](int id) {
    sqlite3_bind_int(select, 1, id);
    std::string data;
    if (sqlite3_step(select) == SQLITE_ROW) {
      data.assign(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                  static_cast<size_t>(sqlite3_column_bytes(select, 0)));
    }
    sqlite3_reset(select);
    return data;
  };
  // The order mixes a forward run, jumps, backward steps and an immediate repeat. Tiles 7, 8 and 9
  // are left out, so their first read comes after the change.
  for (int id : {0, 1, 2, 11, 5, 4, 3, 10, 6, 6, 11}) EXPECT_EQ(read(id), tile(id, 0)) << id;

  sqlite3* writer = nullptr;
  ASSERT_EQ(SdbOpenForWriting(path.c_str(), &writer), SQLITE_OK);
  sqlite3_stmt* update = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(writer, "update map set data=? where id=?", -1, &update, nullptr), SQLITE_OK);
  for (int id : {5, 11}) {
    const std::string data = tile(id, 1);
    // SQLITE_TRANSIENT makes SQLite copy the bytes: the binding outlives data, which is gone at
    // the end of each pass.
    sqlite3_bind_blob(update, 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(update, 2, id);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
    sqlite3_reset(update);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(update);
  sqlite3_close(writer);
  for (int id = 0; id < 12; ++id) EXPECT_EQ(read(id), tile(id, id == 5 || id == 11 ? 1 : 0)) << id;
  sqlite3_finalize(select);
  sqlite3_close(reader);
  SdbSetKey(SdbStoreKey());
}
