// What the database benchmarks share: the MariaDB server of the db tests, a
// fresh database on it for one run, and an engine with its user service on
// that database, with logged-in packet clients.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "database/core/db_manager.h"
#include "database/core/engine_db_host.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/temp_dir.h"

// Every read of the benchmarks gives up after this long.
inline constexpr int kBenchReadMs = 30000;

// The server scripts/testdb started, from the variables the db tests read.
bool BenchServerLogin(DbLoginSettings* login);
// The start of every database benchmark: prepares the process, turns the
// per-request trace off, loads the client library and reads the server's
// login; false, with the benchmark skipped, when there is no server.
bool BeginDbBenchmark(benchmark::State& state, DbLoginSettings* server);
// count per second since start_us (MonotonicUs).
double PerSecondSince(int64_t count, uint64_t start_us);
// Runs each query and reads its rows; the rows read, or -1 when one failed.
int64_t ReadAllRows(MYSQL* db, const std::vector<std::string>& queries);
// A plain client-library connection (utf8mb4); null on failure.
MYSQL* OpenBenchDb(const DbLoginSettings& login);

// Appends bytes as a hex literal (x'0a1b...'), the raw loops' way of
// writing a blob in one plain statement; bytes must not be empty.
void AppendSqlHexBlob(std::string& sql, std::span<const uint8_t> bytes);
// The machine's load when a benchmark reports: "load average: 1.00 0.50 0.25".
std::string LoadAverageText();

// A fresh database on the server, dropped again at the end.
class BenchDatabase {
 public:
  BenchDatabase(const DbLoginSettings& server, const char* prefix);
  ~BenchDatabase();
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  MYSQL* db() const { return db_; }
  const DbLoginSettings& login() const { return login_; }

 private:
  DbLoginSettings login_;
  MYSQL* db_ = nullptr;
};

// Runs each of users' work (0 to users - 1) on connections connections of
// their own, one statement after another on each; work counts the
// statements that succeeded and failed. Seconds taken, -1 when a
// connection could not be opened or a statement failed.
double RunRawLoop(const DbLoginSettings& login, int connections, int users,
                  const std::function<void(MYSQL* db, int user, int64_t* ok, int64_t* failed)>& work);

// Groups 5 "top" and 6 "team", and users u<id> with password "Pu<id>" in 6.
bool AddBenchUsers(MYSQL* db, const std::vector<int64_t>& ids);

// Reads packets until one with cmd arrives; others pass.
bool ReadUntil(PacketClient& c, uint16_t cmd, ReceivedPacket* out);
// Connects (recv_buffer as PacketClient::Connect takes it) and logs user
// u<id> in (701 with the client version of the benchmarks); false when the
// login was not accepted.
bool LogInBenchUser(PacketClient& c, uint16_t port, int64_t id, int recv_buffer = 0);

// An engine in this process with its user service on the benchmark's
// database, listening on a loopback port; stopped with the object.
class BenchEngine {
 public:
  explicit BenchEngine(const DbLoginSettings& login);
  ~BenchEngine();
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

  // Starts it and waits for the database workers; null, or what failed.
  const char* Start();
  uint16_t port() { return engine_.ListenPort(); }
  DsCommu& engine() { return engine_; }

 private:
  TempDir temp_;
  ServiceLog service_log_;
  DsCommu engine_;
  DbUserService users_{engine_};
  bool started_ = false;
};
