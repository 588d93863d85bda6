// Check-in statistics (219 in mode 2): per relation, the days it was due in
// the window, the days the user came only outside the daily window, and the
// days missed; summed per user for a group or a whole scope. Days and sums
// are counted in 64 bits, so a window near the end of 32-bit time cannot
// wrap round.
#include <algorithm>
#include <map>

#include "database/commands/checkin/checkin.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"

namespace {

// Signed and 64 bits wide, so unsigned 32-bit times mixed with it can give a negative difference
// instead of wrapping.
constexpr int64_t kDay = 86400;
constexpr size_t kStatRecSize = 160;
constexpr size_t kMaxScopeIds = 2000;
// Days of one window the statistics look at (a little over 30 years).
constexpr int64_t kMaxWindowDays = 11000;
// Days in a period, indexed by kind. The zeros at 0 and 1 must not be used as divisors, so
// CountCheckinDays divides only for kinds 2 to 10.
constexpr int64_t kPeriodDays[] = {0, 0, 2, 3, 5, 7, 14, 30, 91, 182, 365};

int32_t ClampI32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

struct StatRow {
  int64_t user = 0;
  int64_t site = 0;
  int32_t key = 0;
  int64_t due = 0;
  int64_t late = 0;
  int64_t missed = 0;
  std::string name;
};

}  // namespace

// Goes through the window a day at a time to count the days due, then along each visit to mark
// days as met or late. An empty or reversed window, or one with no due day, gives the counts as
// they start out.
CheckinDayCounts CountCheckinDays(const CheckinRelate& r, uint32_t from, uint32_t to, int32_t tz,
                                  std::span<const CheckinVisit> visits) {
  CheckinDayCounts counts;
  if (from >= to) return counts;
  const int64_t end = std::min<int64_t>(to, static_cast<int64_t>(from) + kMaxWindowDays * kDay);
  int64_t due = 0;
  for (int64_t t = from; t < end; t += kDay) {
    // The last second of the local day holding t, put back on the scale of t: with tz 28800 and t
    // 100000, that day ends at 143999.
    int64_t day_end = (t + tz) / kDay * kDay - tz + kDay - 1;
    day_end = std::min<int64_t>(day_end, to);
    if (JudgeCheckin(static_cast<uint32_t>(t), static_cast<uint32_t>(std::max(t, day_end)), tz, r, nullptr, nullptr) >= 0) {
      ++due;
    }
  }
  if (due == 0) return counts;
  if (r.kind >= 2 && r.kind <= 10) {
    // One due day for each whole period in the span, plus one: kind 5 has a period of 7 days, so a
    // span of 20 days allows 20 / 7 + 1 = 3. A negative result becomes 0 on the next line.
    const int64_t cap = (static_cast<int64_t>(r.tmend) - r.tmday) / kDay / kPeriodDays[r.kind] + 1;
    due = std::min(due, std::max<int64_t>(cap, 0));
  }
  // Slot 0 takes moments a day or more before the window, and the spare slot at the end a day
  // begun after the last whole one: three days need 5 slots.
  const int64_t slots = (end - from) / kDay + 2;
  std::vector<uint8_t> met(static_cast<size_t>(slots), 0), late(static_cast<size_t>(slots), 0);
  for (const CheckinVisit& v : visits) {
    if (v.in > v.out || static_cast<int64_t>(v.out) < static_cast<int64_t>(from) - kDay) continue;
    // A visit of one position still covers its moment.
    int64_t m = v.in;
    // Whole days before the window count nowhere: step over them at once.
    if (m < static_cast<int64_t>(from) - kDay) m += (static_cast<int64_t>(from) - kDay - m) / kDay * kDay;
    do {
      const int64_t k = (m - static_cast<int64_t>(from)) / kDay + 1;
      if (k >= slots) break;
      const int c = JudgeCheckin(static_cast<uint32_t>(m), static_cast<uint32_t>(std::min<int64_t>(m + kDay, v.out)),
                                 tz, r, nullptr, nullptr);
      if (k >= 0) {
        if (c > 0) {
          // Met wins over late whatever the order of the visits, so no day is in both counts and
          // both can be taken off the due days below.
          met[static_cast<size_t>(k)] = 1;
          late[static_cast<size_t>(k)] = 0;
        } else if (met[static_cast<size_t>(k)] == 0 && late[static_cast<size_t>(k)] == 0) {
          late[static_cast<size_t>(k)] = 1;
        }
      }
      m += kDay;
    } while (m < v.out);
  }
  const int64_t late_days = std::count(late.begin(), late.end(), 1);
  const int64_t met_days = std::count(met.begin(), met.end(), 1);
  counts.due = ClampI32(due);
  counts.late = ClampI32(late_days);
  counts.missed = ClampI32(std::max<int64_t>(0, due - late_days - met_days));
  return counts;
}

