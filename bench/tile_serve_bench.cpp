// Tiles served through the engine (281 over a real socket, answered by the
// map worker from an enciphered tile store) beside raw SQLite reads of the
// same tiles from a plain copy, in the same run with the same number of
// threads, each asking again as soon as its tile is in. Every ask takes the
// tile 97 places on, so the store is read all over, as on a busy server.
// Beside them, the protocol-bound ceiling measured in the same run: the raw
// reads plus the digest and cipher of each answer's bytes at both ends, and
// the engine's rate as a share of it.
//   DRAVIK_BENCH_THREADS (default 4), DRAVIK_BENCH_SECONDS (default 5),
//   DRAVIK_BENCH_TILE (bytes, default 16384)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_driver.h"
#include "bench/loopback_round_trip.h"
#include "bench/protocol_ceiling.h"
#include "bench/rate_runner.h"
#include "bench/tile_stores.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "mapservice/tiles/map_service.h"
#include "mapservice/tiles/map_type_dir.h"
#include "platform/files/state_folder.h"
#include "platform/process/process.h"
#include "server/engine/ds_commu.h"
#include "server/engine/upper_services.h"
#include "server/settings/service_config.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/engine_start.h"
#include "tests/support/processes/temp_dir.h"

namespace {

constexpr int64_t kStoreBytes = 64 << 20;  // far past SQLite's page cache
constexpr uint64_t kStride = 97;

int TileOf(int thread, uint64_t n, int tiles) {
  return static_cast<int>((static_cast<uint64_t>(thread) * 1009 + n * kStride) % static_cast<uint64_t>(tiles));
}

std::vector<uint8_t> Request281(int tile) {
  std::vector<uint8_t> request(16, 0);
  StoreU16(request.data(), static_cast<uint16_t>(tile / 256));  // y
  StoreU16(request.data() + 2, static_cast<uint16_t>(tile % 256));  // x
  StoreI32(request.data() + 4, kBenchZoom);
  StoreI32(request.data() + 8, kBenchMapType);
  return request;
}

// What the map worker does for a tile, on the plain copy through SQLite's own VFS.
class RawReader {
 public:
  explicit RawReader(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                    nullptr);
  }
  ~RawReader() { sqlite3_close(db_); }
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;
  // The tile's length, -1 when it was not read; the bytes stay in tile_bytes().
  int Read(int tile) {
    char sql[128];
    const int sql_length = snprintf(sql, sizeof sql, "select ver,lasttm,datalen,data from map where id = %lld",
                                    static_cast<long long>(TileKey(tile % 256, tile / 256, kBenchZoom, kBenchMapType)));
    sqlite3_stmt* statement = nullptr;
    int length = -1;
    if (sqlite3_prepare_v2(db_, sql, sql_length + 1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      length = sqlite3_column_bytes(statement, 3);
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 3));
      copy_.assign(blob, blob + length);
      benchmark::DoNotOptimize(copy_.data());
    }
    sqlite3_finalize(statement);
    return length;
  }
  const std::vector<uint8_t>& tile_bytes() const { return copy_; }

 private:
  sqlite3* db_ = nullptr;
  std::vector<uint8_t> copy_;
};

