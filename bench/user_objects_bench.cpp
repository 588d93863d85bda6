// Objects written and read per second for one user's own tree through the
// engine and its database workers (337 writes, 333 reads, 100 objects a
// request, one request in flight), beside a raw client-library loop that
// inserts and selects the same blobs in the same table in the same run (one
// insert per object, selects of 100 ids). Needs a MariaDB; the throwaway
// server of the db tests will do:
//   export $(scripts/testdb start /tmp/dravik-benchdb)
//   build/bench/bench/user_objects_bench
//   scripts/testdb stop /tmp/dravik-benchdb
//   DRAVIK_BENCH_OBJECTS objects in the tree (default 10000),
//   DRAVIK_BENCH_OBJECT_BYTES bytes of each object's record (default 1000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "bench/load_driver.h"
#include "database/core/db_query.h"
#include "database/core/mysql_api.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/process.h"
#include "platform/threads/clock.h"

namespace {

constexpr int64_t kUser = 20001, kRawUser = 20002;
constexpr int64_t kRootFolder = 1;
constexpr size_t kHeaderSize = 132;
constexpr size_t kBatch = 100;

struct Setup {
  int objects = 10000;
  int bytes = 1000;
};

struct Rates {
  double write_per_s = 0, read_per_s = 0;
  int64_t written = 0, read = 0;
  const char* error = nullptr;
};

std::vector<uint8_t> Record(int k, int bytes) {
  std::vector<uint8_t> r(static_cast<size_t>(bytes));
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(k * 131 + i * 7);
  return r;
}

// The 132-byte object header of a new object under the root folder.
void AppendObject(std::vector<uint8_t>* body, int k, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> h(kHeaderSize, 0);
  StoreI64(h.data() + 8, kRootFolder);
  h[16] = 1;
  StoreU32(h.data() + 20, 1700000000u + static_cast<uint32_t>(k));
  const std::string name = "object " + std::to_string(k);
  memcpy(h.data() + 24, name.data(), name.size());
  StoreI32(h.data() + 124, static_cast<int32_t>(record.size()));
  StoreU32(h.data() + 128, static_cast<uint32_t>(k + 1));
  body->insert(body->end(), h.begin(), h.end());
  body->insert(body->end(), record.begin(), record.end());
}

Rates EngineObjects(const BenchDatabase& bdb, const Setup& s) {
  Rates r;
  BenchEngine engine(bdb.login());
  if ((r.error = engine.Start()) != nullptr) return r;
  if (!AddBenchUsers(bdb.db(), {kUser, kRawUser})) {
    r.error = "could not add the users";
    return r;
  }
  PacketClient c;
  ReceivedPacket answer;
  // The first look at the limits makes the user's tables.
  if (!LogInBenchUser(c, engine.port(), kUser) || !c.Send(347, 0, {}) || !ReadUntil(c, 348, &answer)) {
    r.error = "the client could not log in";
    return r;
  }
  std::vector<int64_t> ids;
  uint64_t start = MonotonicUs();
  for (int k = 0; k < s.objects;) {
    std::vector<uint8_t> body;
    const int n = std::min<int>(static_cast<int>(kBatch), s.objects - k);
    for (int i = 0; i < n; ++i, ++k) AppendObject(&body, k, Record(k, s.bytes));
    if (!c.Send(337, static_cast<uint32_t>(n), body) || !ReadUntil(c, 338, &answer)) {
      r.error = "a write got no answer";
      return r;
    }
    for (size_t at = 0; at + 8 <= answer.body.size(); at += 8) ids.push_back(LoadI64(answer.body.data() + at));
  }
  r.write_per_s = static_cast<double>(ids.size()) / (static_cast<double>(MonotonicUs() - start) / 1e6);
  r.written = static_cast<int64_t>(ids.size());
  start = MonotonicUs();
  for (size_t first = 0; first < ids.size(); first += kBatch) {
    const size_t n = std::min(kBatch, ids.size() - first);
    std::vector<uint8_t> body(n * 8);
    for (size_t i = 0; i < n; ++i) StoreI64(body.data() + 8 * i, ids[first + i]);
    if (!c.Send(333, 1, body)) break;
    // The objects come in pieces; each says how many it holds.
    for (size_t got = 0; got < n;) {
      if (!ReadUntil(c, 334, &answer) || answer.value == 0) {
        r.error = "a read got no answer";
        return r;
      }
      got += answer.value;
      r.read += answer.value;
    }
  }
  r.read_per_s = static_cast<double>(r.read) / (static_cast<double>(MonotonicUs() - start) / 1e6);
  return r;
}

// The same blobs straight into user_obj_0 and back, on one connection.
Rates RawObjects(const DbLoginSettings& login, const Setup& s) {
  Rates r;
  MYSQL* db = OpenBenchDb(login);
  if (db == nullptr) {
    r.error = "no raw connection";
    return r;
  }
  static const char kHex[] = "0123456789abcdef";
  uint64_t start = MonotonicUs();
  for (int k = 0; k < s.objects; ++k) {
    const std::vector<uint8_t> rec = Record(k, s.bytes);
    std::string sql = "insert into user_obj_0(userid,uoid,uoparentid,delflag,type,mtime,name,md5,datalen,cryptflag,data) values(";
    for (int64_t v : {kRawUser, int64_t{1000} + k, kRootFolder, int64_t{0}, int64_t{1}, int64_t{1700000000} + k}) {
      AppendSqlInt(sql, v);
      sql += ",";
    }
    AppendSqlText(sql, "object " + std::to_string(k));
    sql += ",";
    AppendSqlInt(sql, k + 1);
    sql += ",";
    AppendSqlInt(sql, s.bytes);
    sql += ",0,x'";
    for (uint8_t b : rec) {
      sql += kHex[b >> 4];
      sql += kHex[b & 15];
    }
    sql += "')";
    if (!RunSql(db, sql)) {
      r.error = "a raw insert failed";
      break;
    }
    ++r.written;
  }
  r.write_per_s = static_cast<double>(r.written) / (static_cast<double>(MonotonicUs() - start) / 1e6);
  start = MonotonicUs();
  for (int first = 0; first < s.objects && r.error == nullptr; first += static_cast<int>(kBatch)) {
    std::vector<int64_t> ids;
    for (int k = first; k < std::min(s.objects, first + static_cast<int>(kBatch)); ++k) ids.push_back(1000 + k);
    std::string sql = "select uoid,uoparentid,type,mtime,name,datalen,cryptflag,md5,data from user_obj_0 where userid=";
    AppendSqlInt(sql, kRawUser);
    const int n = ForEachRowBytes(db, sql + " and uoid in" + SqlIdList(ids), [](MYSQL_ROW, const unsigned long*) {});
    if (n < 0) {
      r.error = "a raw select failed";
      break;
    }
    r.read += n;
  }
  r.read_per_s = static_cast<double>(r.read) / (static_cast<double>(MonotonicUs() - start) / 1e6);
  g_mysqlApi.mysql_close(db);
  return r;
}

void BM_UserObjectsVersusRawRows(benchmark::State& state) {
  PrepareProcess();
  g_LogMask = 0;  // no per-request trace in the measurement
  Setup s;
  s.objects = EnvInt("DRAVIK_BENCH_OBJECTS", 10000);
  s.bytes = EnvInt("DRAVIK_BENCH_OBJECT_BYTES", 1000);
  DbLoginSettings server;
  if (!DllLoadMemMysqlAPIs() || !BenchServerLogin(&server)) {
    state.SkipWithError(
        "no MariaDB: set DRAVIK_TEST_DB_HOST/PORT/USER/PASSWORD, e.g. "
        "export $(scripts/testdb start /tmp/dravik-benchdb)");
    return;
  }
  for (auto _ : state) {
    BenchDatabase bdb(server, "dvb_obj_");
    if (bdb.db() == nullptr) {
      state.SkipWithError("cannot create the benchmark's database");
      return;
    }
    // The engine first: it creates the tables the raw loop then fills too.
    const Rates engine = EngineObjects(bdb, s);
    if (engine.error != nullptr) {
      state.SkipWithError(engine.error);
      return;
    }
    const Rates raw = RawObjects(bdb.login(), s);
    if (raw.error != nullptr) {
      state.SkipWithError(raw.error);
      return;
    }
    const double write_ratio = raw.write_per_s > 0 ? engine.write_per_s / raw.write_per_s : 0;
    const double read_ratio = raw.read_per_s > 0 ? engine.read_per_s / raw.read_per_s : 0;
    state.counters["engine_writes_per_s"] = engine.write_per_s;
    state.counters["raw_inserts_per_s"] = raw.write_per_s;
    state.counters["engine_reads_per_s"] = engine.read_per_s;
    state.counters["raw_selects_per_s"] = raw.read_per_s;
    printf("objects=%d of %d bytes, one user's tree\n", s.objects, s.bytes);
    printf("  writes  engine %9.0f obj/s (%lld)   raw %9.0f rows/s (%lld)   ratio %.2f (goal: at least 0.70)\n",
           engine.write_per_s, static_cast<long long>(engine.written), raw.write_per_s,
           static_cast<long long>(raw.written), write_ratio);
    printf("  reads   engine %9.0f obj/s (%lld)   raw %9.0f rows/s (%lld)   ratio %.2f (goal: at least 0.70)\n",
           engine.read_per_s, static_cast<long long>(engine.read), raw.read_per_s, static_cast<long long>(raw.read),
           read_ratio);
  }
}
BENCHMARK(BM_UserObjectsVersusRawRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
