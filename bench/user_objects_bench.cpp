// Objects written and read per second for one user's own tree through the
// engine and its database workers (337 writes, 333 reads, 100 objects a
// request, one request in flight), beside a raw client-library loop on one
// connection in the same run that does the same work on the same table:
// the same blobs under the same ids (for a user of its own), inserted 100
// rows a statement and selected back by id 100 rows a statement, as the
// engine's requests group them. Beside the raw reads, the protocol-bound
// ceiling: the same selects with the protocol's work on each answer
// (compressed and sealed, then deciphered, checked and inflated), and with one
// loopback round trip a request what an engine that cost nothing of its own
// could show. Needs a MariaDB; the throwaway server of the db tests will do:
//   export $(scripts/testdb start /tmp/dravik-benchdb)
//   build/bench/bench/user_objects_bench
//   scripts/testdb stop /tmp/dravik-benchdb
//   DRAVIK_BENCH_OBJECTS objects in the tree (default 10000),
//   DRAVIK_BENCH_OBJECT_BYTES bytes of each object's record (default 1000).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "bench/load_driver.h"
#include "bench/loopback_round_trip.h"
#include "bench/protocol_ceiling.h"
#include "database/core/db_query.h"
#include "database/core/mysql_api.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/zlib_pack.h"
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
  double ceiling_read_per_s = 0;  // raw selects with the protocol's work on their answers
  double hop_per_s = 0;           // loopback round trips of a request and an answer piece
};

// What the protocol adds to a raw select for the engine's answer (334): the
// rows as answer pieces of just over 100000 bytes, each compressed and
// sealed by the server, then deciphered, checked and inflated (with zlib, as
// peers do) by the client. False when a piece does not come back whole.
class AnswerPieces {
 public:
  void Add(MYSQL_ROW row, const unsigned long* lengths) {
    const size_t at = piece_.size();
    piece_.resize(at + kHeaderSize, 0);
    uint8_t* h = piece_.data() + at;
    StoreI64(h, strtoll(RowText(row, 0), nullptr, 10));
    StoreI64(h + 8, strtoll(RowText(row, 1), nullptr, 10));
    h[16] = static_cast<uint8_t>(atoi(RowText(row, 2)));
    StoreU32(h + 20, static_cast<uint32_t>(strtoul(RowText(row, 3), nullptr, 10)));
    memcpy(h + 24, RowText(row, 4), std::min<size_t>(strlen(RowText(row, 4)), 99));
    StoreI32(h + 124, static_cast<int32_t>(lengths[8]));
    StoreU32(h + 128, static_cast<uint32_t>(strtoul(RowText(row, 7), nullptr, 10)));
    if (row[8] != nullptr) piece_.insert(piece_.end(), row[8], row[8] + lengths[8]);
    if (piece_.size() > 100000) ok_ = Flush() && ok_;
  }
  bool Finish() { return Flush() && ok_; }
  // The packed bytes of all pieces so far.
  size_t packed() const { return packed_; }

 private:
  bool Flush() {
    if (piece_.empty()) return true;
    std::vector<uint8_t> packed(4 + ZlibPackBound(piece_.size()));
    StoreI32(packed.data(), static_cast<int32_t>(piece_.size()));
    const size_t n = ZlibPack(piece_, std::span<uint8_t>(packed.data() + 4, packed.size() - 4));
    packed.resize(4 + n);
    packed_ += packed.size();
    bool ok = n > 0 && crypto_.Run(packed);
    std::vector<uint8_t> inflated(piece_.size());
    uLongf length = inflated.size();
    ok = ok && uncompress(inflated.data(), &length, packed.data() + 4, packed.size() - 4) == Z_OK &&
         length == piece_.size();
    piece_.clear();
    return ok;
  }

