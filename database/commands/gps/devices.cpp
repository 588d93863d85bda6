// The administrators' device commands: a device's binding asked of the
// device server (57), a binding asked for (95), the device list (251), a
// binding written here (257) and a command for a device (505). All but 257
// are answered later, when the device server's answer comes back on the
// link (link.cpp). An area administrator binds, asks about and
// lists only the devices of its users (and those bound to nobody).
#include <cstring>
#include <vector>

#include "database/commands/gps/gps.h"
#include "database/commands/users/records.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "server/session/ds_connect.h"

namespace {

constexpr uint16_t kCmdGetBindAnswer = 58, kCmdBindAnswer = 96, kCmdSetBindAnswer = 258;
constexpr uint16_t kCmdDevCmd = 505, kCmdDevCmdReply = 506;
constexpr uint16_t kCmdGetDevBind = 511, kCmdGetDevBindReply = 512;
constexpr uint16_t kCmdGetDevList = 513, kCmdGetDevListReply = 514;
constexpr uint32_t kSetBindRefused = 0, kSetBindBound = 1, kSetBindUnbound = 2;

// Sends 511 with the record for the asking session; its 512 comes back to it.
void AskBinding(DbCmdContext& ctx, std::vector<uint8_t> rec) {
  const DbRequest& req = ctx.request();
  StoreI32(rec.data() + kDevBindSocketOffset, req.fd);
  const std::vector<uint8_t> sent = rec;
  const std::string tag = GpsPendingTag(kCmdGetDevBindReply, LoadI64(rec.data()));
  if (!SendForSession(ctx.host(), req.fd, req.conn_id, kCmdGetDevBind, 0, sent, tag, std::move(rec))) {
    PrintLog(0x20, "DsDbManager::DealCmd,511 not sent,the gps link is not logged in");
  }
}

}  // namespace

void DealGetDevBindCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const int64_t device = LoadI64(req.body.data());
  ctx.Release();
  std::string sql = "select uid,devname,btime,shareqid from user_dev_bind where devid=";
  AppendSqlInt(sql, device);
  std::vector<uint8_t> rec(kDevBindRecSize, 0);
  StoreI64(rec.data(), device);
  const int rows = ForEachRow(ctx.worker()->db(), sql, [&](MYSQL_ROW row) {
    StoreI64(rec.data() + kDevBindUserOffset, ParseInt64Text(RowText(row, 0)));
    PutDevBindName(rec.data(), RowText(row, 1));
    StoreU32(rec.data() + kDevBindTimeOffset, static_cast<uint32_t>(ParseInt64Text(RowText(row, 2))));
    StoreI32(rec.data() + kDevBindShareOffset, ParseIntText(RowText(row, 3)));
  });
  if (rows < 0) {
    PrintLog(0x20, "DsDbManager::DealCmd,CMD_ADMIN_GET_DEV_BIND,strSql=[%s],%s", sql.c_str(),
             SqlError(ctx.worker()->db()));
    return;
  }
  // A device bound to a user outside the asker's scope is not shown to it.
  const int64_t bound = LoadI64(rec.data() + kDevBindUserOffset);
  if (bound > 0 && !ctx.scope().BindsDeviceOf(ctx.worker()->db(), bound)) {
    std::vector<uint8_t> asked(kDevBindRecSize, 0);
    StoreI64(asked.data(), device);
    if (ctx.TakeBack()) ctx.Answer(1, kCmdGetBindAnswer, static_cast<uint32_t>(-1), asked);
    return;
  }
  StoreI32(rec.data() + kDevBindQueryOffset, 1);
  AskBinding(ctx, std::move(rec));
}

void DealBindDevCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  std::vector<uint8_t> rec(req.body.begin(), req.body.end());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select 1 from user_dev_bind where devid=";
  AppendSqlInt(sql, LoadI64(rec.data()));
  // Bound already (or unreadable), or for a user outside the asker's scope:
  // refused at once; a device moves only by 257.
  if (!ctx.scope().BindsDeviceOf(db, LoadI64(rec.data() + kDevBindUserOffset)) || DoAndGetSqlInt(db, sql) != 0) {
    if (ctx.TakeBack()) ctx.Answer(1, kCmdBindAnswer, static_cast<uint32_t>(-1), rec);
    return;
  }
  AskBinding(ctx, std::move(rec));
}

void DealGetDevListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (!SendForSession(ctx.host(), req.fd, req.conn_id, kCmdGetDevList, static_cast<uint32_t>(req.fd), {},
                      GpsPendingTag(kCmdGetDevListReply))) {
    PrintLog(0x20, "DsDbManager::DealCmd,513 not sent,the gps link is not logged in");
  }
}

void KeepDevicesOfScope(DbHost* host, MYSQL* db, int fd, int32_t conn_id, std::vector<uint8_t>* list) {
  ClientLock session = host->LockClient(fd, conn_id);
  if (!session) {
    list->clear();
    return;
  }
  const RequestScope scope = host->ReadScope(session.get());
  session.Unlock();  // the checks below run SQL
  if (scope.login().system_admin()) return;
  // A session ended since it asked hears nothing of the list.
  if (scope.login().id() == 0) {
    list->clear();
    return;
  }
  // An area administrator sees its users' devices and those bound to nobody.
  std::vector<uint8_t> kept;
  for (size_t at = 0; at + kDevBindRecSize <= list->size(); at += kDevBindRecSize) {
    const int64_t user = LoadI64(list->data() + at + kDevBindUserOffset);
    if (user > 0 && !scope.BindsDeviceOf(db, user)) continue;
    kept.insert(kept.end(), list->begin() + static_cast<std::ptrdiff_t>(at),
                list->begin() + static_cast<std::ptrdiff_t>(at + kDevBindRecSize));
  }
  *list = std::move(kept);
}

void DealSendUserDevCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  std::vector<uint8_t> rec(req.body.begin(), req.body.end());
  StoreI32(rec.data() + kDevCmdSocketOffset, req.fd);
  if (!SendForSession(ctx.host(), req.fd, req.conn_id, kCmdDevCmd, 1, rec, GpsPendingTag(kCmdDevCmdReply))) {
    PrintLog(0x20, "DsDbManager::DealCmd,505 not sent,the gps link is not logged in");
  }
}

void DealSetUserDevBindCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const uint8_t* rec = req.body.data();
  const int64_t device = LoadI64(rec);
  const int64_t user = LoadI64(rec + kDevBindUserOffset);
  const std::string name = DevBindName(rec);
  const int32_t share = LoadI32(rec + kDevBindShareOffset);
  const uint32_t now = ctx.now();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select uid from user_dev_bind where devid=";
  AppendSqlInt(sql, device);
  const int64_t owner = DoAndGetSqlInt(db, sql);
  const std::string info = "IMEI: " + std::to_string(device);
  uint32_t result = kSetBindRefused;
  const int64_t users_device = user > 0 ? GetUserDevId(db, user) : 0;
  if (users_device != 0 && users_device != device) {
    // A user keeps one device (or its device could not be read): nothing changes.
    result = kSetBindRefused;
  } else if (user <= 0 && name.empty()) {
    sql = "delete from user_dev_bind where devid=";
    AppendSqlInt(sql, device);
    if (RunLogged(ctx, sql, "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_DEV_BIND")) result = kSetBindUnbound;
  } else {
    sql = "insert into user_dev_bind(devid,uid,devname,btime,shareqid) values(";
    AppendSqlInt(sql, device);
    sql += ",";
    AppendSqlInt(sql, user);
    sql += ",";
    AppendSqlText(sql, name);
    sql += ",";
    AppendSqlUint(sql, now);
    sql += ",";
    AppendSqlInt(sql, share);
    sql += ") ON DUPLICATE KEY UPDATE uid=";
    AppendSqlInt(sql, user);
    sql += ",devname=";
    AppendSqlText(sql, name);
    sql += ",shareqid=";
    AppendSqlInt(sql, share);
    if (RunLogged(ctx, sql, "DsDbManager::DealCmd,CMD_ADMIN_SET_USER_DEV_BIND")) result = kSetBindBound;
  }
  // The events tell what changed: the old owner lost the device, the new one got it.
  if (result != kSetBindRefused) {
    if (owner > 0 && owner != user) AddUserGpsEvent(db, owner, device, {.event = kGpsEventTaken}, info, now);
    if (result == kSetBindBound && user > 0) AddUserGpsEvent(db, user, device, {.event = kGpsEventBound}, info, now);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetBindAnswer, result);
}