void BM_TilesThroughEngineVersusRawSqlite(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;  // no per-request trace in the measurement
  const int threads = EnvInt("DRAVIK_BENCH_THREADS", 4);
  const int seconds = EnvInt("DRAVIK_BENCH_SECONDS", 5);
  const int tile_size = EnvInt("DRAVIK_BENCH_TILE", 16384);
  const int tiles = static_cast<int>(kStoreBytes / tile_size);
  for (auto _ : state) {
    TempDir temp;
    SetStateFolder(temp.path());
    const std::string maps = temp.path() + "/maps";
    MakeTileStores(maps, tiles, tile_size);

    RateResult engine_rate, raw_rate, ceiling_rate;
    {
      DsCommu engine;
      DsMapService map_service(engine, NoUpperServices());
      AllowAnonymousMapLogins(engine);
      engine.m_Settings.Write([&](SettingsValues& v) { CopyField(v.config.map_service_path, maps); });
      engine.SetUpperServices(&map_service);
      // The clients live in this process, so the server's sockets take every
      // other descriptor number and the dealing loop of a socket is its number
      // modulo the loops: twice the loops keep one client to a loop, as
      // consecutive sockets of a server in a process of its own would be.
      DsEngineConfig config;
      config.deal_loops = static_cast<uint32_t>(2 * threads);
      const uint16_t port = StartOnSystemPort(engine, config);
      if (port == 0 || !map_service.StartMapService()) {
        state.SkipWithError("engine or map worker did not start");
        return;
      }
      std::vector<std::unique_ptr<PacketClient>> clients;
      for (int t = 0; t < threads; ++t) {
        clients.push_back(std::make_unique<PacketClient>());
        if (!LogInAnonymously(*clients.back(), port)) {
          state.SkipWithError("client could not log in");
          return;
        }
      }
      engine_rate = MeasureRate(threads, seconds, [&](int t, uint64_t n) {
        const std::vector<uint8_t> request = Request281(TileOf(t, n, tiles));
        ReceivedPacket a;
        return clients[static_cast<size_t>(t)]->Ask(281, 0, request, &a) &&
               a.body.size() == 16 + static_cast<size_t>(tile_size) &&
               std::equal(request.begin(), request.end(), a.body.begin());
      });
      clients.clear();
      engine.StopService(1000);
      map_service.StopMapService();
      engine.SetUpperServices(nullptr);
    }
    {
      std::vector<std::unique_ptr<RawReader>> readers;
      for (int t = 0; t < threads; ++t) readers.push_back(std::make_unique<RawReader>(PlainStorePath(maps)));
      raw_rate = MeasureRate(threads, seconds, [&](int t, uint64_t n) {
        return readers[static_cast<size_t>(t)]->Read(TileOf(t, n, tiles)) == tile_size;
      });
      // The answer's body is the 16-byte request and the tile.
      std::vector<ProtocolCrypto> crypto(static_cast<size_t>(threads));
      std::vector<std::vector<uint8_t>> bodies(static_cast<size_t>(threads));
      ceiling_rate = MeasureRate(threads, seconds, [&](int t, uint64_t n) {
        RawReader& reader = *readers[static_cast<size_t>(t)];
        const int tile = TileOf(t, n, tiles);
        if (reader.Read(tile) != tile_size) return false;
        std::vector<uint8_t>& body = bodies[static_cast<size_t>(t)];
        body = Request281(tile);
        body.insert(body.end(), reader.tile_bytes().begin(), reader.tile_bytes().end());
        return crypto[static_cast<size_t>(t)].Run(body);
      });
    }
    // The engine's one hop the raw reads do not make: the client's socket.
    const RateResult hop_rate = MeasureLoopbackRoundTrips(threads, seconds, kPacketOverhead + 16,
                                                          kPacketOverhead + 16 + static_cast<size_t>(tile_size));
    const double with_hop = OneAfterTheOther(ceiling_rate.per_second, hop_rate.per_second);
    const double ratio = raw_rate.per_second > 0 ? engine_rate.per_second / raw_rate.per_second : 0;
    const double ceiling_ratio = ceiling_rate.per_second > 0 ? engine_rate.per_second / ceiling_rate.per_second : 0;
    state.counters["engine_tiles_per_s"] = engine_rate.per_second;
    state.counters["raw_sqlite_tiles_per_s"] = raw_rate.per_second;
    state.counters["ceiling_tiles_per_s"] = ceiling_rate.per_second;
    state.counters["ratio"] = ratio;
    state.counters["ratio_to_ceiling"] = ceiling_ratio;
    printf("threads=%d seconds=%d tile=%d B store=%d tiles | through the engine (281, enciphered store): %.0f tiles/s "
           "(%llu failed) | raw SQLite (plain copy): %.0f tiles/s (%llu failed) | protocol-bound ceiling (raw read, "
           "digest and cipher at both ends): %.0f tiles/s | engine/raw = %.2f, ceiling/raw = %.2f, engine/ceiling = "
           "%.2f (goal >= 0.80) | one loopback round trip of the request and answer: %.0f/s, so a server that "
           "cost nothing of its own would reach %.2f of the ceiling; engine/(ceiling and that hop) = %.2f\n",
           threads, seconds, tile_size, tiles, engine_rate.per_second,
           static_cast<unsigned long long>(engine_rate.failed), raw_rate.per_second,
           static_cast<unsigned long long>(raw_rate.failed), ceiling_rate.per_second,
           ratio, raw_rate.per_second > 0 ? ceiling_rate.per_second / raw_rate.per_second : 0, ceiling_ratio,
           hop_rate.per_second, ceiling_rate.per_second > 0 ? with_hop / ceiling_rate.per_second : 0,
           with_hop > 0 ? engine_rate.per_second / with_hop : 0);
    state.counters["hop_round_trips_per_s"] = hop_rate.per_second;
    state.counters["ratio_to_ceiling_with_hop"] = with_hop > 0 ? engine_rate.per_second / with_hop : 0;
  }
}
BENCHMARK(BM_TilesThroughEngineVersusRawSqlite)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
