/*
 * Runs service commands on a database worker's own connection and answers the caller. The handlers
 * look at the caller's rank first, then call Release before their SQL and TakeBack before the
 * final answer; when TakeBack fails, the SQL already run stands but nothing is answered. The blob
 * move is built to be repeated: rows already copied are skipped, and the old column is dropped
 * only after the whole table has been checked. The login switch saves its row first and only then
 * changes the shared flag and the running link.
 */
#include "database/commands/service/service_admin.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "platform/threads/clock.h"

namespace {

constexpr uint16_t kCmdSpeedAnswer = 176, kCmdUpgradeAnswer = 206, kCmdGetCfgAnswer = 224, kCmdSetCfgAnswer = 226,
                   kCmdAuthAnswer = 322;
constexpr size_t kSpeedAnswerSize = 48;
constexpr size_t kAdminCfgSize = 160;
// A 160-byte record makes 216 base64 characters with padding, so a stored record fits under this
// limit and longer text is turned down before it is decoded.
constexpr size_t kMaxCfgText = 250;
// Atomic because it can be set while a worker reads it.
std::atomic<uint64_t> g_speed_test_ms{5000};

const char* kUpgradeError = "DsDbManager::DealCmd CMD_ADMIN_MYSQL_DB_UPGRADE,Error,MYSQL_QUERY,%s";

// Inserts rows for the test's time; the number inserted.
template <typename InsertOne>
int64_t InsertFor(uint64_t ms, InsertOne&& insert_one) {
  // The clock is read before each insert, so the last one may end after the limit, and a limit of
  // 0 inserts nothing.
  const uint64_t start = MonotonicMs();
  int64_t rows = 0;
  while (MonotonicMs() - start < ms) {
    insert_one();
    ++rows;
  }
  return rows;
}

// A console configuration text back into its record; false when it is not one.
bool DecodeAdminCfg(const std::string& text, uint8_t out[kAdminCfgSize]) {
  // The out buffer is written only after both length checks have passed, so a false return leaves
  // it as the caller had it.
  if (text.empty() || text.size() > kMaxCfgText) return false;
  std::vector<uint8_t> bytes;
  Base64DecodeLoose(text.c_str(), bytes);
  if (bytes.size() != kAdminCfgSize) return false;
  memcpy(out, bytes.data(), kAdminCfgSize);
  return true;
}

// The upgrade loop counts kMoved and kPassed as done, but reports progress for kMoved alone;
// kFailed ends the loop.
enum class BlobMove { kMoved, kPassed, kFailed };

// Moves one shared-library object's blob into share_lib_data. A folder, or
// a row gone meanwhile, holds none and is passed over.
BlobMove MoveOneBlob(DbCmdContext& ctx, int64_t id) {
  DsDbManager* worker = ctx.worker();
  std::string sql = "select type,octet_length(data) from share_lib where id=";
  AppendSqlInt(sql, id);
  int32_t type = 0;
  int64_t length = -1;
  // The stored bytes themselves are measured: the length columns may be stale.
  if (!worker->DoAndGetSqlTowValue2(sql, &type, &length) || type == 0) return BlobMove::kPassed;
  std::string insert = "insert into share_lib_data(id,dlen,data) values(";
  AppendSqlInt(insert, id);
  insert += ",";
  AppendSqlInt(insert, length);
  if (length <= 0) {
    // An empty blob is carried over as empty, so the move stays complete.
    insert += ",'')";
    return RunSql(worker->db(), insert) ? BlobMove::kMoved : BlobMove::kFailed;
  }
  sql = "select data from share_lib where id=";
  AppendSqlInt(sql, id);
  DmBlob blob;
  // The length is tested first, so a blob over the limit is never fetched; it ends the upgrade,
  // since the column cannot be dropped without it.
  if (length > kMaxBlobBytes || worker->GetBlobData(sql, &blob, length) != 0) {
    LoginServiceLog(ctx, "Upgrade mysql db error,GetBlobData id=%lld,len=%d", static_cast<long long>(id),
                    static_cast<int>(length));
    PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_MYSQL_DB_UPGRADE,Error,GetBlobData, id=%lld,len=%d",
             static_cast<long long>(id), static_cast<int>(length));
    return BlobMove::kFailed;
  }
  insert += ",?)";
  // The bytes go in through the statement's placeholder and not as SQL text, so they need no
  // escaping.
  if (worker->SaveBlobOpt(insert, blob.get(), static_cast<uint64_t>(length)) != 0) {
    LoginServiceLog(ctx, "Upgrade mysql db error,SaveBlobOpt id=%lld,len=%d", static_cast<long long>(id),
                    static_cast<int>(length));
    PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_MYSQL_DB_UPGRADE,Error,SaveBlobData, id=%lld,len=%d",
             static_cast<long long>(id), static_cast<int>(length));
    return BlobMove::kFailed;
  }
  return BlobMove::kMoved;
}

