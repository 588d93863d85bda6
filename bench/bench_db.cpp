/*
 * These helpers let a benchmark time the engine and a plain client-library loop against the same
 * throwaway database. BeginDbBenchmark has to come first, since every connection here goes through
 * the function table it loads. BenchDatabase then makes a database and keeps a login naming it,
 * and that login is what RunRawLoop and BenchEngine take, so both sides reach the same tables.
 * LogInBenchUser relies on the names and passwords AddBenchUsers writes.
 */
#include "bench/bench_db.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "database/core/db_query.h"
#include "database/core/mysql_api.h"
#include "foundation/sys/debug_log.h"
#include "platform/files/state_folder.h"
#include "platform/process/process.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/clients/login_body.h"

bool BenchServerLogin(DbLoginSettings* login) {
  const char* host = getenv("DRAVIK_TEST_DB_HOST");
  const char* port = getenv("DRAVIK_TEST_DB_PORT");
  const char* user = getenv("DRAVIK_TEST_DB_USER");
  const char* password = getenv("DRAVIK_TEST_DB_PASSWORD");
  // All four variables must be set; otherwise login is left untouched.
  if (host == nullptr || port == nullptr || user == nullptr || password == nullptr) return false;
  login->host = host;
  login->port = static_cast<unsigned>(atoi(port));
  login->user = user;
  login->password = password;
  return true;
}

bool BeginDbBenchmark(benchmark::State& state, DbLoginSettings* server) {
  PrepareProcess();
  g_LogMask = 0;  // no per-request trace in the measurement
  if (DllLoadMemMysqlAPIs() && BenchServerLogin(server)) return true;
  state.SkipWithError("no MariaDB: set DRAVIK_TEST_DB_HOST/PORT/USER/PASSWORD, e.g. "
                      "export $(scripts/testdb start /tmp/dravik-benchdb)");
  return false;
}

double PerSecondSince(int64_t count, uint64_t start_us) {
  const uint64_t us = MonotonicUs() - start_us;
  // 500 items in 250000 us give 500 * 1e6 / 250000 = 2000 per second; a zero interval gives 0
  // instead of a division by zero.
  return us > 0 ? static_cast<double>(count) * 1e6 / static_cast<double>(us) : 0;
}

int64_t ReadAllRows(MYSQL* db, const std::vector<std::string>& queries) {
  int64_t rows = 0;
  for (const std::string& sql : queries) {
    const int n = ForEachRowBytes(db, sql, [](MYSQL_ROW, const unsigned long*) {});
    if (n < 0) return -1;
    rows += n;
  }
  return rows;
}

MYSQL* OpenBenchDb(const DbLoginSettings& login) {
  const MysqlApiTable& api = g_mysqlApi;
  MYSQL* db = api.mysql_init(nullptr);
  if (db == nullptr) return nullptr;
  // An empty dbname connects without a default database, which the connection that creates one
  // needs.
  if (api.mysql_real_connect(db, login.host.c_str(), login.user.c_str(), login.password.c_str(),
                             login.dbname.empty() ? nullptr : login.dbname.c_str(), login.port, nullptr,
                             0) == nullptr) {
    // The handle from mysql_init is still ours after a failed connect and has to be closed.
    api.mysql_close(db);
    return nullptr;
  }
  RunSql(db, "SET NAMES utf8mb4");
  return db;
}

void AppendSqlHexBlob(std::string& sql, std::span<const uint8_t> bytes) {
  static const char kHex[] = "0123456789abcdef";
  sql += "x'";
  for (const uint8_t b : bytes) {
    sql += kHex[b >> 4];
    sql += kHex[b & 15];
  }
  sql += "'";
}

std::string LoadAverageText() {
  std::string text = ReadFileText("/proc/loadavg");
  // The first three fields: the 1, 5 and 15 minute averages.
  size_t end = 0;
  // Adding 1 after the first field steps past the space just found. In "0.10 0.20 0.30 1/99 1234"
  // the spaces are found at 4, 9 and 14, so the first 14 characters are kept. With fewer than
  // three spaces the whole text is returned.
  for (int field = 0; field < 3 && end != std::string::npos; ++field) end = text.find(' ', end + (field > 0));
  return "load average: " + (end == std::string::npos ? text : text.substr(0, end));
}

BenchDatabase::BenchDatabase(const DbLoginSettings& server, const char* prefix) : login_(server) {
  std::random_device random;
  login_.dbname = prefix + std::to_string(random() % 1000000000u);
  MYSQL* admin = OpenBenchDb(server);
  // On failure db_ stays null, which callers test through db().
  if (admin == nullptr) return;
  const bool created = RunSql(admin, "create database " + login_.dbname + " character set utf8mb4");
  g_mysqlApi.mysql_close(admin);
  if (created) db_ = OpenBenchDb(login_);
}

