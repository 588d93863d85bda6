// The packets the GPS device server link forwards to the workers (event
// list 6): device reports (499, report.cpp), answers to device
// commands (506), binding answers (512) and device lists (514). Answers go
// to the session that asked, found by its socket and connection id.
#include <cstring>
#include <map>
#include <vector>

#include "database/commands/gps/gps.h"
#include "database/commands/users/records.h"
#include "database/core/db_host.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "platform/threads/clock.h"
#include "server/engine/skb.h"

namespace {

// Takes one packet per call from the host's GPS queue, checks its declared length against the
// bytes received and dispatches on the command. Each reply handler first claims the waiting
// request with TakeGpsPending, which yields the connection id, and drops the answer with a log
// line if there is none. A binding reply may then add a row to user_dev_bind, and a list reply is
// merged with that table, before SendToAskingSession passes the result on.
constexpr uint16_t kCmdGetBindAnswer = 58, kCmdBindAnswer = 96, kCmdDevListAnswer = 252;
constexpr uint16_t kCmdDevReport = 499, kCmdDevCmdReply = 506, kCmdGetDevBindReply = 512, kCmdGetDevListReply = 514;

void DealDevCmdReply(DbHost* host, std::span<const uint8_t> body) {
  // The socket is a 4-byte field at this offset, so a shorter body would be read past its end.
  if (body.size() < kDevCmdSocketOffset + 4) return;
  const int fd = LoadI32(body.data() + kDevCmdSocketOffset);
  int32_t conn_id = 0;
  if (!TakeGpsPending(host, fd, GpsPendingTag(kCmdDevCmdReply), &conn_id)) {
    PrintLog(1, "CDbGps::DealDmSrvCmd,506 for no waiting command,fd=%d", fd);
    return;
  }
  SendToAskingSession(host, fd, conn_id, kCmdDevCmdReply, 0, body);
}

void DealBindReply(DsDbManager* worker, DbHost* host, std::span<const uint8_t> body, int32_t result, uint32_t now) {
  if (body.size() != kDevBindRecSize) return;
  const int fd = LoadI32(body.data() + kDevBindSocketOffset);
  const int64_t device = LoadI64(body.data());
  int32_t conn_id = 0;
  std::vector<uint8_t> asked;
  // The device id is part of the tag, so bindings of different devices asked over one socket stay
  // apart: device 77 waits under "512:77". The size check on the kept request covers the fixed
  // offsets read from it below.
  if (!TakeGpsPending(host, fd, GpsPendingTag(kCmdGetDevBindReply, device), &conn_id, &asked) ||
      asked.size() != kDevBindRecSize) {
    PrintLog(1, "CDbGps::DealDmSrvCmd,512 for no waiting request,fd=%d", fd);
    return;
  }
  // What is stored is what the administrator asked for; the device server
  // only allows it.
  const bool query = LoadI32(asked.data() + kDevBindQueryOffset) != 0;
  // A query only asks about a binding, so it never writes a row; a result of 0 or less stores
  // nothing either.
  if (result > 0 && !query) {
    MYSQL* db = worker->db();
    const int64_t user = LoadI64(asked.data() + kDevBindUserOffset);
    std::string sql = "insert into user_dev_bind(devid,uid,devname,btime) values(";
    AppendSqlInt(sql, device);
    sql += ",";
    AppendSqlInt(sql, user);
    sql += ",";
    AppendSqlText(sql, DevBindName(asked.data()));
    sql += ",";
    AppendSqlUint(sql, now);
    sql += ")";
    if (RunSql(db, sql)) {
      AddUserGpsEvent(db, user, device, {.event = kGpsEventBound}, "", now);
    } else {
      // Bound meanwhile, or the user has a device: not stored, so not told as bound.
      PrintLog(1, "CDbGps::DealDmSrvCmd,512,strSql=[%s],%s", sql.c_str(), SqlError(db));
      result = -1;
    }
  }
  // The kept request, not the answer, decides between 58 and 96. The result travels in an unsigned
  // field, so -1 goes out as 4294967295.
  SendToAskingSession(host, fd, conn_id, query ? kCmdGetBindAnswer : kCmdBindAnswer, static_cast<uint32_t>(result),
                      body);
}

void DealDevListReply(DsDbManager* worker, DbHost* host, std::span<const uint8_t> body, int fd) {
  int32_t conn_id = 0;
  if (!TakeGpsPending(host, fd, GpsPendingTag(kCmdGetDevListReply), &conn_id)) {
    PrintLog(1, "CDbGps::DealDmSrvCmd,514 for no waiting request,fd=%d", fd);
    return;
  }
  // Integer division drops an incomplete record at the end: a body of two and a half records gives
  // a count of 2.
  const size_t count = body.size() / kDevBindRecSize;
  std::vector<uint8_t> list(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(count * kDevBindRecSize));
  std::map<int64_t, size_t> at;  // device id -> its record
  // If a device is listed twice, emplace keeps the first index, so only that record is filled in
  // from the table.
  for (size_t i = 0; i < count; ++i) at.emplace(LoadI64(list.data() + i * kDevBindRecSize), i);
  MYSQL* db = worker->db();
  const int rows = ForEachRow(db, "select devid,uid,devname,btime from user_dev_bind", [&](MYSQL_ROW row) {
    const int64_t device = ParseInt64Text(RowText(row, 0));
    auto it = at.find(device);
    size_t index = 0;
    if (it != at.end()) {
      index = it->second;
    } else {
      // Bound here but not listed by the device server: appended.
      index = list.size() / kDevBindRecSize;
      list.resize(list.size() + kDevBindRecSize, 0);
      StoreI64(list.data() + index * kDevBindRecSize, device);
      // Indexed at once, so another row for the same device would update this record instead of
      // appending a second one.
      at.emplace(device, index);
    }
    // Computed only after the possible resize above, which can move the buffer; that is also why
    // the map holds indexes and not pointers.
    uint8_t* rec = list.data() + index * kDevBindRecSize;
    StoreI64(rec + kDevBindUserOffset, ParseInt64Text(RowText(row, 1)));
    PutDevBindName(rec, RowText(row, 2));
    StoreU32(rec + kDevBindTimeOffset, static_cast<uint32_t>(ParseInt64Text(RowText(row, 3))));
  });
  if (rows < 0) {
    PrintLog(1, "CDbGps::DealDmSrvCmd,514,%s", SqlError(db));
    return;
  }
  // Runs on the merged list, so devices appended from the table pass through it too. It can change
  // the list, so the record count is taken only afterwards.
  KeepDevicesOfScope(host, db, fd, conn_id, &list);
  SendToAskingSession(host, fd, conn_id, kCmdDevListAnswer, static_cast<uint32_t>(list.size() / kDevBindRecSize),
                      list);
}

}  // namespace

