// Messages per second from senders to online receivers through the engine
// and its database workers (command 31, each receiver reading its pushed
// 24s), beside a raw client-library loop inserting the same rows into the
// same table in the same run. Each sender keeps one message in flight.
// Needs a MariaDB; the throwaway server of the db tests will do:
//   export $(scripts/testdb start /tmp/dravik-benchdb)
//   build/bench/bench/messages_bench
//   scripts/testdb stop /tmp/dravik-benchdb
//   DRAVIK_BENCH_PAIRS senders and as many receivers (default 100),
//   DRAVIK_BENCH_MESSAGES per sender (default 100),
//   DRAVIK_BENCH_RAW_CONNECTIONS for the raw loop (default 5, the engine's
//   database workers). Every read gives up after 30 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_db.h"
#include "bench/load_driver.h"
#include "database/core/db_query.h"
#include "database/core/mysql_api.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/clients/packet_client.h"

namespace {

constexpr int64_t kFirstSender = 20001, kFirstReceiver = 30001;
constexpr uint16_t kClientVersion = 300;
constexpr uint8_t kMsgTypeText = 6;

struct Setup {
  int pairs = 100;
  int per_sender = 100;
  int raw_connections = 5;
  int64_t total() const { return static_cast<int64_t>(pairs) * per_sender; }
};

std::string MessageText(int64_t sender, int k) {
  return "message " + std::to_string(k) + " from " + std::to_string(sender) + ", on its way";
}

// The row command 31 stores for a text message between two users.
std::string InsertRow(int64_t sender, int64_t receiver, uint32_t time, const std::string& text) {
  std::string sql =
      "insert into msgnew(ownerid,senderid,type,time,msg,exttype,extsize,extzip,extorgsize,msgver,readflag) values(";
  for (int64_t v : {receiver, sender, static_cast<int64_t>(kMsgTypeText), static_cast<int64_t>(time)}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  AppendSqlText(sql, text);
  sql += ",0,0,0,0,";
  AppendSqlInt(sql, kClientVersion);
  sql += ",0)";
  return sql;
}

// The raw loop: every pair's rows on raw_connections connections of their
// own, one statement after another on each. Seconds taken; -1 on a failure.
double RawInserts(const DbLoginSettings& login, const Setup& s) {
  std::atomic<int64_t> failed{0};
  std::vector<MYSQL*> dbs;
  for (int c = 0; c < s.raw_connections; ++c) {
    MYSQL* db = OpenBenchDb(login);
    if (db == nullptr) failed = 1;
    dbs.push_back(db);
  }
  const uint32_t time = static_cast<uint32_t>(::time(nullptr));
  const uint64_t start = MonotonicUs();
  std::vector<std::thread> threads;
  for (int c = 0; c < s.raw_connections && failed == 0; ++c) {
    threads.emplace_back([&, c] {
      for (int p = c; p < s.pairs; p += s.raw_connections) {
        for (int k = 0; k < s.per_sender; ++k) {
          const int64_t sender = kFirstSender + p;
          if (!RunSql(dbs[static_cast<size_t>(c)],
                      InsertRow(sender, kFirstReceiver + p, time, MessageText(sender, k)))) {
            ++failed;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = static_cast<double>(MonotonicUs() - start) / 1e6;
  for (MYSQL* db : dbs) {
    if (db != nullptr) g_mysqlApi.mysql_close(db);
  }
  return failed == 0 ? seconds : -1;
}

std::vector<uint8_t> SendBody(int64_t receiver, const std::string& text, int64_t local_id) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.I64(receiver);
  w.U8(0);
  w.U8(0);
  w.U16(static_cast<uint16_t>(text.size()));
  w.I32(0);
  w.Bytes(text.data(), text.size());
  w.I64(local_id);
  return b;
}

struct EngineResult {
  double seconds = -1;   // from the first send until the last delivery was read
  int64_t accepted = 0;  // answers 32 with value 1
  int64_t delivered = 0;
  const char* error = nullptr;
};

// Every sender sends its messages to its own receiver, waiting for each
// answer; every receiver reads until all of its sender's messages arrived.
EngineResult EngineMessages(const BenchDatabase& bdb, const Setup& s) {
  EngineResult r;
  BenchEngine engine(bdb.login());
  std::vector<PacketClient> senders(static_cast<size_t>(s.pairs)), receivers(static_cast<size_t>(s.pairs));
  [&] {
    if ((r.error = engine.Start()) != nullptr) return;
    std::vector<int64_t> ids;
    for (int p = 0; p < s.pairs; ++p) {
      ids.push_back(kFirstSender + p);
      ids.push_back(kFirstReceiver + p);
    }
    if (!AddBenchUsers(bdb.db(), ids)) {
      r.error = "could not add the users";
      return;
    }
    for (int p = 0; p < s.pairs; ++p) {
      if (!LogInBenchUser(senders[static_cast<size_t>(p)], engine.port(), kFirstSender + p) ||
          !LogInBenchUser(receivers[static_cast<size_t>(p)], engine.port(), kFirstReceiver + p)) {
        r.error = "a client could not log in";
        return;
      }
    }
    std::atomic<int64_t> accepted{0}, delivered{0};
    std::vector<std::thread> threads;
    const uint64_t start = MonotonicUs();
    for (int p = 0; p < s.pairs; ++p) {
      threads.emplace_back([&, p] {
        PacketClient& c = senders[static_cast<size_t>(p)];
        const int64_t sender = kFirstSender + p;
        ReceivedPacket answer;
        for (int k = 0; k < s.per_sender; ++k) {
          if (!c.Send(31, 0, SendBody(kFirstReceiver + p, MessageText(sender, k), k + 1)) ||
              !ReadUntil(c, 32, &answer)) {
            return;
          }
          if (answer.value == 1) ++accepted;
        }
      });
      threads.emplace_back([&, p] {
        PacketClient& c = receivers[static_cast<size_t>(p)];
        ReceivedPacket item;
        for (int k = 0; k < s.per_sender && ReadUntil(c, 24, &item); ++k) ++delivered;
      });
    }
    for (auto& t : threads) t.join();
    r.seconds = static_cast<double>(MonotonicUs() - start) / 1e6;
    r.accepted = accepted;
    r.delivered = delivered;
  }();
  return r;
}

void BM_MessagesVersusRawInserts(benchmark::State& state) {
  DbLoginSettings server;
  if (!BeginDbBenchmark(state, &server)) return;
  Setup s;
  s.pairs = EnvInt("DRAVIK_BENCH_PAIRS", 100);
  s.per_sender = EnvInt("DRAVIK_BENCH_MESSAGES", 100);
  s.raw_connections = EnvInt("DRAVIK_BENCH_RAW_CONNECTIONS", 5);
  for (auto _ : state) {
    BenchDatabase bdb(server, "dvb_msg_");
    if (bdb.db() == nullptr) {
      state.SkipWithError("cannot create the benchmark's database");
      return;
    }
    // The engine first: it creates the tables the raw loop then fills too.
    const EngineResult engine = EngineMessages(bdb, s);
    if (engine.error != nullptr) {
      state.SkipWithError(engine.error);
      return;
    }
    const double raw_seconds = RawInserts(bdb.login(), s);
    const int64_t rows = DoAndGetSqlInt(bdb.db(), "select count(*) from msgnew");
    const double engine_rate = engine.seconds > 0 ? static_cast<double>(engine.delivered) / engine.seconds : 0;
    const double raw_rate = raw_seconds > 0 ? static_cast<double>(s.total()) / raw_seconds : 0;
    state.counters["engine_msgs_per_s"] = engine_rate;
    state.counters["raw_inserts_per_s"] = raw_rate;
    state.counters["ratio"] = raw_rate > 0 ? engine_rate / raw_rate : 0;
    printf("senders=%d receivers=%d messages per sender=%d raw connections=%d\n", s.pairs, s.pairs, s.per_sender,
           s.raw_connections);
    printf("  engine   %9.0f msg/s   %lld of %lld accepted, %lld delivered in %.2f s\n", engine_rate,
           static_cast<long long>(engine.accepted), static_cast<long long>(s.total()),
           static_cast<long long>(engine.delivered), engine.seconds);
    printf("  raw      %9.0f rows/s  %lld rows in %.2f s%s\n", raw_rate, static_cast<long long>(s.total()), raw_seconds,
           raw_seconds < 0 ? " (an insert failed)" : "");
    printf("  rows in msgnew: %lld (expected %lld)\n", static_cast<long long>(rows),
           static_cast<long long>(2 * s.total()));
    printf("  engine / raw: %.2f (goal: at least 0.50)\n", raw_rate > 0 ? engine_rate / raw_rate : 0);
  }
}
BENCHMARK(BM_MessagesVersusRawInserts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
