// Reading messages back: the lists of 23, the conversation of 729, an
// extension on its own (263), the read marks (723, 167) and the consoles'
// unread counts (165).
#include <algorithm>
#include <cstring>

#include "database/commands/messages/messages.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Reads messages and their extensions back and sets read flags. The two list handlers first
// collect rows as MsgRow, then let RowItem build each item, which may query once more for the
// extension, and only after TakeBack send one answer per message. Collecting first means that the
// extension queries run after the list query has finished. The extension handler checks the
// caller's right to the message before it looks at the extension itself.
constexpr uint16_t kCmdMsgItem = 24, kCmdHistoryItem = 730, kCmdExtAnswer = 264, kCmdUnreadAnswer = 166;
constexpr int kMaxListed = 100;
constexpr int64_t kMaxExtLength = 0x10000000;
constexpr size_t kUnreadRecSize = 32;

// The %s stands for the column of the other party, which MsgSelect fills in. ReadMsgRow reads by
// position, so a change of order here must be made there too, and in the select written out in
// DealGetHistoryMsgCmd.
constexpr const char* kMsgColumns = "msgid,%s,time,msg,type,exttype,extsize,extzip,extorgsize,readflag";

// One listed row: the ten message columns, the second being the other party.
struct MsgRow {
  int64_t id = 0;
  int64_t other = 0;
  uint32_t time = 0;
  std::string text;
  uint8_t type = 0;
  uint8_t ext_type = 0;
  int32_t ext_length = 0;
  uint8_t zip = 0;
  int32_t org_size = 0;
  uint8_t read = 0;
};

// The parameter first is the column where the ten begin: 0 for a MsgSelect list, 1 for the history
// query, which has msgid in front.
MsgRow ReadMsgRow(MYSQL_ROW row, int first) {
  auto text = [&](int i) { return RowText(row, first + i); };
  MsgRow m;
  m.id = ParseInt64Text(text(0));
  m.other = ParseInt64Text(text(1));
  m.time = static_cast<uint32_t>(ParseInt64Text(text(2)));
  m.text = text(3);
  m.type = static_cast<uint8_t>(ParseIntText(text(4)));
  m.ext_type = static_cast<uint8_t>(ParseIntText(text(5)));
  m.ext_length = ParseIntText(text(6));
  m.zip = static_cast<uint8_t>(ParseIntText(text(7)));
  m.org_size = ParseIntText(text(8));
  m.read = static_cast<uint8_t>(ParseIntText(text(9)));
  return m;
}

// Returns a statement that stops after "where ", so the caller must append a condition.
std::string MsgSelect(const char* second) {
  std::string columns = kMsgColumns;
  columns.replace(columns.find("%s"), 2, second);
  return "select " + columns + " from msgnew where ";
}

// The record of a listed row, with its extension when it is short enough
// and can be read.
std::vector<uint8_t> RowItem(MYSQL* db, const MsgRow& m, uint8_t read, uint8_t direction) {
  FndMsgFields f;
  f.id = m.id;
  f.other = m.other;
  // Extensions are stored under their message's id; 0 marks a message without one.
  f.ext_id = m.ext_type > 0 ? m.id : 0;
  f.time = m.time;
  f.type = m.type;
  f.zip = m.zip;
  f.ext_type = m.ext_type;
  f.ext_length = m.ext_length;
  f.ext_org_size = m.org_size;
  f.read = read;
  f.direction = direction;
  DmBlob blob;
  bool attached = false;
  // The limit applies to text and extension together, added in 64 bits. A longer extension stays
  // out of the item, but its type and length are still reported, and DealGetExtMsgCmd can deliver
  // it separately.
  if (m.ext_type > 0 && m.ext_length > 0 && static_cast<int64_t>(m.text.size()) + m.ext_length <= kMsgAttachLimit) {
    std::string sql = "select msgb from msgext where msgid=";
    AppendSqlInt(sql, m.id);
    // If the read fails the item is still built, with an empty extension and attached false.
    attached = __GetBlobData(db, sql, &blob, m.ext_length) == 0;
  }
  // The span only points into blob, so blob has to live until the item has been built.
  const std::span<const uint8_t> ext =
      attached ? std::span<const uint8_t>(blob.get(), static_cast<size_t>(m.ext_length)) : std::span<const uint8_t>();
  return NewFndMsgItem(f, m.text, ext, attached);
}

// Runs a list query; false when it failed.
bool ListRows(MYSQL* db, const std::string& sql, std::vector<MsgRow>* out) {
  return ForEachRow(db, sql, [&](MYSQL_ROW row) { out->push_back(ReadMsgRow(row, 0)); }) >= 0;
}

}  // namespace

