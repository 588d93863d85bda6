// Users' relations to check-in sites with their schedules (213, 215, 217,
// 305). Every change drops the relations cached in the sessions of the
// users concerned, so their next position is judged by the new ones. An
// area administrator reads and changes the relations of the users of its
// scope only, at any site.
#include <set>

#include "database/commands/checkin/checkin.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"

namespace {

// Reads, stores, deletes and resets the rows that tie users to check-in sites. The handlers
// release their slot before using the database and take it back to answer. An area administrator's
// limits come from MayRelate for the user a record names, and from ReachedUsersFilter for rows
// already stored. The handlers that change rows collect the users concerned in a set and pass it
// to DropCaches after the statements have run.
constexpr uint16_t kCmdGetAnswer = 214, kCmdSetAnswer = 216, kCmdDelAnswer = 218, kCmdResetAnswer = 306;
constexpr size_t kMaxSiteIds = 1000;
constexpr size_t kMaxKeys = 10000;
constexpr size_t kMaxResetRecords = 10000;
// Kept apart from -1, which stands for a refusal: this one means the statement failed, and it also
// triggers the log line.
constexpr int32_t kRelateNotStored = -4;

// The caller may relate this user (to any site).
bool MayRelate(MYSQL* db, const CallerScope& caller, const CheckinRelate& r) {
  return caller.ReachesUser(db, r.userid);
}

// Builds one row for kInsertRelate, so the values must stay in the order of its columns. The
// seventh, tmstart, is always 0.
std::string RelateValues(const CheckinRelate& r) {
  std::string sql = "(";
  // loopflag packs the day mask above the kind's eight bits: mask 62 with kind 5 gives 62 * 256 +
  // 5 = 15877. The update in DealSetCheckinRelateCmd packs it the same way.
  for (const int64_t v : {r.userid, r.cpid, static_cast<int64_t>(r.dist),
                          static_cast<int64_t>(r.mask) << 8 | (r.kind & 0xff), static_cast<int64_t>(r.tmday),
                          static_cast<int64_t>(r.tmdayend), int64_t{0}, static_cast<int64_t>(r.tmend)}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  // Each value leaves a comma behind it; the last one becomes the closing bracket.
  sql.back() = ')';
  return sql;
}

constexpr const char* kInsertRelate =
    "insert into checkin_relate(userid,cpid,dist,loopflag,tmday,tmdayend,tmstart,tmend) values ";

void DropCaches(const std::set<int64_t>& users) {
  const std::vector<int64_t> list(users.begin(), users.end());
  ClearCheckinRelateCache(list);
}

// " and userid in(the users the caller reaches)"; empty when it reaches
// everyone.
std::string ReachedUsersFilter(MYSQL* db, const CallerScope& caller) {
  // The text starts with "and", so it must follow an existing condition. A caller that reaches
  // nobody gets " and 0", which matches no row; an empty text would open all users' relations to
  // it.
  std::vector<int64_t> users;
  if (!ReachedUsers(db, caller, &users)) return "";
  return users.empty() ? " and 0" : " and userid in" + SqlIdList(users);
}

}  // namespace

void DealGetCheckinRelateCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const std::vector<int64_t> sites = ReadI64Ids(req.body, kMaxSiteIds);
  // A request that names no site gets no answer.
  if (sites.empty()) return;
  const CallerScope& caller = ctx.scope().login();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  const std::string sql =
      "select idkey,userid,dist,loopflag,tmday,tmdayend,tmstart,tmend,cpid from checkin_relate where cpid in" +
      SqlIdList(sites) + ReachedUsersFilter(db, caller);
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    out.resize(out.size() + kCheckinRelateRecSize);
    EncodeCheckinRelate(RelateFromRow(row), out.data() + out.size() - kCheckinRelateRecSize);
  });
  if (n < 0) {
    PrintLog(1, "DealCmd1: CMD_ADMIN_GET_CHECKIN_RELATE,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdGetAnswer, static_cast<uint32_t>(n), out);
}

// A record with idkey 0 is inserted; any other idkey changes that stored relation. The answer is 0
// when stored, -1 when refused and -4 when the statement failed.
void DealSetCheckinRelateCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kCheckinRelateRecSize) return;
  const CheckinRelate r = DecodeCheckinRelate(req.body.data());
  if (r.userid == 0) return;
  const CallerScope& caller = ctx.scope().login();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  int32_t result = 0;
  std::set<int64_t> users{r.userid};
  // Any schedule is stored as sent: a daily window that ends before it
  // starts runs past midnight.
  if (!MayRelate(db, caller, r)) {
    result = -1;
  } else if (r.idkey != 0) {
    // The new user has passed MayRelate; this checks the user who holds the relation now. Without
    // it a caller could take over a relation from outside its scope by naming one of its own
    // users.
    std::string sql = "select userid from checkin_relate where idkey=";
    AppendSqlInt(sql, r.idkey);
    sql += ReachedUsersFilter(db, caller);
    const int64_t old_user = DoAndGetSqlInt(db, sql);
    if (old_user <= 0) {
      result = -1;  // no such relation, or one of a user outside the caller's scope
    } else {
      // A change may move the relation from user 7 to user 9. Both then need their caches dropped,
      // or 7 would still be judged by the relation it lost.
      users.insert(old_user);
      sql = "update checkin_relate set userid=" + std::to_string(r.userid) + ",cpid=" + std::to_string(r.cpid) +
            ",dist=" + std::to_string(r.dist) + ",loopflag=" + std::to_string((r.mask << 8) | (r.kind & 0xff)) +
            ",tmday=" + std::to_string(r.tmday) + ",tmdayend=" + std::to_string(r.tmdayend) +
            ",tmstart=0,tmend=" + std::to_string(r.tmend) + " where idkey=" + std::to_string(r.idkey);
      if (!RunSql(db, sql)) result = kRelateNotStored;
    }
  } else if (!RunSql(db, kInsertRelate + RelateValues(r))) {
    result = kRelateNotStored;
  }
  if (result == kRelateNotStored) PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_SET_CHECKIN_RELATE,Error,%s", SqlError(db));
  if (result == 0) DropCaches(users);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetAnswer, static_cast<uint32_t>(result));
}

void DealDelCheckinRelateCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 4) return;
  std::vector<int32_t> keys = ReadIdList(req.body, kMaxKeys);
  const CallerScope& caller = ctx.scope().login();
  const size_t asked = keys.size();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::set<int64_t> users;
  std::vector<int32_t> owned;
  // The rows are read before they are deleted, since afterwards nothing would tell whose caches to
  // drop. The filter also leaves only the keys the caller may delete.
  ForEachRow(db, "select idkey,userid from checkin_relate where idkey in" + SqlIdList(keys) + ReachedUsersFilter(db, caller),
             [&](MYSQL_ROW row) {
               owned.push_back(static_cast<int32_t>(ColInt(row, 0)));
               users.insert(ColInt(row, 1));
             });
  if (!owned.empty()) RunSql(db, "delete from checkin_relate where idkey in" + SqlIdList(owned));
  DbServiceLog("Administrator[" + std::to_string(caller.id()) + "] deleted " + std::to_string(asked) + " checkin relate");
  DropCaches(users);
  if (!ctx.TakeBack()) return;
  // Keys not found or out of reach do not stop the others: of 3 asked with 2 found, those 2 go to
  // the delete and the answer is -1.
  ctx.Answer(1, kCmdDelAnswer, owned.size() == asked ? 0 : static_cast<uint32_t>(-1));
}

// With a request value of 1 the records replace what is stored for their sites and users; with any
// other value they are only added. A record marked as clearing its site inserts nothing in either
// case.
void DealResetCheckinRelateCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // Only whole records count, and those beyond the limit are ignored.
  const size_t n = std::min(req.body.size() / kCheckinRelateRecSize, kMaxResetRecords);
  if (n == 0) return;
  std::vector<CheckinRelate> recs;
  std::vector<bool> clears_only;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = req.body.data() + i * kCheckinRelateRecSize;
    recs.push_back(DecodeCheckinRelate(p));
    clears_only.push_back(p[60] == kRelateClearsSite);
  }
  const bool replace = req.value == 1;
  const CallerScope& caller = ctx.scope().login();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::set<int64_t> users;
  bool refused = false;
  std::vector<bool> allowed(n);
  for (size_t i = 0; i < n; ++i) {
    // A clearing record needs no check of its user, because the deletion by site is itself
    // narrowed to the users the caller reaches.
    allowed[i] = clears_only[i] || MayRelate(db, caller, recs[i]);
    refused = refused || !allowed[i];
  }
  if (replace) {
    // Clearing a site takes the relations of the caller's users only.
    const std::string reached = ReachedUsersFilter(db, caller);
    // All sites are cleared before the first insert. In a single pass, a second record for the
    // same site would delete the relation the first had just stored.
    for (size_t i = 0; i < n; ++i) {
      if (!allowed[i]) continue;
      const std::string site = std::to_string(recs[i].cpid) + reached;
      // The users are collected first, as those who lose a relation here may not appear in any
      // record.
      ForEachRow(db, "select userid from checkin_relate where cpid=" + site,
                 [&](MYSQL_ROW row) { users.insert(ColInt(row, 0)); });
      RunSql(db, "delete from checkin_relate where cpid=" + site);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (!allowed[i] || clears_only[i]) continue;
    // A user keeps only its last record here.
    if (replace) RunSql(db, "delete from checkin_relate where userid=" + std::to_string(recs[i].userid));
    if (!RunSql(db, kInsertRelate + RelateValues(recs[i]))) {
      PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_RESET_CHECKIN_RELATE,Error,%s", SqlError(db));
    }
    users.insert(recs[i].userid);
  }
  DropCaches(users);
  if (!ctx.TakeBack()) return;
  // One refused record makes the answer -1, though the allowed ones have been carried out.
  ctx.Answer(1, kCmdResetAnswer, refused ? static_cast<uint32_t>(-1) : 0);
}
