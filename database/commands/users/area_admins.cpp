// The area administrators' records: list (189), create or change (191) and
// delete (193) by the system administrator, and an area administrator's
// own password (197).
#include <algorithm>
#include <cstring>

#include "database/commands/users/area_admin_live.h"
#include "database/commands/users/area_admin_rec.h"
#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/log_text.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdListAnswer = 190, kCmdSetAnswer = 192, kCmdDeleteAnswer = 194, kCmdPasswordAnswer = 198;
// The compact record ends at 1836 and has its rights at 1428, where the full record keeps the
// favourite folders, so it cannot carry that list.
constexpr size_t kCompactSize = 1836, kCompactRightsOffset = 1428;
constexpr int32_t kLastNewAreaId = 9500;
constexpr size_t kMaxDeleteIds = 500;
constexpr size_t kPasswordText = 16;

}  // namespace

// Builds one fixed-size record per row and answers them back to back, with their number as the
// answer's value. The request's value picks the layout: 0 asks for the compact record, anything
// else for the full one.
void DealGetAreaAdminsCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const bool compact = ctx.request().value == 0;
  if (!caller.system_admin()) {
    AnswerRefused(ctx, kCmdListAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  int count = 0;
  const int n = ForEachRow(
      db, std::string("select ") + kAreaAdminColumns + " from area_admin",
      [&](MYSQL_ROW row) {
        // Each row starts from a zeroed record, so name and password stay zero-terminated: at most
        // 31 of 32 and 19 of 20 bytes are copied.
        std::vector<uint8_t> rec(kAreaAdminRecSize, 0);
        StoreI32(rec.data(), ParseIntText(RowText(row, kAreaColId)));
        memcpy(rec.data() + kAreaAdminNameOffset, RowText(row, kAreaColName),
               std::min<size_t>(strlen(RowText(row, kAreaColName)), 31));
        memcpy(rec.data() + kAreaAdminPasswdOffset, RowText(row, kAreaColPasswd),
               std::min<size_t>(strlen(RowText(row, kAreaColPasswd)), 19));
        for (int i = 0; i < 4; ++i) {
          // The four lists sit in columns 3 to 6, in the order of kAreaAdminLists. A stored list
          // that is too long is cut here, so one such row does not spoil the whole answer.
          DecodeAreaAdminList(RowText(row, kAreaColFirstList + i), kAreaAdminLists[i], rec.data(), false);
        }
        const int64_t rights = ParseInt64Text(RowText(row, kAreaColRights));
        StoreI64(rec.data() + kAreaAdminRightsOffset, rights);
        if (compact) {
          rec.resize(kCompactSize);
          // This must follow the decoding of the lists: it clears the favourite folders and their
          // count left from 1428 on before the rights take the first 8 of those bytes.
          std::fill(rec.begin() + kCompactRightsOffset, rec.end(), 0);
          StoreI64(rec.data() + kCompactRightsOffset, rights);
        }
        out.insert(out.end(), rec.begin(), rec.end());
        ++count;
      });
  // A failed query is logged and left unanswered, so the console does not take it for an empty
  // list.
  if (n < 0) {
    PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_GET_AREA_ADMIN,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdListAnswer, static_cast<uint32_t>(count), out);
}

// Stores the record sent by the console, as a new row when its id is 0 and over the existing one
// otherwise. Fields are taken out first, the database work runs between Release and TakeBack, and
// the answer's value is 1 for stored and 0 for not stored.
void DealSetAreaAdminCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t> rec = ctx.request().body;
  // Only the system administrator shapes the area administrators.
  if (!caller.system_admin()) {
    AnswerRefused(ctx, kCmdSetAnswer);
    return;
  }
  int32_t id = LoadI32(rec.data());
  const std::string name = FieldText(rec.data() + kAreaAdminNameOffset, 32);
  const std::string passwd = FieldText(rec.data() + kAreaAdminPasswdOffset, 20);
  const int64_t rights = AreaAdminRights(rec);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Taken before the search below, which overwrites id with the one it finds.
  const bool is_new = id == 0;
  bool unread = false;
  if (is_new) {
    // Takes the lowest free id: 0 from the query means no such row, so the candidate is kept and
    // the loop ends. If the first id is taken and the second is free, the second is used. A
    // negative result is a failed read and stops the search with id still 0.
    for (int32_t candidate = kFirstAreaAdminId; candidate <= kLastNewAreaId && id == 0 && !unread; ++candidate) {
      std::string sql = "select 1 from area_admin where id=";
      AppendSqlInt(sql, candidate);
      const int64_t taken = DoAndGetSqlInt(db, sql);
      unread = taken < 0;
      if (taken == 0) id = candidate;
    }
    // Every id a new one may take is taken: nothing stored, nothing answered.
    if (id == 0 && !unread) return;
  }
  // The id range of area administrators only; a new one needs a password.
  // Anything else is not stored, as a failed statement.
  if (!IsAreaAdminId(id) || name.empty() || (is_new && passwd.empty())) {
    if (ctx.TakeBack()) ctx.Answer(1, kCmdSetAnswer, 0);
    return;
  }
  std::string lists[4];
  for (int i = 0; i < 4; ++i) lists[i] = EncodeAreaAdminList(rec.data(), kAreaAdminLists[i]);
  std::string sql;
  if (is_new) {
    LoginServiceLog(ctx, "Administrator created a domain administrator:%s", LogSafeText(name).c_str());
    sql = std::string("insert into area_admin(") + kAreaAdminColumns + ") values(";
    AppendSqlInt(sql, id);
    // The values must follow the order of kAreaAdminColumns: id, name, password, the four lists,
    // then the rights.
    for (const std::string* text : std::initializer_list<const std::string*>{&name, &passwd, &lists[0], &lists[1], &lists[2], &lists[3]}) {
      sql += ",";
      AppendSqlText(sql, *text);
    }
    sql += ",";
    AppendSqlInt(sql, rights);
    sql += ")";
  } else {
    LoginServiceLog(ctx, "Administrator changed domain administrator[%s] settings", LogSafeText(name).c_str());
    sql = "update area_admin set name=";
    AppendSqlText(sql, name);
    // An empty password field keeps the stored one.
    if (!passwd.empty()) {
      sql += ",passwd=";
      AppendSqlText(sql, passwd);
    }
    for (int i = 0; i < 4; ++i) {
      // Column name and text share the index i, so lists[i] must have been encoded from
      // kAreaAdminLists[i].
      sql += std::string(",") + kAreaAdminLists[i].column + "=";
      AppendSqlText(sql, lists[i]);
    }
    sql += ",rightb=";
    AppendSqlInt(sql, rights);
    sql += " where id=";
    AppendSqlInt(sql, id);
  }
  const bool ok = RunSql(db, sql);
  // The statement holds the password digest: the log names the record only.
  if (!ok) PrintLog(1, "DsDbManager::DealCmd,CMD_ADMIN_SET_AREA_ADMIN,id=%d,%s", id, SqlError(db));
  // A logged-in area administrator works under its new record at once.
  DsCommu* engine = ctx.host()->Engine();
  // This has to wait for the update, because it reads the row back from the table. It also comes
  // before TakeBack, as it must be called without a slot lock. A new administrator has no session
  // yet, so it is skipped.
  if (ok && !is_new && engine != nullptr) ApplyAreaAdminChange(ctx, *engine, id);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetAnswer, ok ? 1 : 0);
}

