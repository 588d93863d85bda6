// Tile stores made by the tests: written through the page codec under the
// given key, as the map-data folder holds them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mapservice/tiles/dravik_sdb.h"
#include "mapservice/tiles/sdb_codec_vfs.h"

// Fields follow the column order of the map table. datalen is stored as given, not worked out from
// data, so a test can make the two disagree; vertm reaches the file only when the store is written
// with that column.
struct TileRow {
  int64_t id;
  int32_t ver;
  int64_t lasttm;
  int64_t datalen;
  std::string data;
  int64_t vertm = 0;
};

// Writes a store holding rows (with the vertm column when with_vertm);
// true when every statement succeeded.
inline bool WriteStore(const std::string& path, const std::vector<TileRow>& rows, bool with_vertm = false,
                       const std::string& key = SdbStoreKey()) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  SdbSetKey(key);
  sqlite3* db = nullptr;
  bool ok = SdbOpenForWriting(path.c_str(), &db) == SQLITE_OK;
  // Without vertm the id is the primary key, so a repeated id fails the insert. With vertm the id
  // is a plain column, and one tile can have a row for each of its versions.
  const char* create = with_vertm
                           ? "create table map(id integer, ver integer, lasttm integer, datalen integer, "
                             "data blob, vertm integer)"
                           : "create table map(id integer primary key, ver integer, lasttm integer, "
                             "datalen integer, data blob)";
  ok = ok && sqlite3_exec(db, create, nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db,
                                with_vertm ? "insert into map values(?,?,?,?,?,?)"
                                           : "insert into map values(?,?,?,?,?)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (const TileRow& row : rows) {
    if (!ok) break;
    sqlite3_bind_int64(insert, 1, row.id);
    sqlite3_bind_int(insert, 2, row.ver);
    sqlite3_bind_int64(insert, 3, row.lasttm);
    sqlite3_bind_int64(insert, 4, row.datalen);
    sqlite3_bind_blob(insert, 5, row.data.data(), static_cast<int>(row.data.size()), SQLITE_TRANSIENT);
    if (with_vertm) sqlite3_bind_int64(insert, 6, row.vertm);
    // The statement is used again for the next row, so it has to be reset before new values can be
    // bound.
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  // The statement has to go before the close, which SQLite refuses while one is alive. After a
  // failed row the commit is skipped, and closing rolls the transaction back.
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  // The codec's key was set for this store alone; later opens expect the usual one.
  SdbSetKey(SdbStoreKey());
  return ok;
}
