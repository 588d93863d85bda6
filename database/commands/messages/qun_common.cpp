// What the chat-group commands share: who owns and who reads a group, id
// lists from requests, the change notices and the group system messages.
#include <algorithm>

#include "database/commands/messages/messages.h"
#include "database/commands/messages/qun.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Checks rights, builds member rows and composes the messages that the group commands combine. A
// change reaches online members either as a small fixed-size notice, which leaves nothing in the
// message tables, or as a system message, which is stored first, then stamped on the group's row
// and only then announced. No state is kept between calls: everything goes through the database
// handle passed in.
constexpr uint16_t kCmdQunNotice = 560;
constexpr size_t kQunNoticeSize = 24;
// A system message text longer than this is not stored at all.
constexpr size_t kMaxSysMsgText = 10000;
// Group message tables are msgnew_<index>; the index names the table by its
// number only, and only within this range.
constexpr int64_t kMaxQunMsgTable = 999;

}  // namespace

int64_t QunOwner(MYSQL* db, int64_t qid) {
  std::string sql = "select ownerid from user_qun where qid=";
  AppendSqlInt(sql, qid);
  return DoAndGetSqlInt(db, sql);
}

// An owner below 1 matches nobody, so a lookup that yields 0 cannot turn a caller with id 0 into
// the owner.
bool IsQunOwner(MYSQL* db, int64_t qid, int64_t user) {
  const int64_t owner = QunOwner(db, qid);
  return owner >= 1 && owner == user;
}

bool MayReadQun(MYSQL* db, int64_t qid, int64_t user) {
  return user == kSystemAdminId || IsGroupMember(db, qid, user);
}

std::vector<int64_t> ReadQunIds(std::span<const uint8_t> body, size_t offset, size_t max) {
  std::vector<int64_t> ids;
  if (body.size() <= offset) return ids;
  // The check above keeps the subtraction from wrapping. A 29-byte body read from offset 8 has 21
  // bytes left and gives 2 ids; the trailing 5 bytes are ignored.
  const size_t count = std::min((body.size() - offset) / 8, max);
  ids.reserve(count);
  for (size_t i = 0; i < count; ++i) ids.push_back(LoadI64(body.data() + offset + 8 * i));
  return ids;
}

bool InsertQunMember(MYSQL* db, int64_t qid, int64_t uid, const std::string& name, uint32_t ctime,
                     const QunMemberInit& init) {
  std::string sql = "insert into user_qun_member(qid,uid,name,ctime,sta_flag,msg_flag,pic_flag,lstime,lastlltime,"
                    "lastlldiff,lastlat,lastlng,lastalt,lldev,showflag,showalpha,lineclr,circleclr) values(";
  AppendSqlInt(sql, qid);
  sql += ",";
  AppendSqlInt(sql, uid);
  sql += ",";
  // Cut one byte short of the field size, so the name still ends in a zero byte when it is copied
  // into a fixed-size member record.
  AppendSqlText(sql, name.substr(0, kQunMemberNameSize - 1));
  sql += ",";
  AppendSqlUint(sql, ctime);
  sql += ",";
  AppendSqlInt(sql, init.sta_flag);
  sql += ",0,0,";
  AppendSqlUint(sql, init.lstime);
  // Six zeros fill lastlltime to lldev. With lldev 0 a member's position reports are accepted from
  // any device.
  sql += ",0,0,0,0,0,0,";
  AppendSqlInt(sql, init.showflag);
  sql += ",0,";
  AppendSqlInt(sql, init.lineclr);
  sql += ",0)";
  return RunSql(db, sql);
}

void SetQunMemberSeen(MYSQL* db, int64_t qid, int64_t uid, uint32_t time) {
  std::string sql = "update user_qun_member set lstime=";
  AppendSqlUint(sql, time);
  sql += " where qid=";
  AppendSqlInt(sql, qid);
  sql += " and uid=";
  AppendSqlInt(sql, uid);
  RunSql(db, sql);
}

std::vector<uint8_t> QunNotice(int64_t qid, int32_t kind) {
  std::vector<uint8_t> notice(kQunNoticeSize, 0);
  StoreI64(notice.data(), qid);
  StoreI32(notice.data() + 8, kind);
  return notice;
}

void TellQunMembers(MYSQL* db, int64_t qid, int64_t leave_out, int32_t kind) {
  SendCmdToQunOnlineUser(db, qid, leave_out, leave_out, kCmdQunNotice, 0, QunNotice(qid, kind));
}

std::string GetQunMemberNames(MYSQL* db, int64_t qid, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  std::string sql = "select uid,name from user_qun_member where qid=";
  AppendSqlInt(sql, qid);
  sql += " and uid in" + SqlIdList(ids);
  std::string text;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        text += row[0] != nullptr ? row[0] : "";
        text += "[";
        text += row[1] != nullptr ? row[1] : "";
        text += "], ";
      }) < 0) {
    PrintLog(1, "CDbShare::GetQunMemberNames,Error,MYSQL_QUERY,%s", SqlError(db));
  }
  // Each row ends in a separator and the last one is cut: ids 5 and 7 may give "5[Ann], 7[Bob]".
  // Ids without a member row add nothing.
  if (text.size() >= 2) text.resize(text.size() - 2);
  return text;
}

bool SendQunSysMsg(MYSQL* db, int64_t qid, int64_t actor, int32_t kind, const std::string& text, uint32_t time) {
  const char* group_table = IsTeamGroup(qid) ? "user_team" : "user_qun";
  // Chat groups write to table 1. Other groups keep their table index in their own row, and if it
  // cannot be read no message is sent.
  int64_t table = 1;
  if (!IsChatGroup(qid)) {
    std::string sql = std::string("select table_idx from ") + group_table + " where qid=";
    AppendSqlInt(sql, qid);
    int32_t index = 0;
    if (!DoAndGetSqlTowValue2(db, sql, &index, nullptr)) return false;
    table = index;
  }
  if (text.size() > kMaxSysMsgText || table < 0 || table > kMaxQunMsgTable) return false;
  DecodedMsg msg;
  // Actor 42 and kind 3 with the text 5[Ann] become 42,3,"5[Ann]".
  msg.text = std::to_string(actor) + "," + std::to_string(kind) + ",\"" + text + "\"";
  if (SendFndMsg(db, static_cast<int>(table), 1, 0, qid, time, msg) <= 0) return false;
  // Reached only once the message is stored, so the group's lstime and the announcement never
  // point to a message that failed to store.
  std::string sql = std::string("update ") + group_table + " set lstime=";
  AppendSqlUint(sql, time);
  sql += " where qid=";
  AppendSqlInt(sql, qid);
  RunSql(db, sql);
  TellQunNews(db, qid, time, 0, actor);
  return true;
}