// True when every object with data has an equally long copy.
bool UpgradeVerified(MYSQL* db) {
  // This counts the objects that break the rule, so a negative result from a failed query is not
  // taken as verified either. The left join keeps objects without a copy in the count, and a null
  // blob counts as length 0, which agrees with the empty copy made for it. Lengths are compared,
  // not contents.
  return DoAndGetSqlInt(db,
                        "select count(*) from share_lib s left join share_lib_data d on d.id=s.id where s.type<>0 and "
                        "(d.id is null or octet_length(d.data)<>ifnull(octet_length(s.data),0))") == 0;
}

}  // namespace

void SetDbSpeedTestMs(uint64_t ms) { g_speed_test_ms = ms; }

void DealDbSpeedTestCmd(DbCmdContext& ctx) {
  if (!ctx.scope().login().system_admin()) {
    AnswerRefused(ctx, kCmdSpeedAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Tables left by a run that was cut short would make the creates fail, so they are dropped
  // first; the drop fails harmlessly when there are none.
  RunSql(db, "drop table ds_dbtest1");
  RunSql(db, "drop table ds_dbtest2");
  RunSql(db, "create table ds_dbtest1 (id bigint primary key,name char(32) not null, passwd char(20) not null, ctime int unsigned not null)");
  RunSql(db, "create table ds_dbtest2 (id bigint primary key,name char(32) not null, ctime int unsigned not null, msgb mediumblob)");
  // Read once, so that both halves and the division below use the same time even if the setting
  // changes during the test.
  const uint64_t ms = g_speed_test_ms.load();
  const int64_t first = InsertFor(ms, [&] {
    std::string sql = "insert into ds_dbtest1 (id,name,passwd,ctime) values(";
    AppendSqlInt(sql, DbRandom63());
    sql += ",";
    AppendSqlText(sql, RandomLowerString(10));
    sql += ",";
    AppendSqlText(sql, RandomLowerString(10));
    sql += ",";
    AppendSqlUint(sql, static_cast<uint32_t>(WallSeconds()));
    sql += ")";
    RunSql(db, sql);
  });
  const int64_t second = InsertFor(ms, [&] {
    std::string sql = "insert into ds_dbtest2 (id,name,ctime,msgb) values(";
    AppendSqlInt(sql, DbRandom63());
    sql += ",";
    AppendSqlText(sql, RandomLowerString(10));
    sql += ",";
    AppendSqlUint(sql, static_cast<uint32_t>(WallSeconds()));
    sql += ",?)";
    // Lengths run from 500 to 1499 bytes; the mask keeps the random number small and non-negative
    // before the remainder is taken.
    const std::string blob = RandomLowerString(500 + static_cast<size_t>((DbRandom63() & 0x7fffffff) % 1000));
    ctx.worker()->SaveBlobOpt(sql, blob.data(), blob.size());
  });
  RunSql(db, "drop table ds_dbtest1");
  RunSql(db, "drop table ds_dbtest2");
  uint8_t answer[kSpeedAnswerSize] = {};
  // Whole seconds, at least 1 so that the division holds: 1200 rows in 5000 ms give 240 a second,
  // while a time of 200 ms gives the plain row count.
  const int64_t seconds = std::max<int64_t>(1, static_cast<int64_t>(ms / 1000));
  StoreI32(answer, static_cast<int32_t>(first / seconds));
  StoreI32(answer + 4, static_cast<int32_t>(second / seconds));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSpeedAnswer, 0, answer);
}

void DealDbUpgradeCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  if (!caller.system_admin()) {
    AnswerRefused(ctx, kCmdUpgradeAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  LoginServiceLog(ctx, "Start upgrade mysql db");
  std::vector<int64_t> ids;
  if (ForEachRow(db, "select id from share_lib", [&](MYSQL_ROW row) { ids.push_back(ParseInt64Text(row[0])); }) < 0) {
    PrintLog(1, kUpgradeError, SqlError(db));
    return;
  }
  size_t done = 0;
  // The done counter rises only when an iteration ends normally or by continue. A break leaves it
  // below the number of ids, which is how the check after the loop knows the move was cut short.
  for (size_t i = 0; i < ids.size(); ++i, ++done) {
    std::string sql = "select 1 from share_lib_data where id=";
    AppendSqlInt(sql, ids[i]);
    const int64_t moved = DoAndGetSqlInt(db, sql);
    if (moved < 0) {
      PrintLog(1, kUpgradeError, SqlError(db));
      break;
    }
    // A copy from an earlier run is kept, so a repeated command resumes where the last one
    // stopped. Its length is still checked at the end.
    if (moved == 1) continue;
    const BlobMove step = MoveOneBlob(ctx, ids[i]);
    if (step == BlobMove::kFailed) break;
    // Progress is told for each blob moved, not for what is passed over.
    if (step == BlobMove::kMoved && ctx.TakeBack()) {
      // Progress runs from 1 to 100 and so never looks like the final 0 or -1: with 200 ids, index
      // 50 gives 26 and index 199 gives 100.
      ctx.Answer(1, kCmdUpgradeAnswer, static_cast<uint32_t>(1 + i * 100 / ids.size()));
      ctx.Release();
    }
  }
  int32_t result = -1;
  // The old column goes only when every blob is in its new place.
  if (done == ids.size() && UpgradeVerified(db)) {
    LoginServiceLog(ctx, "Upgrade mysql db OK");
    if (RunSql(db, "alter table share_lib drop column data")) result = 0;
  } else {
    LoginServiceLog(ctx, "Upgrade mysql db failed,transfer=%d,%d", static_cast<int>(done), static_cast<int>(ids.size()));
  }
  // Offered again, so that a later 205 finishes the move.
  if (result != 0) ctx.host()->SetDbNeedUpgrade(1);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdUpgradeAnswer, static_cast<uint32_t>(result));
}

void DealGetAdminCfgCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const uint32_t value = ctx.request().value;
  ctx.Release();
  uint8_t rec[kAdminCfgSize] = {};
  // Other callers are not refused here: they get the same all-zero record as an administrator with
  // nothing stored or with text that does not decode.
  if (caller.administrator()) {
    std::string sql = "select config from admin_cfg where id=";
    AppendSqlInt(sql, caller.id());
    std::string text;
    if (ctx.worker()->DoAndGetSqlString(sql, &text) && !DecodeAdminCfg(text, rec)) memset(rec, 0, sizeof(rec));
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdGetCfgAnswer, value, rec);
}

void DealSetAdminCfgCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  if (body.size() != kAdminCfgSize) return;  // not a record: not answered
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdSetCfgAnswer);
    return;
  }
  std::string text;
  // Encoded before Release, so the request body is not read after it.
  Base64UrlEncode(body.data(), static_cast<int>(body.size()), text);
  ctx.Release();
  std::string sql = "insert into admin_cfg(id,config) values (";
  AppendSqlInt(sql, caller.id());
  sql += ",";
  AppendSqlText(sql, text);
  sql += ") ON DUPLICATE KEY UPDATE config=";
  AppendSqlText(sql, text);
  const bool ok = RunLogged(ctx, sql, "DsDbManager::DealCmd,CMD_ADMIN_SET_ADMIN_CFG");
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetCfgAnswer, ok ? 0 : static_cast<uint32_t>(-1));
}

void DealSetAuthFromServerCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  if (!caller.system_admin()) {
    AnswerRefused(ctx, kCmdAuthAnswer);
    return;
  }
  // Only 1 switches it on; any other value, such as 2 or -1, is stored as 0.
  const int32_t value = static_cast<int32_t>(ctx.request().value) == 1 ? 1 : 0;
  ctx.Release();
  std::string sql = "insert into sys_cfg(name,value) values('AuthFromDravikServer',";
  AppendSqlText(sql, std::to_string(value));
  sql += ") ON DUPLICATE KEY UPDATE value=";
  AppendSqlText(sql, std::to_string(value));
  const bool ok = RunLogged(ctx, sql, "DsDbManager::DealCmd,CMD_ADMIN_SET_AUTH_FROM_SRV");
  // Memory and the link follow the saved row. When the save fails both stay as they were, so the
  // running service does not differ from what the table says.
  if (ok) {
    g_dbShared.m_iAuthFromDravikServer = value;
    if (value == 1) {
      ctx.host()->StartPublicLink();
    } else {
      ctx.host()->StopPublicLink();
    }
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdAuthAnswer, ok ? 0 : static_cast<uint32_t>(-1));
}
