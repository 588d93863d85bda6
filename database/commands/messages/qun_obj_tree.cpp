// A group's object tree: finding its tables, marking folders modified,
// deleting objects with what they hold (567) and moving them (575). Every
// statement names the group, so no request reaches another group's objects.
#include <algorithm>
#include <set>

#include "database/commands/messages/qun.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdDelAnswer = 568, kCmdMoveAnswer = 576;
constexpr size_t kTreeRequestHead = 32;
constexpr int64_t kMaxQunObjTable = 999;
constexpr size_t kMaxTaken = 10000;
constexpr int64_t kObjOverhead = 4096;
constexpr int32_t kFolderType = 0;
constexpr uint32_t kMoveRefused = static_cast<uint32_t>(-1), kMoveNotYours = static_cast<uint32_t>(-2);

std::string InGroup(int64_t qid) { return " and qid=" + std::to_string(qid); }

// The parent of an object of the group; -1 when there is none.
int64_t ParentOf(MYSQL* db, const QunObjTables& t, int64_t qid, int64_t oid) {
  std::string sql = "select pid from " + t.objects + " where oid=";
  AppendSqlInt(sql, oid);
  sql += InGroup(qid);
  std::string pid;
  return DoAndGetSqlString(db, sql, &pid) ? ParseInt64Text(pid.c_str()) : -1;
}

// Collects what of oids may go, folders with all they hold; restrict (when
// not 0) keeps other members' objects and so the folders that hold them.
// Folder by folder on a stack of its own, so a tree of any depth goes whole.
class QunObjCollector {
 public:
  QunObjCollector(MYSQL* db, const QunObjTables& t, int64_t qid, int64_t restrict_uid)
      : db_(db), t_(t), qid_(qid), restrict_uid_(restrict_uid) {}

  void Collect(const std::vector<int64_t>& oids) {
    std::vector<Level> stack;
    if (!Open(oids, &stack)) return;
    size_t closed = 0;  // what the level closed last took of its rows
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.emptying) {
        // A folder that keeps something stays.
        level.emptying = false;
        const Row& folder = level.rows[level.next - 1];
        path_.erase(folder.oid);
        if (closed == level.children) Take(level, folder);
        continue;
      }
      if (level.next == level.rows.size() || taken_.size() >= kMaxTaken) {
        closed = level.count;
        stack.pop_back();
        continue;
      }
      const Row r = level.rows[level.next++];
      if (taken_set_.count(r.oid) != 0) continue;
      if (r.type != kFolderType) {
        if (restrict_uid_ == 0 || r.uid == restrict_uid_) Take(level, r);
        continue;
      }
      std::vector<int64_t> children;
      std::string sql = "select oid from " + t_.objects + " where qid=";
      AppendSqlInt(sql, qid_);
      sql += " and pid=";
      AppendSqlInt(sql, r.oid);
      sql += " limit " + std::to_string(kMaxTaken);
      if (ForEachRow(db_, sql, [&](MYSQL_ROW row) { children.push_back(QunColInt(row, 0)); }) < 0) continue;
      // A child already going, or the folder itself or one above it (a loop
      // in a damaged tree), is left to the level that holds it.
      path_.insert(r.oid);
      std::erase_if(children, [&](int64_t id) { return path_.count(id) != 0 || taken_set_.count(id) != 0; });
      level.emptying = true;
      level.children = children.size();
      closed = 0;
      if (!children.empty()) Open(children, &stack);
    }
  }

  const std::vector<int64_t>& taken() const { return taken_; }
  int64_t freed() const { return freed_; }

 private:
  struct Row {
    int64_t oid, uid, datalen;
    int32_t type;
  };
  // The rows of one set of oids; rows[next - 1] is a folder whose contents
  // the level above this one collects while emptying is set.
  struct Level {
    std::vector<Row> rows;
    size_t next = 0, count = 0, children = 0;
    bool emptying = false;
  };

  bool Open(const std::vector<int64_t>& oids, std::vector<Level>* stack) {
    Level level;
    const std::string sql = "select oid,type,datalen,uid from " + t_.objects + " where oid in" + SqlIdList(oids) +
                            InGroup(qid_);
    if (ForEachRow(db_, sql, [&](MYSQL_ROW row) {
          level.rows.push_back({QunColInt(row, 0), QunColInt(row, 3), QunColInt(row, 2),
                                static_cast<int32_t>(QunColInt(row, 1))});
        }) < 0) {
      PrintLog(1, "CDbShare::DelQunObj,Error,MYSQL_QUERY,%s", SqlError(db_));
      return false;
    }
    stack->push_back(std::move(level));
    return true;
  }

  void Take(Level& level, const Row& r) {
    taken_.push_back(r.oid);
    taken_set_.insert(r.oid);
    freed_ += std::max<int64_t>(r.datalen, 0) + kObjOverhead;
    ++level.count;
  }

  MYSQL* db_;
  const QunObjTables& t_;
  int64_t qid_, restrict_uid_;
  std::vector<int64_t> taken_;
  std::set<int64_t> taken_set_, path_;
  int64_t freed_ = 0;
};

// A delete or move request: the group, a folder (the objects' or the
// destination) and (length - 32) / 8 oids.
struct TreeRequest {
  int64_t qid = 0;
  int64_t folder = 0;
  std::vector<int64_t> oids;
};
bool ReadTreeRequest(const DbRequest& req, TreeRequest* out) {
  if (req.body.size() < kTreeRequestHead + 8) return false;
  out->qid = LoadI64(req.body.data());
  out->folder = LoadI64(req.body.data() + 8);
  out->oids = ReadQunIds(req.body, kTreeRequestHead, kMaxTaken);
  return true;
}

}  // namespace

