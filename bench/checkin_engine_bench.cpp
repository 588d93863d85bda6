// Position reports per second through the engine and its database workers
// (command 725: stored at the user's interval and judged against the user's
// check-in relations, among 1000 area sites of 400 vertices in the engine's
// table with its block index), beside a raw client-library loop inserting
// the same rows (positions, and the visits the evaluation records) into the
// same tables in the same run. Each user keeps one report in flight; every
// other report of a user lies inside the first of its five sites.
// Needs a MariaDB; the throwaway server of the db tests will do:
//   export $(scripts/testdb start /tmp/dravik-benchdb)
//   build/bench/bench/checkin_engine_bench
//   scripts/testdb stop /tmp/dravik-benchdb
//   DRAVIK_BENCH_USERS reporting users (default 100),
//   DRAVIK_BENCH_REPORTS per user (default 100),
//   DRAVIK_BENCH_RAW_CONNECTIONS for the raw loop (default 4, the engine's
//   command workers: the fifth keeps to maintenance). Every read gives up
//   after 30 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_db.h"
#include "bench/checkin_sites.h"
#include "bench/load_driver.h"
#include "database/commands/checkin/checkin.h"
#include "database/commands/users/records.h"
#include "database/core/db_query.h"
#include "database/core/mysql_api.h"
#include "database/core/sql_text.h"
#include "objects/records/area_obj.h"
#include "objects/records/obj_pack.h"
#include "platform/threads/clock.h"
#include "server/engine/protocol_ids.h"

