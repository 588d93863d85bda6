// Favourites packages through the engine and its database workers: one
// import (787) of a package of many items (a folder, its sub-folders and the
// objects spread over them) and one export (785) of that folder with its
// contents, beside a raw client-library loop that writes the same rows into
// table favorite in one transaction (one insert per row) and reads them back
// level by level (one select per folder, as an export reads), in the same
// run. The export's own queries (GetDsFavoritePkg on a connection of the
// benchmark's, no session, no transport) are timed too, so the gap between
// the engine and the raw reads splits into queries and the session's
// answer (digest, cipher, socket). Needs a MariaDB; the throwaway server of the db tests will do:
//   export $(scripts/testdb start /tmp/dravik-benchdb)
//   build/bench/bench/favorite_package_bench
//   scripts/testdb stop /tmp/dravik-benchdb
//   DRAVIK_BENCH_FAV_ITEMS items in the package (default 5000),
//   DRAVIK_BENCH_FAV_FOLDERS sub-folders among them (default 49),
//   DRAVIK_BENCH_FAV_BYTES bytes of each object's record (default 200).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "bench/load_driver.h"
#include "database/commands/favorites/pkg.h"
#include "database/core/db_query.h"
#include "database/core/mysql_api.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "server/engine/protocol_ids.h"