// Deletes the listed records and ends the online sessions of those ids. Unlike the set command,
// the answer's value is 0 for success and -1, sent as an unsigned number, for a failed delete.
void DealDeleteAreaAdminsCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  // Bytes after the last full id do not count: 10 bytes make 2 ids. An empty list gives 0 and is
  // dropped by the next test.
  const size_t count = body.size() / 4;
  if (count < 1 || count > kMaxDeleteIds) return;  // a malformed list is not answered
  if (!caller.system_admin()) {
    AnswerRefused(ctx, kCmdDeleteAnswer);
    return;
  }
  const std::vector<int32_t> ids = ReadIdList(body, kMaxDeleteIds);
  ctx.Release();
  LoginServiceLog(ctx, "Administrator deleted %d domain administrators", static_cast<int>(ids.size()));
  const bool ok = RunLogged(ctx, "delete from area_admin where id in" + SqlIdList(ids),
                            "DsDbManager::DealCmd,CMD_ADMIN_DEL_AREA_ADMIN");
  if (DsCommu* engine = ctx.host()->Engine()) {
    DropOnlineSessions(ctx, *engine, std::vector<int64_t>(ids.begin(), ids.end()));
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdDeleteAnswer, ok ? 0 : static_cast<uint32_t>(-1));
}

// Changes the password of the area administrator who is logged in. The row is chosen by the login
// id and not by anything in the body, so a request cannot name another administrator. Only success
// is answered with 0; a failed update is logged.
void DealAreaAdminPasswordCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  // The text is read before Release, and at most 16 bytes of the body are looked at.
  const std::string passwd = FieldText(body.data(), kPasswordText);
  if (!caller.area_admin()) {
    AnswerRefused(ctx, kCmdPasswordAnswer);
    return;
  }
  // No login takes an empty password: refused as a failed change is, unanswered.
  if (passwd.empty()) return;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "update area_admin set passwd=";
  AppendSqlText(sql, passwd);
  sql += " where id=";
  AppendSqlInt(sql, caller.id());
  if (!RunSql(db, sql)) {
    PrintLog(0x20, "DsDbManager::DealCmd,err,update area_admin password id=%lld,%s", static_cast<long long>(caller.id()),
             SqlError(db));
    return;
  }
  LoginServiceLog(ctx, "Domain administrator[%lld] changed the password", static_cast<long long>(caller.id()));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdPasswordAnswer, 0);
}