namespace {

constexpr int64_t kFirstUser = 40001;
constexpr int64_t kRawUserOffset = 1000000;  // the raw loop's rows stand beside the engine's
constexpr int kRelationsPerUser = 5;
constexpr int64_t kFirstSite = 200000, kFolder = 100000;
// Seconds into the day of the first report (the daily window is the whole day).
constexpr uint32_t kFirstReportSecond = 36000;

struct Setup {
  int users = 100;
  int reports = 100;
  int raw_connections = 4;
  int64_t total() const { return static_cast<int64_t>(users) * reports; }
};

int FirstSite(int u) { return (u * 7) % kBenchSites; }

std::string Num(int64_t v) { return std::to_string(v); }

// Site i's area object: its wavy ring in WGS-84.
bool AreaBytes(int site, std::vector<uint8_t>* out) {
  AreaObj area{};
  area.CoordKind = 1;
  for (int k = 0; k < kBenchRingPoints; ++k) {
    ObjPoint p{};
    BenchRingPoint(site, k, &p.Lat, &p.Lng);
    area.Points.push_back(p);
  }
  ObjPack pack;
  if (EncodeAreaObj(pack, area) != 1) return false;
  out->assign(pack.bytes().begin(), pack.bytes().end());
  return true;
}

// A folder with the 1000 area sites, the users, each related to five sites
// with a daily window over the whole day, and location settings that store
// every report a second or more after the last.
bool AddSitesAndUsers(MYSQL* db, const Setup& s, uint32_t day) {
  std::vector<int64_t> ids;
  for (int u = 0; u < s.users; ++u) ids.push_back(kFirstUser + u);
  if (!AddBenchUsers(db, ids) ||
      !RunSql(db, "insert into checkin_point(id,pid,adminid,name,comment,type,lng,lat,showflag) values (" +
                      Num(kFolder) + ",0," + Num(kSystemAdminId) + ",'sites','',0,0,0,0)")) {
    return false;
  }
  for (int i = 0; i < kBenchSites; ++i) {
    const std::string sid = Num(kFirstSite + i);
    std::string sql = "insert into checkin_point(id,pid,adminid,name,comment,type,lng,lat,showflag) values (" + sid +
                      "," + Num(kFolder) + "," + Num(kSystemAdminId) + ",'site " + sid + "','',13,";
    AppendSqlDouble(sql, BenchSiteLng(i));
    sql += ",";
    AppendSqlDouble(sql, BenchSiteLat(i));
    sql += ",0)";
    std::vector<uint8_t> area;
    if (!AreaBytes(i, &area) || !RunSql(db, sql) ||
        SaveBlobOpt(db, "insert into checkin_pt_area(id,dlen,data) values(" + sid + "," + Num(area.size()) + ",?)",
                    area.data(), area.size()) != 0) {
      return false;
    }
  }
  std::string relations = "insert into checkin_relate(userid,cpid,dist,loopflag,tmday,tmdayend,tmstart,tmend) values ";
  std::string settings =
      "insert into user_sta_set(id,llgetday,llgetinterval,llsaveday,llshowflag,llshowtrack,llcircle,llline,"
      "lllinealpha,llshownick,llstatus,llline1,llline2,llline3,llline4) values ";
  for (int u = 0; u < s.users; ++u) {
    for (int k = 0; k < kRelationsPerUser; ++k) {
      if (relations.back() == ')') relations += ",";
      const int site = (FirstSite(u) + k * 131) % kBenchSites;
      relations += "(" + Num(kFirstUser + u) + "," + Num(kFirstSite + site) + ",0,1," + Num(day) + ",0,0," +
                   Num(day + 86399) + ")";
    }
    if (settings.back() == ')') settings += ",";
    settings += "(" + Num(kFirstUser + u) + ",1,1,30,0,30,0,0,0,0,0,0,0,0,0)";
  }
  return RunSql(db, relations) && RunSql(db, settings);
}

// The position user u reports k-th: the even ones inside its first site,
// the odd ones in no site.
UserSta Report(int u, int k, uint32_t day) {
  const int site = FirstSite(u);
  UserSta s;
  s.lat = BenchSiteLat(site) + (k % 2 == 0 ? 0.0005 : 0.002);
  s.lng = BenchSiteLng(site);
  s.alt = 40;
  s.speed = 3;
  s.time = day + kFirstReportSecond + static_cast<uint32_t>(k);
  return s;
}

// The row 725 (header value 1) stores for a report.
std::string PositionRow(int64_t user, const UserSta& s) {
  std::string sql = "insert into user_sta(id,lltime,lng,lat,alt,isgcj02,diff,speed) values(" + Num(user) + "," +
                    Num(s.time) + ",";
  AppendSqlDouble(sql, s.lng);
  sql += ",";
  AppendSqlDouble(sql, s.lat);
  return sql + "," + Num(s.alt) + ",0," + Num(s.diff) + "," + Num(s.speed) + ")";
}

// The one visit the evaluation leaves per user: from its first inside
// report to its last, within the window.
std::string VisitRow(int64_t user, int u, const Setup& s, uint32_t day) {
  const int last_inside = (s.reports - 1) / 2 * 2;
  return "insert into checkin_ev (userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) values(" + Num(user) + "," +
         Num(kFirstSite + FirstSite(u)) + ",0,1," + Num(Report(u, 0, day).time) + "," +
         Num(Report(u, last_inside, day).time) + ")";
}

// The rows the engine stored, inserted plainly: the visit, then the positions.
double RawInserts(const DbLoginSettings& login, const Setup& s, uint32_t day) {
  return RunRawLoop(login, s.raw_connections, s.users, [&](MYSQL* db, int u, int64_t* ok, int64_t* failed) {
    const int64_t user = kRawUserOffset + kFirstUser + u;
    std::vector<std::string> statements;
    if (s.reports > 0) statements.push_back(VisitRow(user, u, s, day));
    for (int k = 0; k < s.reports; ++k) statements.push_back(PositionRow(user, Report(u, k, day)));
    for (const std::string& sql : statements) ++*(RunSql(db, sql) ? ok : failed);
  });
}

// The statements a report costs the engine, sent plainly: the user's state
// (read from the engine's user), and for a position inside the site the
// visit's look-up and its update or insert, then the position's insert
// (under a user of its own).
double RawReplay(const DbLoginSettings& login, const Setup& s, uint32_t day) {
  return RunRawLoop(login, s.raw_connections, s.users, [&](MYSQL* db, int u, int64_t* ok, int64_t* failed) {
    const std::string own = Num(2 * kRawUserOffset + kFirstUser + u);
    const std::string site = Num(kFirstSite + FirstSite(u));
    auto run = [&](const std::string& sql) { ++*(RunSql(db, sql) ? ok : failed); };
    for (int k = 0; k < s.reports; ++k) {
      const UserSta pos = Report(u, k, day);
      StaReportState state;
      GetStaReportState(db, kFirstUser + u, &state);
      if (k % 2 == 0) {
        int64_t idev = 0;
        ForEachRow(db,
                   "select idev,evtype from checkin_ev where tmcheckout>=" + Num(pos.time - kVisitGapSeconds) +
                       " and tmcheckout<=" + Num(pos.time) + " and userid=" + own + " and cpid=" + site + " limit 1",
                   [&](MYSQL_ROW row) { idev = ColInt(row, 0); });
        run(idev > 0 ? "update checkin_ev set tmcheckout=" + Num(pos.time) + ",evtype=1 where idev=" + Num(idev)
                     : "insert into checkin_ev (userid,cpid,idrelate,evtype,tmcheckin,tmcheckout) values(" + own +
                           "," + site + ",0,1," + Num(pos.time) + "," + Num(pos.time) + ")");
      }
      run(PositionRow(2 * kRawUserOffset + kFirstUser + u, pos));
    }
  });
}

// The server's statement and row-read counters, to tell what a report
// costs there (a scan where an index should serve shows in the reads).
std::map<std::string, int64_t> StatementCounts(MYSQL* db) {
  std::map<std::string, int64_t> counts;
  ForEachRow(db,
             "show global status where variable_name in "
             "('Com_select','Com_insert','Com_update','Com_delete','Com_commit','Questions','Handler_read_key',"
             "'Handler_read_next','Handler_read_rnd_next')",
             [&](MYSQL_ROW row) { counts[row[0]] = ColInt(row, 1); });
  return counts;
}

struct EngineResult {
  double seconds = -1;
  int64_t answered = 0;
  int32_t areas = 0;
  std::map<std::string, int64_t> before, after;
  const char* error = nullptr;
};

EngineResult EngineReports(const BenchDatabase& bdb, const Setup& s, uint32_t day) {
  EngineResult r;
  BenchEngine engine(bdb.login());
  std::vector<PacketClient> clients(static_cast<size_t>(s.users));
  [&] {
    if ((r.error = engine.Start()) != nullptr) return;
    if (!AddSitesAndUsers(bdb.db(), s, day)) {
      r.error = "could not add the sites and users";
      return;
    }
    // What the workers load after the schema check, now with the sites in.
    LoadCheckinPtAreas(bdb.db());
    r.areas = engine.engine().CheckinAreaTable.count();
    for (int u = 0; u < s.users; ++u) {
      if (!LogInBenchUser(clients[static_cast<size_t>(u)], engine.port(), kFirstUser + u)) {
        r.error = "a client could not log in";
        return;
      }
    }
    std::atomic<int64_t> answered{0};
    std::vector<std::thread> threads;
    r.before = StatementCounts(bdb.db());
    const uint64_t start = MonotonicUs();
    for (int u = 0; u < s.users; ++u) {
      threads.emplace_back([&, u] {
        PacketClient& c = clients[static_cast<size_t>(u)];
        ReceivedPacket answer;
        std::vector<uint8_t> body(kUserStaRecSize);
        for (int k = 0; k < s.reports; ++k) {
          EncodeUserSta(Report(u, k, day), body.data());
          if (!c.Send(725, 1, body) || !ReadUntil(c, 726, &answer)) return;
          if (answer.value == 1) ++answered;
        }
      });
    }
    for (auto& t : threads) t.join();
    r.seconds = static_cast<double>(MonotonicUs() - start) / 1e6;
    r.after = StatementCounts(bdb.db());
    r.answered = answered;
  }();
  return r;
}

void BM_CheckinReportsVersusRawInserts(benchmark::State& state) {
  DbLoginSettings server;
  if (!BeginDbBenchmark(state, &server)) return;
  Setup s;
  s.users = EnvInt("DRAVIK_BENCH_USERS", 100);
  s.reports = EnvInt("DRAVIK_BENCH_REPORTS", 100);
  s.raw_connections = EnvInt("DRAVIK_BENCH_RAW_CONNECTIONS", 4);
  // Yesterday, so that every report's time lies in the relations' schedule.
  const uint32_t day = static_cast<uint32_t>(time(nullptr) / 86400 * 86400 - 86400);
  for (auto _ : state) {
    BenchDatabase bdb(server, "dvb_ci_");
    if (bdb.db() == nullptr) {
      state.SkipWithError("cannot create the benchmark's database");
      return;
    }
    // The engine first: it creates the tables the raw loop then fills too.
    const std::string load_before = LoadAverageText();
    const EngineResult engine = EngineReports(bdb, s, day);
    if (engine.error != nullptr) {
      state.SkipWithError(engine.error);
      return;
    }
    const double raw_seconds = RawInserts(bdb.login(), s, day);
    const double replay_seconds = RawReplay(bdb.login(), s, day);
    const std::string below = " where userid<" + Num(kRawUserOffset);
    const int64_t stored =
        DoAndGetSqlInt(bdb.db(), "select count(*) from user_sta where id<" + Num(kRawUserOffset));
    const int64_t visits = DoAndGetSqlInt(bdb.db(), "select count(*) from checkin_ev" + below);
    const int64_t whole_visits = DoAndGetSqlInt(
        bdb.db(), "select count(*) from checkin_ev e join checkin_ev w on w.userid=e.userid+" + Num(kRawUserOffset) +
                      " and w.cpid=e.cpid and w.evtype=e.evtype and w.tmcheckin=e.tmcheckin and "
                      "w.tmcheckout=e.tmcheckout where e.userid<" + Num(kRawUserOffset));
    const int64_t raw_rows = s.reports > 0 ? s.total() + s.users : 0;
    const double engine_rate = engine.seconds > 0 ? static_cast<double>(engine.answered) / engine.seconds : 0;
    const double raw_rate = raw_seconds > 0 ? static_cast<double>(raw_rows) / raw_seconds : 0;
    const double replay_rate = replay_seconds > 0 ? static_cast<double>(s.total()) / replay_seconds : 0;
    state.counters["engine_reports_per_s"] = engine_rate;
    state.counters["raw_rows_per_s"] = raw_rate;
    state.counters["ratio"] = raw_rate > 0 ? engine_rate / raw_rate : 0;
    printf("users=%d reports per user=%d sites=%d (in the area table: %d) relations per user=%d raw connections=%d\n",
           s.users, s.reports, kBenchSites, engine.areas, kRelationsPerUser, s.raw_connections);
    printf("  engine   %9.0f reports/s  %lld of %lld answered in %.2f s\n", engine_rate,
           static_cast<long long>(engine.answered), static_cast<long long>(s.total()), engine.seconds);
    printf("           stored %lld positions (expected %lld), %lld visits (expected %d, %lld the same as the raw "
           "loop's)\n",
           static_cast<long long>(stored), static_cast<long long>(s.total()), static_cast<long long>(visits),
           s.reports > 0 ? s.users : 0, static_cast<long long>(whole_visits));
    const double reports = static_cast<double>(std::max<int64_t>(1, engine.answered));
    printf("           per report:");
    for (const auto& [name, after] : engine.after) {
      const auto it = engine.before.find(name);
      const int64_t before = it == engine.before.end() ? 0 : it->second;
      printf(" %s %.2f", name.c_str(), static_cast<double>(after - before) / reports);
    }
    printf("\n");
    printf("  raw      %9.0f rows/s     %lld rows (positions and visits) in %.2f s%s\n", raw_rate,
           static_cast<long long>(raw_rows), raw_seconds, raw_seconds < 0 ? " (a statement failed)" : "");
    printf("  engine / raw: %.2f\n", raw_rate > 0 ? engine_rate / raw_rate : 0);
    printf("  the engine's statements sent plainly: %9.0f reports/s%s; engine / that: %.2f\n", replay_rate,
           replay_seconds < 0 ? " (a statement failed)" : "", replay_rate > 0 ? engine_rate / replay_rate : 0);
    printf("  before: %s; after: %s\n", load_before.c_str(), LoadAverageText().c_str());
  }
}
BENCHMARK(BM_CheckinReportsVersusRawInserts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