namespace {

constexpr int64_t kUser = 20001;
// The folders the two runs fill: one for the engine, one for the raw loop.
constexpr int64_t kEngineRoot = 10001, kRawRoot = 10002;
constexpr int64_t kFirstRawId = 5000000;
constexpr int32_t kFolder = 30, kPlace = 5;
constexpr size_t kHeader = 192;
constexpr uint32_t kMtime = 1700000000;

struct Setup {
  int items = 5000;
  int folders = 49;
  int bytes = 200;
};

struct Rates {
  double write_per_s = 0, read_per_s = 0;
  int64_t written = 0, read = 0;
  double query_per_s = 0;  // the export's queries alone
  int64_t queried = 0;
  const char* error = nullptr;
};

// The shape of the package: item 0 is the top folder, items 1..folders its
// sub-folders, the rest objects spread over the sub-folders.
struct Item {
  int32_t type;
  int32_t local, local_parent;  // local ids: top 1, sub-folders 2..
  std::string name;
  uint32_t sn;
  std::vector<uint8_t> data;
};

std::vector<Item> Shape(const Setup& s) {
  std::vector<Item> items;
  items.push_back({kFolder, 1, 0, "bench", 1, {}});
  for (int f = 0; f < s.folders; ++f) {
    items.push_back({kFolder, 2 + f, 1, "folder " + std::to_string(f), static_cast<uint32_t>(f + 1), {}});
  }
  for (int k = 0; static_cast<int>(items.size()) < s.items; ++k) {
    std::vector<uint8_t> data(static_cast<size_t>(s.bytes));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(k * 131 + i * 7);
    items.push_back({kPlace, 0, 2 + k % s.folders, "place " + std::to_string(k), static_cast<uint32_t>(k + 1),
                     std::move(data)});
  }
  return items;
}

std::vector<uint8_t> Package(const std::vector<Item>& items, int64_t root) {
  std::vector<uint8_t> pkg;
  for (const Item& it : items) {
    const size_t at = pkg.size();
    pkg.resize(at + kHeader + it.data.size(), 0);
    uint8_t* h = pkg.data() + at;
    StoreI64(h + 8, it.local == 1 ? root : 0);
    StoreI32(h + 24, it.local);
    StoreI32(h + 28, it.local_parent);
    memcpy(h + 32, it.name.data(), it.name.size());
    StoreU32(h + 132, it.sn);
    StoreI32(h + 136, it.type);
    StoreU32(h + 156, it.sn);
    StoreI32(h + 160, static_cast<int32_t>(it.data.size()));
    if (!it.data.empty()) memcpy(h + kHeader, it.data.data(), it.data.size());
  }
  return pkg;
}

// A folder row under the root that gives the user every right it needs.
bool AddRootFolder(MYSQL* db, int64_t id) {
  std::vector<uint8_t> entry(16, 0);
  StoreI64(entry.data(), kUser);
  StoreI32(entry.data() + 8, 0xa3);
  std::string sql = "insert into favorite(id,pid,userid,optuid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,"
                    "datalen,data) values(";
  AppendSqlInt(sql, id);
  sql += ",0,";
  AppendSqlInt(sql, kSystemAdminId);
  sql += ",0,1,'root',30,0,0,1,1000,1,16,";
  AppendSqlHexBlob(sql, entry);
  return RunSql(db, sql + ")");
}

Rates EnginePackages(const BenchDatabase& bdb, const Setup& s, const std::vector<uint8_t>& pkg) {
  Rates r;
  BenchEngine engine(bdb.login());
  if ((r.error = engine.Start()) != nullptr) return r;
  if (!AddBenchUsers(bdb.db(), {kUser}) || !AddRootFolder(bdb.db(), kEngineRoot) ||
      !AddRootFolder(bdb.db(), kRawRoot)) {
    r.error = "could not add the users and folders";
    return r;
  }
  PacketClient c;
  ReceivedPacket answer;
  if (!LogInBenchUser(c, engine.port(), kUser)) {
    r.error = "the client could not log in";
    return r;
  }
  uint64_t start = MonotonicUs();
  if (!c.Send(787, 0, pkg) || !ReadUntil(c, 788, &answer) || answer.value != 0 || answer.body.size() < 8) {
    r.error = "the import got no answer, or a refusal";
    return r;
  }
  r.write_per_s = PerSecondSince(s.items, start);
  r.written = static_cast<int64_t>(answer.body.size() / 8);
  std::vector<uint8_t> request(48, 0);
  StoreI64(request.data(), kEngineRoot);
  StoreU32(request.data() + 8, 1);
  StoreI32(request.data() + 16, 1);
  StoreI64(request.data() + 40, LoadI64(answer.body.data()));
  start = MonotonicUs();
  if (!c.Send(785, 0, request) || !ReadUntil(c, 786, &answer)) {
    r.error = "the export got no answer";
    return r;
  }
  r.read = answer.value;
  r.read_per_s = PerSecondSince(r.read, start);
  ShareLibCaller who;
  who.user_id = kUser;
  std::vector<uint8_t> body;
  bool stopped = false;
  // Timed the second time: the first warms the connection as the raw
  // loop's inserts warm its own.
  GetDsFavoritePkg(bdb.db(), request, who, false, &body, &stopped);
  start = MonotonicUs();
  r.queried = GetDsFavoritePkg(bdb.db(), request, who, false, &body, &stopped);
  r.query_per_s = PerSecondSince(r.queried, start);
  return r;
}

// The raw loop's row of an item; ids from kFirstRawId in package order.
std::string RawInsert(const Item& it, int64_t id, int64_t pid) {
  std::string sql = "insert into favorite(id,pid,userid,optuid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,"
                    "datalen,data) values(";
  for (const int64_t v : {id, pid, kUser, kUser, static_cast<int64_t>(it.sn)}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  AppendSqlText(sql, it.name);
  for (const int64_t v : {static_cast<int64_t>(it.type), int64_t{0}, int64_t{0}, int64_t{1},
                          static_cast<int64_t>(kMtime), static_cast<int64_t>(it.sn),
                          static_cast<int64_t>(it.data.size())}) {
    sql += ",";
    AppendSqlInt(sql, v);
  }
  sql += ",";
  if (it.data.empty()) {
    sql += "''";
  } else {
    AppendSqlHexBlob(sql, it.data);
  }
  return sql + ")";
}

Rates RawRows(const DbLoginSettings& login, const std::vector<Item>& items) {
  Rates r;
  MYSQL* db = OpenBenchDb(login);
  if (db == nullptr) {
    r.error = "no raw connection";
    return r;
  }
  const auto folder_id = [](int32_t local) { return kFirstRawId + local - 1; };
  uint64_t start = MonotonicUs();
  {
    SqlTransaction tx(db);
    for (size_t i = 0; i < items.size() && r.error == nullptr; ++i) {
      const Item& it = items[i];
      const int64_t id = it.type == kFolder ? folder_id(it.local) : kFirstRawId + static_cast<int64_t>(i);
      const int64_t pid = it.local == 1 ? kRawRoot : folder_id(it.local_parent);
      if (!RunSql(db, RawInsert(it, id, pid))) r.error = "a raw insert failed";
      ++r.written;
    }
    if (r.error == nullptr && !tx.Commit()) r.error = "the raw commit failed";
  }
  r.write_per_s = PerSecondSince(r.written, start);
  const std::string columns =
      "select id,pid,userid,sn,name,type,showlevel,groupattr,allcnt,mtime,md5,datalen,data from favorite where ";
  std::vector<std::string> levels = {columns + "id=" + std::to_string(folder_id(1)),
                                     columns + "pid=" + std::to_string(folder_id(1)) + " order by pid,sn"};
  for (const Item& it : items) {
    if (it.type == kFolder && it.local != 1) {
      levels.push_back(columns + "pid=" + std::to_string(folder_id(it.local)) + " order by pid,sn");
    }
  }
  start = MonotonicUs();
  r.read = ReadAllRows(db, levels);
  if (r.read < 0) r.error = "a raw select failed";
  r.read_per_s = PerSecondSince(r.read, start);
  g_mysqlApi.mysql_close(db);
  return r;
}

void BM_FavoritePackagesVersusRawRows(benchmark::State& state) {
  DbLoginSettings server;
  if (!BeginDbBenchmark(state, &server)) return;
  Setup s;
  s.items = EnvInt("DRAVIK_BENCH_FAV_ITEMS", 5000);
  s.folders = EnvInt("DRAVIK_BENCH_FAV_FOLDERS", 49);
  s.bytes = EnvInt("DRAVIK_BENCH_FAV_BYTES", 200);
  if (s.items < s.folders + 2) s.items = s.folders + 2;
  const std::vector<Item> items = Shape(s);
  const std::vector<uint8_t> pkg = Package(items, kEngineRoot);
  for (auto _ : state) {
    BenchDatabase bdb(server, "dvb_fav_");
    if (bdb.db() == nullptr) {
      state.SkipWithError("cannot create the benchmark's database");
      return;
    }
    // The engine first: it creates the table the raw loop then fills too.
    const Rates engine = EnginePackages(bdb, s, pkg);
    if (engine.error != nullptr) {
      state.SkipWithError(engine.error);
      return;
    }
    const Rates raw = RawRows(bdb.login(), items);
    if (raw.error != nullptr) {
      state.SkipWithError(raw.error);
      return;
    }
    const double write_ratio = raw.write_per_s > 0 ? engine.write_per_s / raw.write_per_s : 0;
    const double read_ratio = raw.read_per_s > 0 ? engine.read_per_s / raw.read_per_s : 0;
    state.counters["import_items_per_s"] = engine.write_per_s;
    state.counters["raw_inserts_per_s"] = raw.write_per_s;
    state.counters["export_items_per_s"] = engine.read_per_s;
    state.counters["raw_selects_per_s"] = raw.read_per_s;
    printf("package of %d items (%d sub-folders, objects of %d bytes), %zu bytes\n", s.items, s.folders, s.bytes,
           pkg.size());
    printf("  import (787)  engine %9.0f items/s (%lld)   raw %9.0f rows/s (%lld)   ratio %.2f\n",
           engine.write_per_s, static_cast<long long>(engine.written), raw.write_per_s,
           static_cast<long long>(raw.written), write_ratio);
    printf("  export (785)  engine %9.0f items/s (%lld)   raw %9.0f rows/s (%lld)   ratio %.2f\n", engine.read_per_s,
           static_cast<long long>(engine.read), raw.read_per_s, static_cast<long long>(raw.read), read_ratio);
    printf("  export queries alone %9.0f items/s (%lld)   ratio to raw %.2f\n", engine.query_per_s,
           static_cast<long long>(engine.queried), raw.read_per_s > 0 ? engine.query_per_s / raw.read_per_s : 0);
    printf("  %s\n", LoadAverageText().c_str());
  }
}
BENCHMARK(BM_FavoritePackagesVersusRawRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