// Sends three lists newer than the given time: what the user received and has not read, what it
// received and read, and what it sent. If one of the queries fails, nothing is sent, not even the
// lists already read.
void DealGetSrvMsgCmd(DbCmdContext& ctx) {
  const int64_t user = ctx.request().user_id;
  const uint32_t since = ctx.request().value;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string owned = MsgSelect("senderid") + "ownerid=";
  AppendSqlInt(owned, user);
  owned += " and time>";
  AppendSqlUint(owned, since);
  std::string sent = MsgSelect("ownerid") + "senderid=";
  AppendSqlInt(sent, user);
  sent += " and time>";
  AppendSqlUint(sent, since);
  sent += " order by time desc limit 0,100";
  std::vector<MsgRow> unread, read, mine;
  // Unread messages have no row limit and come oldest first; the other two lists take the newest
  // 100, newest first.
  if (!ListRows(db, owned + " and readflag=0 order by time", &unread)) {
    PrintLog(1, "DsDbManager::DealCmd CMD_GET_SRV_MSG,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ListRows(db, owned + " and readflag=1 order by time desc limit 0,100", &read)) {
    PrintLog(1, "DsDbManager::DealCmd CMD_GET_SRV_MSG 1,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ListRows(db, sent, &mine)) {
    PrintLog(1, "DsDbManager::DealCmd CMD_GET_SRV_MSG 2,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  std::vector<std::vector<uint8_t>> items;
  for (const MsgRow& m : unread) items.push_back(RowItem(db, m, m.read, 0));
  for (const MsgRow& m : read) items.push_back(RowItem(db, m, m.read, 0));
  // Sent messages go out as read with direction 1, whatever their stored flag; received ones keep
  // their flag and have direction 0.
  for (const MsgRow& m : mine) items.push_back(RowItem(db, m, 1, 1));
  if (!ctx.TakeBack()) return;
  for (const auto& item : items) ctx.Answer(3, kCmdMsgItem, 0, item);
}

// Returns the newest messages between the caller and one other party, in both directions, in order
// of time.
void DealGetHistoryMsgCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const int64_t user = req.user_id;
  const int64_t other = LoadI64(req.body.data());
  const uint32_t since = LoadU32(req.body.data() + 8);
  int32_t count = LoadI32(req.body.data() + 12);
  // Anything outside 1 to 100 becomes 100, so 0 and 500 have the same effect.
  if (count < 1 || count > kMaxListed) count = kMaxListed;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select msgid,ownerid,senderid,time,msg,type,exttype,extsize,extzip,extorgsize,readflag "
                    "from msgnew where ((ownerid=";
  AppendSqlInt(sql, other);
  sql += " and senderid=";
  AppendSqlInt(sql, user);
  sql += ") or (ownerid=";
  AppendSqlInt(sql, user);
  sql += " and senderid=";
  AppendSqlInt(sql, other);
  // The bracket closed here encloses both directions; without it the time condition would apply
  // only to the second one.
  sql += ")) and time>";
  AppendSqlUint(sql, since);
  sql += " order by time desc limit 0,";
  AppendSqlInt(sql, count);
  std::vector<std::pair<MsgRow, bool>> rows;  // the row, and whether the caller received it
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    // From ownerid on the columns line up with the list's ten (ownerid in
    // the place of the id); the other party is then the sender.
    MsgRow m = ReadMsgRow(row, 1);
    // With user 7, a row of msgid 50, owner 7, sender 9 is read as id 7 and other 9. The id is
    // then corrected to 50 and other stays 9. With owner 9 and sender 7, other is replaced by the
    // owner, 9.
    const int64_t owner = m.id;
    m.id = ParseInt64Text(RowText(row, 0));
    const bool received = owner == user;
    if (!received) m.other = owner;
    rows.emplace_back(std::move(m), received);
  });
  if (n < 0) {
    PrintLog(1, "DsDbManager::DealCmd CMD_COMP_GET_HISTORY_FND_MSG,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  std::vector<std::vector<uint8_t>> items;
  // The query sorts newest first so that its limit keeps the latest messages. Walking backwards
  // restores the order of time: rows at 30, 20, 10 go out as 10, 20, 30.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    items.push_back(RowItem(db, it->first, it->first.read, it->second ? 1 : 0));
  }
  if (!ctx.TakeBack()) return;
  for (const auto& item : items) ctx.Answer(3, kCmdHistoryItem, 0, item);
}

// Delivers one extension behind a copy of the request, in which the original size (20) and the zip
// flag (24) are filled in. The client states the length it expects at 16.
void DealGetExtMsgCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  std::vector<uint8_t> head = req.body;
  const int64_t id = LoadI64(head.data());
  const int32_t number = LoadI32(head.data() + 8);
  const int32_t length = LoadI32(head.data() + 16);
  const bool group = LoadI32(head.data() + 28) != 0;
  // Rejects zero, negative lengths and anything above 268435456 bytes before a query is made.
  if (length < 1 || length > kMaxExtLength) {
    PrintLog(1, "CDbShare::GetFndExtMsg Error,gfemr.nExtLen,%d", length);
    return;
  }
  const CallerScope& caller = ctx.scope().acting();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // One flag picks the group tables for all three queries, so the rights are checked on the same
  // message whose data is sent.
  const std::string suffix = group ? "_1" : "";
  // Only the receiver, the sender or a member of the receiving group reads
  // an extension; of what was sent to 9999, the system administrator reads
  // all and an area administrator what users of its groups sent.
  std::string sql = "select senderid,ownerid from msgnew" + suffix + " where msgid=";
  AppendSqlInt(sql, id);
  int64_t sender = 0, owner = 0;
  // Separates a missing message from ids of 0, which sender and owner would otherwise keep and be
  // compared by.
  bool found = false;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        found = true;
        sender = ParseInt64Text(RowText(row, 0));
        owner = ParseInt64Text(RowText(row, 1));
      }) < 0) {
    PrintLog(1, "CDbShare::GetFndExtMsg Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  const bool allowed = found && (caller.id() == sender || caller.id() == owner ||
                                 (owner == kSystemAdminId && caller.ReachesUser(db, sender)) ||
                                 (IsGroupReceiver(owner) && IsGroupMember(db, owner, caller.id())));
  if (!allowed) return;
  sql = "select extzip,extsize,extorgsize from msgext" + suffix + " where msgid=";
  AppendSqlInt(sql, id);
  // The size starts at -1 so that a missing extension row can never equal the requested length,
  // which is at least 1.
  int32_t zip = 0, size = -1, org_size = 0;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        zip = ParseIntText(RowText(row, 0));
        size = ParseIntText(RowText(row, 1));
        org_size = ParseIntText(RowText(row, 2));
      }) < 0) {
    PrintLog(1, "CDbShare::GetFndExtMsg Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  // Only the exact stored length is served; the same number sizes the blob read and the copy
  // below.
  if (size != length) return;
  sql = "select msgb from msgext" + suffix + " where msgid=";
  AppendSqlInt(sql, id);
  DmBlob blob;
  if (__GetBlobData(db, sql, &blob, length) != 0) {
    PrintLog(1, "__GetFndExtMsg Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  StoreI32(head.data() + 20, org_size);
  StoreI32(head.data() + 24, zip);
  head.insert(head.end(), blob.get(), blob.get() + length);
  if (!ctx.TakeBack()) return;
  ctx.AnswerTagged(1, 1, kCmdExtAnswer, static_cast<uint32_t>(number), number, head);
}

void DealSetMsgReadCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // Only the receiver's own messages are marked.
  std::string sql = "update msgnew set readflag=1 where msgid=";
  AppendSqlInt(sql, LoadI64(req.body.data()));
  sql += " and ownerid=";
  AppendSqlInt(sql, req.user_id);
  ctx.Release();
  RunLogged(ctx, sql, "DsDbManager::DealCmd CMD_COMP_SET_SRV_MSG_READ");
}

// The sender comes as a 32-bit id in a body of exactly 4 bytes; 0 is ignored.
void DealSetSenderReadCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 4 || LoadI32(req.body.data()) == 0) return;
  std::string sql = "update msgnew set readflag=1 where ownerid=";
  AppendSqlInt(sql, req.user_id);
  // Rows already read are left out, so the update touches only what DealGetUnreadCountsCmd counts.
  sql += " and readflag=0 and senderid=";
  AppendSqlInt(sql, LoadI32(req.body.data()));
  ctx.Release();
  RunLogged(ctx, sql, "DsDbManager::DealCmd CMD_ADMIN_SET_MSG_READ");
}

// Gives one 32-byte record per sender, with the sender's id at 0, the count at 8 and zeros after
// it. A sender with nothing unread has no record.
void DealGetUnreadCountsCmd(DbCmdContext& ctx) {
  std::string sql = "select senderid,count(senderid) from msgnew where ownerid=";
  AppendSqlInt(sql, ctx.request().user_id);
  sql += " and readflag=0 group by senderid";
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  uint32_t count = 0;
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    std::vector<uint8_t> rec(kUnreadRecSize, 0);
    StoreI64(rec.data(), ParseInt64Text(RowText(row, 0)));
    StoreI32(rec.data() + 8, ParseIntText(RowText(row, 1)));
    out.insert(out.end(), rec.begin(), rec.end());
    ++count;
  });
  if (n < 0) {
    PrintLog(1, "DsDbManager::DealCmd CMD_COMP_GET_HISTORY_FND_MSG,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdUnreadAnswer, count, out);
}