// An empty result can mean a failed query as well as no relation that was due.
std::vector<uint8_t> StatCheckinEvent(MYSQL* db, const uint8_t* req, std::span<const uint8_t> events,
                                      std::span<const int64_t> scope, int32_t tz) {
  const int64_t id = LoadI64(req);
  const int64_t site = LoadI64(req + 8);
  const uint32_t from = LoadU32(req + 20), to = LoadU32(req + 24);
  std::string sql = "select idkey,userid,dist,loopflag,tmday,tmdayend,tmstart,tmend,cpid from checkin_relate";
  if (!scope.empty()) {
    // Scope ids past the first 2000 are left out of the statistics.
    const std::vector<int64_t> taken(scope.begin(), scope.begin() + static_cast<ptrdiff_t>(std::min(scope.size(), kMaxScopeIds)));
    sql += " where userid in" + SqlIdList(taken);
  }
  if (site > 0) {
    // Without a scope there is no where clause yet for the site filter to extend.
    if (scope.empty()) sql += " where 1=1";
    if (!AppendCpidFilter(db, req, &sql)) return {};
  }
  std::vector<CheckinRelate> relations;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { relations.push_back(RelateFromRow(row)); }) < 0) {
    PrintLog(1, "DsDbManager::StatCheckinEvent:Error,MYSQL_QUERY,%s", SqlError(db));
    return {};
  }
  std::map<std::pair<int64_t, int64_t>, std::vector<CheckinVisit>> visits;
  // A partial record at the end is ignored.
  for (size_t at = 0; at + kCheckinEventRecSize <= events.size(); at += kCheckinEventRecSize) {
    const uint8_t* e = events.data() + at;
    visits[{LoadI64(e + 8), LoadI64(e + 16)}].push_back({LoadU32(e + 132), LoadU32(e + 136)});
  }
  std::vector<StatRow> rows;
  for (const CheckinRelate& r : relations) {
    auto it = visits.find({r.userid, r.cpid});
    const std::span<const CheckinVisit> own =
        it != visits.end() ? std::span<const CheckinVisit>(it->second) : std::span<const CheckinVisit>();
    const CheckinDayCounts c = CountCheckinDays(r, from, to, tz, own);
    if (c.due == 0) continue;
    rows.push_back({r.userid, r.cpid, r.idkey, c.due, c.late, c.missed, {}});
  }
  if (id <= 9000) {
    // One row per user: the first relation's site, the number of relations.
    std::vector<StatRow> summed;
    // Holds positions in summed, not pointers, because push_back may move the rows.
    std::map<int64_t, size_t> at;
    for (const StatRow& row : rows) {
      auto found = at.find(row.user);
      if (found == at.end()) {
        at[row.user] = summed.size();
        summed.push_back(row);
        // From here key is a count of relations; until now it held idkey.
        summed.back().key = 1;
        continue;
      }
      StatRow& sum = summed[found->second];
      sum.key = ClampI32(int64_t{sum.key} + 1);
      sum.due += row.due;
      sum.late += row.late;
      sum.missed += row.missed;
    }
    rows = std::move(summed);
  } else if (!rows.empty()) {
    std::vector<int64_t> sites;
    for (const StatRow& row : rows) sites.push_back(row.site);
    std::map<int64_t, std::string> names;
    if (ForEachRow(db, "select id,name from checkin_point where id in" + SqlIdList(sites),
                   [&](MYSQL_ROW row) { names[ColInt(row, 0)] = RowText(row, 1); }) < 0) {
      PrintLog(1, "DsDbManager::StatCheckinEvent:Error,MYSQL_QUERY,%s", SqlError(db));
      return {};
    }
    // A site without a row in checkin_point gets an empty name.
    for (StatRow& row : rows) row.name = names[row.site];
  }
  std::vector<uint8_t> out(rows.size() * kStatRecSize, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    uint8_t* rec = out.data() + i * kStatRecSize;
    StoreI64(rec + 8, rows[i].user);
    StoreI64(rec + 16, rows[i].site);
    // At most 99 bytes go into the 100 before offset 124, so a zero from the allocation always
    // ends the name.
    memcpy(rec + 24, rows[i].name.data(), std::min<size_t>(rows[i].name.size(), 99));
    StoreI32(rec + 124, rows[i].key);
    StoreI32(rec + 128, ClampI32(rows[i].due));
    StoreI32(rec + 132, ClampI32(rows[i].late));
    StoreI32(rec + 136, ClampI32(rows[i].missed));
  }
  return out;
}
