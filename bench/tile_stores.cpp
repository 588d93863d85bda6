/*
 * Builds two SQLite stores of the same tiles, one opened under the store key and one plain.
 * MakeTileStores opens each database and hands it to FillStore, which fills it in one transaction
 * and closes it. A failed open, insert or commit aborts the process.
 */
#include "bench/tile_stores.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "mapservice/tiles/dravik_sdb.h"
#include "mapservice/tiles/map_type_dir.h"
#include "mapservice/tiles/sdb_codec_vfs.h"

namespace {

// Writes the tiles into db (already open) and closes it.
void FillStore(sqlite3* db, int tiles, int tile_size) {
  sqlite3_exec(db, "create table map(id integer primary key, ver, lasttm, datalen, data); begin", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert into map values(?,1,1,?,?)", -1, &insert, nullptr);
  // The fixed seed gives both stores identical bytes.
  std::mt19937 random(1);
  std::string data(static_cast<size_t>(tile_size), '\0');
  for (int i = 0; i < tiles; ++i) {
    for (char& c : data) c = static_cast<char>(random());
    // Tile 300 gets x 44 and y 1.
    sqlite3_bind_int64(insert, 1, TileKey(i % 256, i / 256, kBenchZoom, kBenchMapType));
    sqlite3_bind_int(insert, 2, tile_size);
    // SQLite keeps only the pointer, so data must not change until the step is done.
    sqlite3_bind_blob(insert, 3, data.data(), tile_size, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) abort();
  sqlite3_close(db);
}

}  // namespace

void MakeTileStores(const std::string& root, int tiles, int tile_size) {
  const std::string ciphered = SdbTilePath(root, 0, 0, kBenchZoom, kBenchMapType);
  std::filesystem::create_directories(std::filesystem::path(ciphered).parent_path());
  SdbSetKey(SdbStoreKey());
  sqlite3* db = nullptr;
  if (SdbOpenForWriting(ciphered.c_str(), &db) != SQLITE_OK) abort();
  FillStore(db, tiles, tile_size);
  db = nullptr;
  if (sqlite3_open(PlainStorePath(root).c_str(), &db) != SQLITE_OK) abort();
  // Page size must be set before the first table is created.
  sqlite3_exec(db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr);
  FillStore(db, tiles, tile_size);
}
