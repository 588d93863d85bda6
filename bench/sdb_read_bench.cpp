// Tile reads from an enciphered store beside raw SQLite reads of the same
// tiles from an unenciphered copy (same page size, same statements). Tiles
// of 8 KiB and 32 KiB; each read takes the next tile 97 places on, so the
// working set is far larger than SQLite's page cache and every tile's pages
// come from the file (the operating system's cache), as on a busy server.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/tile_stores.h"
#include "foundation/sys/dm_alloc.h"
#include "mapservice/tiles/dravik_sdb.h"
#include "mapservice/tiles/map_type_dir.h"
#include "mapservice/tiles/sdb_codec_vfs.h"

namespace {

constexpr int kZoom = kBenchZoom;
constexpr int kMapType = kBenchMapType;
constexpr int64_t kStoreBytes = 64 << 20;  // per store: far past SQLite's 2 MB cache
constexpr int kStride = 97;

// One folder per tile size: the enciphered store where DravikSdb looks for
// it, and a plain copy of the same tiles.
struct Stores {
  std::string root;
  std::string plain_path;
  int tiles = 0;
  ~Stores() { std::filesystem::remove_all(root); }
};

const Stores& StoresFor(int tile_size) {
  static std::map<int, std::unique_ptr<Stores>> made;
  std::unique_ptr<Stores>& stores = made[tile_size];
  if (stores != nullptr) return *stores;
  stores = std::make_unique<Stores>();
  char pattern[] = "/tmp/sdb_read_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  stores->root = pattern;
  stores->tiles = static_cast<int>(kStoreBytes / tile_size);
  MakeTileStores(stores->root, stores->tiles, tile_size);
  stores->plain_path = PlainStorePath(stores->root);
  return *stores;
}

int NextTile(int i, int tiles) { return (i + kStride) % tiles; }

void BM_TileReadEnciphered(benchmark::State& state) {
  const int tile_size = static_cast<int>(state.range(0));
  const Stores& stores = StoresFor(tile_size);
  DravikSdb sdb;
  sdb.SetRootPath(stores.root);
  int i = 0;
  for (auto _ : state) {
    uint8_t* data = nullptr;
    const int length = sdb.GetMapFromDownload(i % 256, i / 256, kZoom, kMapType, nullptr, nullptr, &data);
    if (length != tile_size) state.SkipWithError("tile not read");
    DmFree(data);
    i = NextTile(i, stores.tiles);
  }
  state.SetBytesProcessed(state.iterations() * tile_size);
  sdb.CloseAll();
}
BENCHMARK(BM_TileReadEnciphered)->Arg(8192)->Arg(32768);

// What DravikSdb does for a tile, on the plain copy through SQLite's own VFS.
void BM_TileReadRawSqlite(benchmark::State& state) {
  const int tile_size = static_cast<int>(state.range(0));
  const Stores& stores = StoresFor(tile_size);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(stores.plain_path.c_str(), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr) != SQLITE_OK) {
    state.SkipWithError("open");
    return;
  }
  sqlite3_stmt* statement = nullptr;
  int i = 0;
  for (auto _ : state) {
    if (statement != nullptr) sqlite3_finalize(statement);
    char sql[128];
    const int sql_length = snprintf(sql, sizeof sql, "select ver,lasttm,datalen,data from map where id = %lld",
                                    static_cast<long long>(TileKey(i % 256, i / 256, kZoom, kMapType)));
    sqlite3_prepare_v2(db, sql, sql_length + 1, &statement, nullptr);
    if (sqlite3_step(statement) != SQLITE_ROW) state.SkipWithError("tile not read");
    const int length = sqlite3_column_bytes(statement, 3);
    auto* copy = static_cast<uint8_t*>(DmMalloc(static_cast<uint64_t>(length) + 16));
    memcpy(copy, sqlite3_column_blob(statement, 3), static_cast<size_t>(length));
    benchmark::DoNotOptimize(copy);
    DmFree(copy);
    i = NextTile(i, stores.tiles);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  state.SetBytesProcessed(state.iterations() * tile_size);
}
BENCHMARK(BM_TileReadRawSqlite)->Arg(8192)->Arg(32768);

}  // namespace