BenchDatabase::~BenchDatabase() {
  if (db_ == nullptr) return;
  RunSql(db_, "drop database " + login_.dbname);
  g_mysqlApi.mysql_close(db_);
}

double RunRawLoop(const DbLoginSettings& login, int connections, int users,
                  const std::function<void(MYSQL* db, int user, int64_t* ok, int64_t* failed)>& work) {
  std::atomic<int64_t> failed{0};
  std::vector<MYSQL*> dbs;
  for (int c = 0; c < connections; ++c) {
    MYSQL* db = OpenBenchDb(login);
    // The null is still pushed so that dbs[c] stays connection c; the non-zero count keeps the
    // threads below from starting.
    if (db == nullptr) failed = 1;
    dbs.push_back(db);
  }
  // The clock starts after the connections are open, so connecting is not measured.
  const uint64_t start = MonotonicUs();
  std::vector<std::thread> threads;
  for (int c = 0; c < connections && failed == 0; ++c) {
    threads.emplace_back([&, c] {
      // Each thread strides over the users, so a connection is used by one thread only: with 4
      // connections and 10 users, thread 1 takes users 1, 5 and 9.
      for (int u = c; u < users; u += connections) {
        int64_t ok = 0, bad = 0;
        work(dbs[static_cast<size_t>(c)], u, &ok, &bad);
        failed += bad;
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

bool AddBenchUsers(MYSQL* db, const std::vector<int64_t>& ids) {
  if (!RunSql(db, "insert into ugroup (id,parentid,name,secflag,staflag) values (5,0,'top',0,0),(6,5,'team',0,0)")) {
    return false;
  }
  std::string sql =
      "insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,loginlimit,validity) "
      "values ";
  for (int64_t id : ids) {
    // The text ends in a space before the first row and in ')' after each one, so only later rows
    // get a comma.
    if (sql.back() == ')') sql += ",";
    const std::string name = "u" + std::to_string(id);
    sql += "(" + std::to_string(id) + ",6,'" + name + "','P" + name + "','555',0,3,1,0,0,'',0)";
  }
  return RunSql(db, sql);
}

bool ReadUntil(PacketClient& c, uint16_t cmd, ReceivedPacket* out) {
  const uint64_t end = MonotonicMs() + kBenchReadMs;
  while (MonotonicMs() < end) {
    if (!c.Read(out, kBenchReadMs)) return false;
    if (out->cmd == cmd) return true;
  }
  return false;
}

bool LogInBenchUser(PacketClient& c, uint16_t port, int64_t id, int recv_buffer) {
  LoginOptions login;
  login.name = "u" + std::to_string(id);
  login.password_digest = "P" + login.name;
  login.version = 300;
  login.sent_id = id;
  ReceivedPacket answer;
  // The order matters: the login body is built from the client only after its greeting was read.
  return c.Connect(port, recv_buffer) && c.ReadGreeting() && c.Send(701, 0, LoginBody(c, login)) &&
         ReadUntil(c, 702, &answer) && answer.value == 1;
}

BenchEngine::BenchEngine(const DbLoginSettings& login) {
  SetStateFolder(temp_.path());
  SetLogFilePath(temp_.File("debug.txt"));
  service_log_.Configure(temp_.File("service.txt"), 1);
  engine_.SetServiceLog(&service_log_);
  engine_.m_Settings.Write([&](SettingsValues& v) {
    ServiceConfig& c = v.config;
    c.SetUserServiceFlag(1);
    CopyField(c.mysql_host, login.host + ":" + std::to_string(login.port));
    CopyField(c.mysql_user, login.user);
    CopyField(c.mysql_pwd, login.password);
    CopyField(c.mysql_db_name, login.dbname);
  });
  engine_.SetUpperServices(&users_);
  DsEngineConfig config;
  config.user_service = true;
  // Port 0 lets the system pick a free one; port() tells which.
  config.listen_port = 0;
  config.start_wait_ms = 10000;
  engine_.Configure(config);
  engine_.InitClientTable();
}

const char* BenchEngine::Start() {
  if (!engine_.StartService()) return "engine did not start";
  // Set before the wait, so the destructor stops the engine even when the workers never come up.
  started_ = true;
  const uint64_t ready_by = MonotonicMs() + 60000;
  while (users_.UserDbState() != 2 && MonotonicMs() < ready_by) SleepMs(5);
  return users_.UserDbState() == 2 ? nullptr : "the database workers did not come up";
}

BenchEngine::~BenchEngine() {
  // The engine stops before users_ is detached, and users_ is detached before it is destroyed, as
  // members go in reverse order and users_ goes before engine_.
  if (started_) engine_.StopService(1000);
  engine_.SetUpperServices(nullptr);
}