void DealDmSrvCmd(DsDbManager* worker) {
  DbHost* host = GetDbHost();
  std::vector<uint8_t> packet;
  if (host == nullptr || !host->TakeGpsPacket(&packet) || packet.size() < kMsgHeaderSize) return;
  const tagMsgHeader header = LoadMsgHeader(packet.data());
  const int32_t length = header.nMsgLen;
  const uint16_t cmd = header.cmd;
  const uint32_t value = header.value;
  // The sign is tested first, because a negative length would turn into a huge unsigned number.
  // Bytes beyond the declared length are tolerated but left out of the body.
  if (length < 0 || static_cast<uint64_t>(length) > packet.size() - kMsgHeaderSize) return;
  const std::span<const uint8_t> body(packet.data() + kMsgHeaderSize, static_cast<size_t>(length));
  PrintLog(0x20, "CDbGps::DealDmSrvCmd, cmd=%d", cmd);
  const uint32_t now = static_cast<uint32_t>(WallSeconds());
  switch (cmd) {
    case kCmdDevReport:
      // DealGpsReport reads fixed offsets without checking the size itself, so only an exact match
      // is let through.
      if (body.size() == kGpsReportSize) DealGpsReport(worker, host, body, now);
      break;
    case kCmdDevCmdReply:
      DealDevCmdReply(host, body);
      break;
    case kCmdGetDevBindReply:
      DealBindReply(worker, host, body, static_cast<int32_t>(value), now);
      break;
    case kCmdGetDevListReply:
      // For a device list the header value carries the asking socket, whereas for a binding answer
      // it carries the result.
      DealDevListReply(worker, host, body, static_cast<int32_t>(value));
      break;
    default:
      break;
  }
}
