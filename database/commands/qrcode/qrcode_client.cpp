// The map clients' QR-code commands: status, template, data and attachments
// of a record, readable without a login once the record reaches its public
// step (805 to 811); carrying out a step, attaching, setting back, the
// access test and the list of records a user works on (813 to 821).
#include <algorithm>
#include <cstring>

#include "database/commands/messages/comment_templates.h"
#include "database/commands/qrcode/qrcode.h"
#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/time_text.h"

namespace {

// Step and set-back requests share this fixed part of 2048 bytes: a 64-byte head, then the
// comment, 64 + 1984 = 2048. In a step request a library object may follow it.
constexpr size_t kInfoReqSize = 2048, kInfoComment = 64, kInfoCommentSize = 1984;
constexpr size_t kAttachHead = 64;
constexpr size_t kStatusRecSize = 32;
constexpr size_t kAttachmentReqSize = 128, kAttachmentName = 8, kAttachmentNameSize = 120;
constexpr int32_t kOperableDefault = 100;
// Result codes travel as unsigned, so a negative one goes out in two's complement: -1 is sent as
// 0xFFFFFFFF.
constexpr uint32_t Value(int v) { return static_cast<uint32_t>(v); }

// What a library store's result means to a QR command.
int QrStoreResult(int r) {
  // A missing right and a used name keep codes of their own; every other failure of the store
  // becomes -100.
  if (r == kShareLibNoRight) return -7;
  if (r == kShareLibNameUsed) return -8;
  return r == 0 ? 0 : -100;
}

// Callers take a result below 1 as "no such object in this folder". The name comes from clients or
// stored rows, so it goes through AppendSqlText and is not joined in raw.
int64_t IdByName(MYSQL* db, int64_t pid, const std::string& name) {
  std::string sql = "select id from share_lib where pid=" + std::to_string(pid) + " and name=";
  AppendSqlText(sql, name);
  return DoAndGetSqlInt(db, sql);
}

// A reader of library objects on the server's own account: no rights test.
ShareLibCaller ServerRead() { return ShareLibCaller{}; }

}  // namespace

// The reply is a 32-byte record with status at 0, pub_status at 4 and the number of steps at 8;
// the rest stays zero. It is sent even when there is no record, and then the value is -1.
void DealQrStatusCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  const int64_t oid = LoadI64(req.body.data());
  ctx.Release();
  const QrStatus s = GetQrcodeStatus(ctx.worker()->db(), oid);
  std::vector<uint8_t> body(kStatusRecSize, 0);
  StoreI32(body.data(), s.status);
  StoreI32(body.data() + 4, s.pub_status);
  // Counting stops at the first op below 1, so a gap ends the steps: ops 1, 1005, 0, 7 give 2, not
  // 3.
  int32_t steps = 0;
  while (steps < kQrSteps && s.op[steps] >= 1) ++steps;
  StoreI32(body.data() + 8, steps);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), Value(s.status < 1 ? -1 : 0), body);
}

// Goes from the record to its template by name. The value is -1 when the ctname query yields
// nothing, -100 when the name is empty, -2 when no template row was read, and 0 otherwise.
void DealQrTemplateCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  const int64_t oid = LoadI64(req.body.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string ctname;
  int value = 0;
  std::vector<uint8_t> body;
  if (!DoAndGetSqlString(db, "select ctname from qrcode where oid=" + std::to_string(oid), &ctname)) {
    value = -1;
  } else if (ctname.empty()) {
    PrintLog(1, "CMD_COMP_GET_QR_CT, Get %lld ct_name error, ctname is empty", static_cast<long long>(oid));
    value = -100;
  } else {
    std::string sql = "select name,styleflag,mtime,ctime,datalen,data from comment_template where name=";
    AppendSqlText(sql, ctname);
    const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) { PackTemplateRow(row, true, &body); });
    value = n >= 1 ? 0 : -2;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, static_cast<uint16_t>(req.cmd + 1), Value(value), body);
}

void DealQrDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 64) return;
  const int64_t oid = LoadI64(req.body.data());
  const bool logged_in = req.user_id != 0;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // pub_status is the first step at which the data opens to callers without a login. With
  // pub_status 3, such a caller gets -12 at status 2 and the object at status 3; a logged-in
  // caller passes at either.
  const QrStatus s = GetQrcodeStatus(db, oid);
  int value = 0;
  std::vector<uint8_t> body;
  if (s.status < 1) {
    value = -1;
  } else if (s.status < s.pub_status && !logged_in) {
    value = -12;
  } else {
    // ServerRead brings no user's rights into this read, so the status and login tests above have
    // to come first.
    body = GetShareLibObj(db, oid, 0, 0, ServerRead());
    // On success the value is s.Current(), not 0, so the client learns the current step's op along
    // with the data.
    value = body.empty() ? -13 : s.Current();
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, static_cast<uint16_t>(req.cmd + 1), Value(value), body);
}

void DealQrAttachmentCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kAttachmentReqSize) return;
  const int64_t oid = LoadI64(req.body.data());
  // The name may fill its field without a closing zero; reading at most 119 of the 120 bytes keeps
  // it inside the request.
  const std::string name = QrField(req.body.data() + kAttachmentName, kAttachmentNameSize - 1);
  const bool logged_in = req.user_id != 0;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const QrStatus s = GetQrcodeStatus(db, oid);
  int value = 0;
  std::vector<uint8_t> body;
  // Both ids are assigned inside the conditions below, so each query runs when the tests before it
  // have passed: -12 for access, -9 for no attachment folder, -10 for no such name in it.
  int64_t atta = 0, id = 0;
  if (s.status < s.pub_status && !logged_in) {
    value = -12;
  } else if ((atta = DoAndGetSqlInt(db, "select atta_pid from qrcode where oid=" + std::to_string(oid))) < 1) {
    value = -9;
  } else if ((id = IdByName(db, atta, name)) < 1) {
    value = -10;
  } else {
    body = GetShareLibObj(db, id, 0, 0, ServerRead());
    if (body.empty()) value = -13;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), Value(value), body);
}

namespace {

// Stores the object first, then moves the status, then the position, then writes the log. A
// refused object returns before the status changes, so the record stays at its step and the client
// can send the step again.
int CarryOutStep(DbCmdContext& ctx, const ShareLibCaller& who) {
  const std::vector<uint8_t>& body = ctx.request().body;
  MYSQL* db = ctx.worker()->db();
  const int64_t oid = LoadI64(body.data());
  // The step is read as a signed byte, so 0xFF becomes -1 and is refused by the range test below.
  const int32_t step = static_cast<int8_t>(body[8]);
  const bool move_on = body[9] == 1;
  const QrStatus s = GetQrcodeStatus(db, oid);
  if (s.status < 1) return -1;
  // The client must name the step the record is at now. A request for step 2 that arrives when the
  // status is already 3 gets 253, so a repeated request can't carry out the next step by mistake.
  if (step != s.status || step > kQrSteps || step < 1) return 253;
  // Steps count from 1 and op from 0. An op of 0 refuses everyone, 1 admits any caller, and
  // another value must equal the caller's id; groups are not climbed here as they are in
  // CheckQrcodeRight.
  const int32_t v = s.op[step - 1];
  if (v == 0) return -5;
  if (v != 1 && v != who.user_id) return 252;
  const size_t length = body.size();
  if (step == 1 && length == kInfoReqSize) return -100;  // the first step carries the data object
  // What follows the fixed part is either nothing or at least a whole object header, so the header
  // reads below stay inside the buffer.
  if (length > kInfoReqSize && length < kInfoReqSize + kShareLibRecSize) return -100;
  std::vector<uint8_t> object(body.begin() + kInfoReqSize, body.end());
  if (!object.empty()) {
    // No rights entries: the object is its header and its data, exactly.
    const int64_t head_id = LoadI64(object.data());
    const int32_t datalen = LoadI32(object.data() + kSlDataLen), ziplen = LoadI32(object.data() + kSlZipLen);
    // A positive ziplen is the size of the data sent, otherwise datalen is: datalen 1000 with
    // ziplen 300 means 300 bytes follow the header, with ziplen 0 it means 1000. Negative lengths
    // count as 0.
    const int64_t stored = std::max(ziplen > 0 ? ziplen : datalen, 0);
    if (LoadI32(object.data() + kSlRightCnt) != 0 || object.size() != kShareLibRecSize + static_cast<uint64_t>(stored) ||
        (head_id != 0 && head_id != oid)) {
      return -100;
    }
    // From step 2 on, or when the object is already there, the request addresses the object with
    // the record's id. Otherwise it goes in as a new one, with id 0 and the folder taken from the
    // qrcode row rather than from the client.
    const bool exists = DoAndGetSqlInt(db, "select 1 from share_lib where id=" + std::to_string(oid)) == 1;
    if (step >= 2 || exists) {
      StoreI64(object.data(), oid);
    } else {
      StoreI64(object.data(), 0);
      StoreI64(object.data() + kSlPid, DoAndGetSqlInt(db, "select pid from qrcode where oid=" + std::to_string(oid)));
    }
    // An object sent without a name is named after the current time.
    if (object[kSlName] == 0) {
      char text[kTimeTextSize];
      FormatTimeText(ctx.now(), text);
      memcpy(object.data() + kSlName, text, strlen(text));
    }
    // Tested after the id, folder and name are filled in, so the check sees the object as it will
    // be handed to the store.
    if (!IsCloudDataReqValid(object)) return -100;
    int64_t id = 0;
    const int r = QrStoreResult(SetDsCloudObjData(ctx.worker(), object, who, ctx.now(), &id));
    if (r != 0) return r;
    // A new object comes back with an id the store chose, say 5001 for record 77. Header and data
    // rows are matched by id, so both tables have to change to 77 together.
    if (id != oid) {
      // The record's data object carries the record's id.
      RunSql(db, "update share_lib set id=" + std::to_string(oid) + " where id=" + std::to_string(id));
      RunSql(db, "update share_lib_data set id=" + std::to_string(oid) + " where id=" + std::to_string(id));
    }
  }
  if (move_on) RunSql(db, "update qrcode set status=status+1 where oid=" + std::to_string(oid));
  // s was read before the update above, so it still shows step 1 even when the record has just
  // moved on to step 2.
  if (s.status == 1) {
    std::string sql = "update qrcode set lng=";
    bool numbers = AppendSqlDouble(sql, LoadF64(body.data() + 12));
    sql += ",lat=";
    numbers = numbers && AppendSqlDouble(sql, LoadF64(body.data() + 20));
    // A position that is no number is not stored.
    if (numbers) RunSql(db, sql + " where oid=" + std::to_string(oid));
  }
  // Logs the object as the client sent it: the id, folder and name were changed in the copy, not
  // in the request body.
  AddQrcodeOpt(db, oid, who.user_id, 3, step, 0, QrField(body.data() + kInfoComment, kInfoCommentSize - 1),
               body.size() > kInfoReqSize ? std::span<const uint8_t>(body).subspan(kInfoReqSize) : std::span<const uint8_t>(),
               ctx.now());
  return 0;
}

}  // namespace

void DealQrStepCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kInfoReqSize) return;
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  const int value = CarryOutStep(ctx, who);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), Value(value));
}

namespace {

// Puts an attachment into the record's own folder, which is found or made on first use and then
// remembered in atta_pid.
int Attach(DbCmdContext& ctx, const ShareLibCaller& who) {
  const std::vector<uint8_t>& body = ctx.request().body;
  MYSQL* db = ctx.worker()->db();
  const int64_t oid = LoadI64(body.data());
  const bool move_on = body[8] != 0;
  int value = CheckQrcodeRight(db, oid, who.user_id);
  if (value != 0) return value;
  const std::string oid_text = std::to_string(oid);
  int64_t atta = DoAndGetSqlInt(db, "select atta_pid from qrcode where oid=" + oid_text);
  if (atta < 1) {
    int64_t pid = 0;
    std::string name;
    // Without a row for the data object pid stays 0 and the answer is -11: the folder is placed
    // beside that object, so the object must be stored first.
    ForEachRow(db, "select pid,name from share_lib where id=" + oid_text, [&](MYSQL_ROW row) {
      pid = strtoll(RowText(row, 0), nullptr, 10);
      name = RowText(row, 1);
    });
    if (pid <= 0) return -11;
    // The folder takes the object's name with a suffix: "Plan" gets "Plan(A)" in the same parent.
    // One that already exists under that name is used again.
    name += "(A)";
    atta = IdByName(db, pid, name);
    if (atta < 1) {
      // A bare header with id 0 and no data is stored as the folder. The buffer starts zeroed and
      // the name is cut one byte short of its field, so it always ends in a zero.
      std::vector<uint8_t> folder(kShareLibRecSize, 0);
      memcpy(folder.data() + kSlName, name.data(), std::min(name.size(), kSlNameSize - 1));
      StoreI64(folder.data() + kSlPid, pid);
      if (SetDsCloudObjData(ctx.worker(), folder, who, ctx.now(), &atta) != 0 || atta < 1) return -11;
    }
    RunSql(db, "update qrcode set atta_pid=" + std::to_string(atta) + " where oid=" + oid_text);
  }
  std::vector<uint8_t> object(body.begin() + kAttachHead, body.end());
  const std::string name = QrField(object.data() + kSlName, kSlNameSize - 1);
  // An attachment of the same name lends its id, so sending "a.jpg" twice addresses the first one
  // instead of adding a second. When none is found the id is 0, which asks for a new object.
  StoreI64(object.data(), std::max<int64_t>(IdByName(db, atta, name), 0));
  // Replaces whatever folder the client sent.
  StoreI64(object.data() + kSlPid, atta);
  if (!IsCloudDataReqValid(object)) return -100;
  int64_t id = 0;
  value = QrStoreResult(SetDsCloudObjData(ctx.worker(), object, who, ctx.now(), &id));
  if (value == 0 && move_on) RunSql(db, "update qrcode set status=status+1 where oid=" + oid_text);
  return value;
}

}  // namespace

void DealQrAttachCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kAttachHead + kShareLibRecSize) return;
  const uint8_t* head = req.body.data() + kAttachHead;
  const int32_t datalen = LoadI32(head + kSlDataLen), ziplen = LoadI32(head + kSlZipLen);
  const int64_t stored = std::max(ziplen != 0 ? ziplen : datalen, 0);
  // The size must match exactly: datalen 500 with ziplen 200 needs 64 + kShareLibRecSize + 200
  // bytes. A request that doesn't fit is dropped without an answer.
  if (LoadI32(head + kSlRightCnt) != 0 ||
      req.body.size() != kAttachHead + kShareLibRecSize + static_cast<uint64_t>(stored)) {
    return;
  }
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  const int value = Attach(ctx, who);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), Value(value));
}

void DealQrSetBackCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kInfoReqSize) return;
  const uint8_t* b = req.body.data();
  const int64_t oid = LoadI64(b);
  const int32_t current = static_cast<int8_t>(b[8]);
  const int32_t back = b[9];
  const std::string comment = QrField(b + kInfoComment, kInfoCommentSize - 1);
  const int64_t sender = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const QrStatus s = GetQrcodeStatus(db, oid);
  int value = 0;
  // The client's step must still be the record's, and the target must lie before it: from status 4
  // the record can go back to 1, 2 or 3. A client with an outdated view gets -100.
  if (s.status != current || oid <= 0 || back <= 0 || back >= current) {
    value = -100;
  } else if (s.Current() == 1 || s.Current() == sender) {
    RunSql(db, "update qrcode set status=" + std::to_string(back) + " where oid=" + std::to_string(oid));
    // The log entry names the step that was left, not the one returned to.
    AddQrcodeOpt(db, oid, sender, 4, current, 0, comment, {}, ctx.now());
  } else {
    value = -4;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), Value(value));
}

void DealQrRightCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 32) return;
  const int64_t oid = LoadI64(req.body.data());
  const int64_t sender = req.user_id;
  ctx.Release();
  const int value = CheckQrcodeRight(ctx.worker()->db(), oid, sender);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), Value(value));
}

// The flag picks one of two lists: records the user has logged operations on, or records whose
// current step is open to anyone or assigned to this user. The request head is returned in front
// of the records with the total filled in.
void DealQrOperableCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kQrListReqSize) return;
  std::vector<uint8_t> head = req.body;
  const int32_t offset = std::max(LoadI32(head.data() + kQlOffset), 0);
  int32_t count = LoadI32(head.data() + kQlCount);
  // Zero, negative and oversized counts all become 100.
  if (count <= 0 || count > kOperableDefault) count = kOperableDefault;
  const bool operated = LoadI32(head.data() + kQlFlag) != 0;
  const std::string sender = std::to_string(req.user_id);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql;
  bool none = false;
  if (operated) {
    StoreI32(head.data() + kQlTotal,
             static_cast<int32_t>(std::max<int64_t>(DoAndGetSqlInt(db, "select count(distinct oid) from qrcode_opt where uid=" + sender), 0)));
    // The page is chosen by the user's latest operation on each record, which the record query
    // can't sort by, so the ids are read first. Within the page the records then come by mtime.
    std::vector<int64_t> oids;
    ForEachRow(db,
               "select oid from qrcode_opt where uid=" + sender + " group by oid order by max(optime) desc limit " +
                   std::to_string(offset) + "," + std::to_string(count),
               [&](MYSQL_ROW row) { oids.push_back(strtoll(RowText(row, 0), nullptr, 10)); });
    // An empty page leaves sql empty, so the record query has to be skipped below.
    none = oids.empty();
    if (!none) sql = std::string(kQrRecordQuery) + "where oid in" + SqlIdList(oids) + " order by mtime desc";
  } else {
    std::string cond;
    // Adds one clause for each step; for user 57 the second is "(status=2 and (op2=1 or op2=57))
    // or ".
    for (int step = 1; step <= kQrSteps; ++step) {
      const std::string n = std::to_string(step);
      cond += "(status=" + n + " and (op" + n + "=1 or op" + n + "=" + sender + ")) or ";
    }
    // Cuts the last " or ", four characters, which would otherwise break the SQL.
    cond.resize(cond.size() - 4);
    StoreI32(head.data() + kQlTotal,
             static_cast<int32_t>(std::max<int64_t>(DoAndGetSqlInt(db, "select count(*) from qrcode where " + cond), 0)));
    sql = std::string(kQrRecordQuery) + "where " + cond + " order by mtime desc limit " + std::to_string(offset) + "," +
          std::to_string(count);
  }
  std::vector<uint8_t> body = head;
  // An empty page or a failed query answers 0 with just the head.
  const int n = none ? 0 : std::max(QueryQrcodes(db, sql, head, &body), 0);
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, static_cast<uint16_t>(req.cmd + 1), Value(n), body);
}