bool GetQunObjTables(MYSQL* db, int64_t qid, int64_t user, QunObjTables* out) {
  if (!MayReadQun(db, qid, user)) return false;
  std::string sql = "select table_idx from user_qun where qid=";
  AppendSqlInt(sql, qid);
  int32_t index = 0;
  if (!DoAndGetSqlTowValue2(db, sql, &index, nullptr)) return false;
  out->objects = SqlTableName("qun_obj_", index, 0, kMaxQunObjTable);
  out->data = SqlTableName("qun_obj_data_", index, 0, kMaxQunObjTable);
  out->index = index;
  return !out->objects.empty();
}

bool OpenQunObjTables(DbCmdContext& ctx, int64_t qid, QunObjTables* out) {
  ctx.Release();
  return GetQunObjTables(ctx.worker()->db(), qid, ctx.request().user_id, out);
}

bool IsQunFolder(MYSQL* db, const QunObjTables& t, int64_t qid, int64_t oid) {
  if (oid == 0) return true;
  std::string sql = "select count(*) from " + t.objects + " where oid=";
  AppendSqlInt(sql, oid);
  sql += InGroup(qid) + " and type=" + std::to_string(kFolderType);
  return DoAndGetSqlInt(db, sql) == 1;
}

void TouchQunObj(MYSQL* db, const QunObjTables& t, int64_t qid, int64_t oid, uint32_t time) {
  // Up to the top level at any depth; a chain that loops ends where it comes back.
  std::set<int64_t> seen;
  while (oid > 0 && seen.insert(oid).second) {
    std::string sql = "update " + t.objects + " set mtime=";
    AppendSqlUint(sql, time);
    sql += " where oid=";
    AppendSqlInt(sql, oid);
    sql += InGroup(qid);
    RunSql(db, sql);
    oid = ParentOf(db, t, qid, oid);
  }
}

void DealDelQunObjCmd(DbCmdContext& ctx) {
  TreeRequest r;
  QunObjTables t;
  if (!ReadTreeRequest(ctx.request(), &r) || !OpenQunObjTables(ctx, r.qid, &t)) return;
  const int64_t qid = r.qid, folder = r.folder, caller = ctx.request().user_id;
  const std::vector<int64_t>& oids = r.oids;
  const uint32_t now = ctx.now();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select usebytes from user_qun where qid=";
  AppendSqlInt(sql, qid);
  const int64_t usebytes = DoAndGetSqlInt(db, sql);
  const int64_t owner = QunOwner(db, qid);
  if (owner < 0 || usebytes < 0) return;
  // The owner deletes anything; a member only what it stored.
  const int64_t restrict_uid = owner == caller ? 0 : caller;
  QunObjCollector collector(db, t, qid, restrict_uid);
  collector.Collect(oids);
  const std::vector<int64_t>& taken = collector.taken();
  const int64_t freed = collector.freed();
  if (!taken.empty()) {
    const std::string list = SqlIdList(taken);
    if (!RunSql(db, "delete from " + t.objects + " where oid in" + list + InGroup(qid))) {
      PrintLog(1, "CDbShare::DelQunObj,Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
    // The data rows carry no group: their oids came from this group's rows.
    RunSql(db, "delete from " + t.data + " where oid in" + list);
    sql = "update user_qun set usebytes=";
    AppendSqlInt(sql, std::max<int64_t>(usebytes - freed, 0));
    sql += " where qid=";
    AppendSqlInt(sql, qid);
    RunSql(db, sql);
    TouchQunObj(db, t, qid, folder, now);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDelAnswer, static_cast<uint32_t>(taken.size()));
}

void DealMoveQunObjCmd(DbCmdContext& ctx) {
  TreeRequest r;
  QunObjTables t;
  if (!ReadTreeRequest(ctx.request(), &r) || !OpenQunObjTables(ctx, r.qid, &t)) return;
  const int64_t qid = r.qid, dest = r.folder, caller = ctx.request().user_id;
  const std::vector<int64_t>& oids = r.oids;
  const uint32_t now = ctx.now();
  MYSQL* db = ctx.worker()->db();
  const std::string list = SqlIdList(oids);
  uint32_t result = 0;
  if (QunOwner(db, qid) != caller) {
    std::string sql = "select count(*) from " + t.objects + " where oid in" + list + InGroup(qid) + " and uid!=";
    AppendSqlInt(sql, caller);
    if (DoAndGetSqlInt(db, sql) != 0) result = kMoveNotYours;
  }
  // The destination must be a folder of this group and lie outside what moves.
  if (result == 0 && !IsQunFolder(db, t, qid, dest)) result = kMoveRefused;
  // Up to the top level at any depth; a chain that loops never reaches it,
  // and what moved there would drop out of the tree.
  std::set<int64_t> seen;
  for (int64_t up = dest; result == 0 && up > 0; up = ParentOf(db, t, qid, up)) {
    if (std::find(oids.begin(), oids.end(), up) != oids.end() || !seen.insert(up).second) result = kMoveRefused;
  }
  if (result == 0) {
    std::string sql = "update " + t.objects + " set pid=";
    AppendSqlInt(sql, dest);
    sql += " where oid in" + list + InGroup(qid);
    if (!RunSql(db, sql)) {
      PrintLog(1, "CDbShare::MoveQunObj,Error,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
    TouchQunObj(db, t, qid, dest, now);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdMoveAnswer, result);
}
