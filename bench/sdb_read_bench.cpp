// Tile reads from an enciphered store: the cost of one read on a pooled file
// (one prepared statement, pages deciphered by the codec on their way in).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/sys/dm_alloc.h"
#include "mapservice/tiles/dravik_sdb.h"
#include "mapservice/tiles/map_type_dir.h"
#include "mapservice/tiles/sdb_codec_vfs.h"

namespace {

constexpr int kTiles = 2000;
constexpr int kZoom = 12;

// A store of kTiles tiles of 8 KiB for map type 48 under a new folder.
std::string MakeStoreFolder() {
  char pattern[] = "/tmp/sdb_read_bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  const std::string root = pattern;
  const std::string path = SdbTilePath(root, 0, 0, kZoom, 48);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  SdbSetKey(SdbStoreKey());
  sqlite3* db = nullptr;
  if (SdbOpenForWriting(path.c_str(), &db) != SQLITE_OK) abort();
  sqlite3_exec(db, "create table map(id integer primary key, ver, lasttm, datalen, data); begin", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert into map values(?,1,1,8192,randomblob(8192))", -1, &insert, nullptr);
  for (int i = 0; i < kTiles; ++i) {
    sqlite3_bind_int64(insert, 1, TileKey(i % 256, i / 256, kZoom, 48));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return root;
}

void BM_TileRead(benchmark::State& state) {
  const std::string root = MakeStoreFolder();
  DravikSdb sdb;
  sdb.SetRootPath(root);
  int i = 0;
  for (auto _ : state) {
    uint8_t* data = nullptr;
    const int length = sdb.GetMapFromDownload(i % 256, (i / 256) % (kTiles / 256), kZoom, 48, nullptr, nullptr, &data);
    benchmark::DoNotOptimize(length);
    DmFree(data);
    i = (i + 97) % kTiles;
  }
  state.SetBytesProcessed(state.iterations() * 8192);
  sdb.CloseAll();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_TileRead);

}  // namespace