  std::vector<uint8_t> piece_;
  ProtocolCrypto crypto_;
  size_t packed_ = 0;
  bool ok_ = true;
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

// ids gets the id the engine gave each object, in the objects' order.
Rates EngineObjects(const BenchDatabase& bdb, const Setup& s, std::vector<int64_t>* ids) {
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
  uint64_t start = MonotonicUs();
  for (int k = 0; k < s.objects;) {
    std::vector<uint8_t> body;
    const int n = std::min<int>(static_cast<int>(kBatch), s.objects - k);
    for (int i = 0; i < n; ++i, ++k) AppendObject(&body, k, Record(k, s.bytes));
    if (!c.Send(337, static_cast<uint32_t>(n), body) || !ReadUntil(c, 338, &answer) ||
        answer.body.size() != static_cast<size_t>(n) * 8) {
      r.error = "a write got no answer";
      return r;
    }
    // The answer lists the request's last object first.
    for (int i = n - 1; i >= 0; --i) ids->push_back(LoadI64(answer.body.data() + 8 * static_cast<size_t>(i)));
  }
  r.write_per_s = PerSecondSince(static_cast<int64_t>(ids->size()), start);
  r.written = static_cast<int64_t>(ids->size());
  start = MonotonicUs();
  for (size_t first = 0; first < ids->size(); first += kBatch) {
    const size_t n = std::min(kBatch, ids->size() - first);
    std::vector<uint8_t> body(n * 8);
    for (size_t i = 0; i < n; ++i) StoreI64(body.data() + 8 * i, (*ids)[first + i]);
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
  r.read_per_s = PerSecondSince(r.read, start);
  return r;
}

// One plain statement inserting objects [first, first + n) under their ids
// for the raw user, each blob as a hex literal.
std::string RawInsert(const std::vector<int64_t>& ids, int first, int n, const Setup& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string sql = "insert into user_obj_0(userid,uoid,uoparentid,delflag,type,mtime,name,md5,datalen,cryptflag,data) values";
  for (int k = first; k < first + n; ++k) {
    sql += k == first ? "(" : ",(";
    for (int64_t v : {kRawUser, ids[static_cast<size_t>(k)], kRootFolder, int64_t{0}, int64_t{1}, int64_t{1700000000} + k}) {
      AppendSqlInt(sql, v);
      sql += ",";
    }
    AppendSqlText(sql, "object " + std::to_string(k));
    sql += ",";
    AppendSqlInt(sql, k + 1);
    sql += ",";
    AppendSqlInt(sql, s.bytes);
    sql += ",0,x'";
    for (uint8_t b : Record(k, s.bytes)) {
      sql += kHex[b >> 4];
      sql += kHex[b & 15];
    }
    sql += "')";
  }
  return sql;
}

// The same blobs straight into user_obj_0 under the engine's ids and back,
// on one connection, in the engine's groups of 100.
Rates RawObjects(const DbLoginSettings& login, const Setup& s, const std::vector<int64_t>& ids) {
  Rates r;
  MYSQL* db = OpenBenchDb(login);
  if (db == nullptr) {
    r.error = "no raw connection";
    return r;
  }
  const int objects = static_cast<int>(ids.size());
  uint64_t start = MonotonicUs();
  for (int first = 0; first < objects; first += static_cast<int>(kBatch)) {
    const int n = std::min(objects - first, static_cast<int>(kBatch));
    if (!RunSql(db, RawInsert(ids, first, n, s))) {
      r.error = "a raw insert failed";
      break;
    }
    r.written += n;
  }
  r.write_per_s = PerSecondSince(r.written, start);
  std::vector<std::string> selects;
  for (size_t first = 0; first < ids.size(); first += kBatch) {
    const std::vector<int64_t> some(ids.begin() + static_cast<long>(first),
                                    ids.begin() + static_cast<long>(std::min(ids.size(), first + kBatch)));
    std::string sql = "select uoid,uoparentid,type,mtime,name,datalen,cryptflag,md5,data from user_obj_0 where userid=";
    AppendSqlInt(sql, kRawUser);
    selects.push_back(sql + " and uoid in" + SqlIdList(some));
  }
  start = MonotonicUs();
  if (r.error == nullptr && (r.read = ReadAllRows(db, selects)) < 0) r.error = "a raw select failed";
  r.read_per_s = PerSecondSince(r.read, start);
  // The same selects with the protocol's work on each answer, one after the other.
  int64_t rows = 0;
  size_t packed = 0;
  start = MonotonicUs();
  for (const std::string& sql : selects) {
    AnswerPieces pieces;
    const int n = ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) { pieces.Add(row, lengths); });
    if (n < 0 || !pieces.Finish()) {
      r.error = "a select's answer did not come back whole";
      break;
    }
    rows += n;
    packed += pieces.packed();
  }
  r.ceiling_read_per_s = PerSecondSince(rows, start);
  g_mysqlApi.mysql_close(db);
  // The engine's one hop the raw loop does not make: a request of 100 ids
  // and a request's answer pieces (their packed bytes on average, as one).
  const size_t answer = selects.empty() ? 0 : packed / selects.size();
  const RateResult hop = MeasureLoopbackRoundTrips(1, 2, kPacketOverhead + 8 * kBatch, kPacketOverhead + answer);
  r.hop_per_s = hop.per_second;
  return r;
}

void BM_UserObjectsVersusRawRows(benchmark::State& state) {
  DbLoginSettings server;
  if (!BeginDbBenchmark(state, &server)) return;
  Setup s;
  s.objects = EnvInt("DRAVIK_BENCH_OBJECTS", 10000);
  s.bytes = EnvInt("DRAVIK_BENCH_OBJECT_BYTES", 1000);
  for (auto _ : state) {
    BenchDatabase bdb(server, "dvb_obj_");
    if (bdb.db() == nullptr) {
      state.SkipWithError("cannot create the benchmark's database");
      return;
    }
    // The engine first: it creates the tables the raw loop then fills too.
    std::vector<int64_t> ids;
    const Rates engine = EngineObjects(bdb, s, &ids);
    if (engine.error != nullptr) {
      state.SkipWithError(engine.error);
      return;
    }
    const Rates raw = RawObjects(bdb.login(), s, ids);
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
    // Per object: a request's round trip is shared by its kBatch objects.
    const double with_hop = OneAfterTheOther(raw.ceiling_read_per_s, raw.hop_per_s * static_cast<double>(kBatch));
    printf("  reads   protocol-bound ceiling (the raw selects, their answers compressed and sealed, then deciphered,\n"
           "          checked and inflated): %.0f obj/s, engine/ceiling %.2f; with one loopback round trip a request\n"
           "          (%.0f/s) an engine that cost nothing of its own would reach %.2f of raw; engine/that = %.2f\n",
           raw.ceiling_read_per_s, raw.ceiling_read_per_s > 0 ? engine.read_per_s / raw.ceiling_read_per_s : 0,
           raw.hop_per_s, raw.read_per_s > 0 ? with_hop / raw.read_per_s : 0,
           with_hop > 0 ? engine.read_per_s / with_hop : 0);
    state.counters["ceiling_reads_per_s"] = raw.ceiling_read_per_s;
  }
}
BENCHMARK(BM_UserObjectsVersusRawRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
