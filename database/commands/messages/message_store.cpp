// The stored form of messages: reading a send request, inserting the
// message and its extension, building the record clients receive, and the
// fan-out of a packet to a group's online members.
#include <algorithm>
#include <cstring>

#include "database/commands/messages/messages.h"
#include "database/commands/users/admin_broadcast.h"
#include "database/core/db_host.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"

namespace {

constexpr uint16_t kCmdGroupNews = 554;
// The two forms treat a longer text differently: the object form cuts it to this many bytes, the
// newer form refuses the whole request.
constexpr size_t kMaxMsgText = 4095;
// Being below the int32 maximum, it keeps the later cast of org_size to int32_t from turning
// negative.
constexpr uint32_t kMaxExtOrgSize = 0xfffffff;
constexpr int32_t kObjectFormVersion = 300;

// The older body: one object record whose text and rest become the message.
bool DecodeObjectForm(std::span<const uint8_t> body, DecodedMsg* out) {
  // The layout is 8 bytes of receiver id, which DealSendMsgCmd loads itself, the type at 8, three
  // bytes passed over, the length at 12 and the record from 16. Bytes beyond the declared length
  // are ignored.
  ByteReader r(body);
  r.Skip(8);
  const uint8_t type = r.U8();
  r.Skip(3);
  const int32_t length = r.I32();
  if (!r.ok() || length < 0 || static_cast<uint64_t>(length) > r.remaining()) return false;
  const std::span<const uint8_t> record = r.Bytes(static_cast<uint64_t>(length));
  auto set_text = [&](std::span<const uint8_t> bytes) {
    const size_t n = std::min(bytes.size(), kMaxMsgText);
    out->text.assign(reinterpret_cast<const char*>(bytes.data()), n);
  };
  // This form carries no zip flag, so zip stays 0 and the original size equals the carried one.
  auto set_ext = [&](uint8_t ext_type, std::span<const uint8_t> bytes) {
    out->ext_type = ext_type;
    out->ext.assign(bytes.begin(), bytes.end());
    out->ext_length = static_cast<int32_t>(bytes.size());
    out->ext_org_size = out->ext_length;
  };
  if (type == kObjText) {
    set_text(record);
    return true;
  }
  if (type == kObjList) {
    ObjPack list;
    list.type = kObjList;
    list.buffer.assign(record.begin(), record.end());
    list.length = static_cast<int32_t>(record.size());
    std::span<const uint8_t> first;
    int32_t first_type = 0;
    // A list that opens with text is split: that text becomes the message, the remaining elements
    // the extension. A list that opens with anything else falls through and is kept whole as the
    // extension, with an empty text.
    if (list.GetRecord(0, &first, &first_type) && first_type == kObjText) {
      set_text(first);
      ObjPack rest;
      std::span<const uint8_t> element;
      int32_t element_type = 0;
      for (int i = 1; list.GetRecord(i, &element, &element_type); ++i) {
        // One element that can't be added refuses the whole message. The text is already set by
        // then, so out must not be used after a false return.
        if (rest.Add(element_type, element) != 1) return false;
      }
      // A list holding nothing but its text adds nothing to rest, and the message then has no
      // extension.
      if (rest.type != 0) set_ext(static_cast<uint8_t>(rest.type), rest.bytes());
      return true;
    }
  }
  set_ext(type, record);
  return true;
}

}  // namespace

bool DecodeFndMsg(std::span<const uint8_t> body, int32_t client_version, DecodedMsg* out) {
  *out = DecodedMsg{};
  if (client_version < kObjectFormVersion) return DecodeObjectForm(body, out);
  ByteReader r(body);
  // Passes over the receiver id. The type is at 8, zip at 9, the text length at 10, the original
  // size at 12 and the text from 16.
  r.Skip(8);
  out->ext_type = r.U8();
  out->zip = r.U8();
  const uint16_t text_length = r.U16();
  const uint32_t org_size = r.U32();
  if (!r.ok() || text_length > kMaxMsgText || org_size > kMaxExtOrgSize) return false;
  // The head and the declared text must all be there.
  if (r.remaining() < text_length) return false;
  const std::span<const uint8_t> text = r.Bytes(text_length);
  out->text.assign(reinterpret_cast<const char*>(text.data()), text.size());
  // The extension has no length of its own and is whatever follows the text: a 100-byte body with
  // a 20-byte text leaves 100 - 16 - 20 = 64 bytes.
  const std::span<const uint8_t> ext = r.Bytes(r.remaining());
  out->ext.assign(ext.begin(), ext.end());
  out->ext_length = static_cast<int32_t>(ext.size());
  out->ext_org_size = static_cast<int32_t>(org_size);
  return true;
}

int64_t SendFndMsg(MYSQL* db, int table_index, int64_t sender, int32_t client_version, int64_t receiver,
                   uint32_t time, const DecodedMsg& msg) {
  // Index 1 gives msgnew_1 and msgext_1, and -1 gives the plain tables. Both inserts share the
  // suffix, so a message and its extension stay in matching tables.
  const std::string suffix = table_index >= 0 ? "_" + std::to_string(table_index) : "";
  std::string sql = "insert into msgnew" + suffix +
                    "(ownerid,senderid,type,time,msg,exttype,extsize,extzip,extorgsize,msgver,readflag) values(";
  // The values follow the column list by position, so a column added there needs its value at the
  // same place here.
  for (int64_t v : {receiver, sender, static_cast<int64_t>(kMsgTypeText), static_cast<int64_t>(time)}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  AppendSqlText(sql, msg.text);
  // A message to oneself is stored as already read, hence the last value.
  for (int64_t v : {static_cast<int64_t>(msg.ext_type), static_cast<int64_t>(msg.ext_length),
                    static_cast<int64_t>(msg.zip), static_cast<int64_t>(msg.ext_org_size),
                    static_cast<int64_t>(client_version), static_cast<int64_t>(sender == receiver ? 1 : 0)}) {
    sql += ",";
    AppendSqlInt(sql, v);
  }
  sql += ")";
  if (!RunSql(db, sql)) {
    PrintLog(1, "CDbSrv::SendFndMsg,Error,MYSQL_QUERY,%s", SqlError(db));
    return -1;
  }
  // Must be read before another insert runs on this connection, since it ties the msgext row to
  // its message.
  const int64_t id = static_cast<int64_t>(g_mysqlApi.mysql_insert_id(db));
  if (msg.ext_type > 0) {
    sql = "insert into msgext" + suffix + "(msgid,ownerid,time,extzip,extsize,extorgsize,msgb) values(";
    for (int64_t v : {id, receiver, static_cast<int64_t>(time), static_cast<int64_t>(msg.zip),
                      static_cast<int64_t>(msg.ext_length), static_cast<int64_t>(msg.ext_org_size)}) {
      AppendSqlInt(sql, v);
      sql += ",";
    }
    // The placeholder stands for msgb, the last column, which receives the extension's raw bytes
    // instead of SQL text.
    sql += "?)";
    if (__SaveBlobOpt(db, sql, msg.ext.data(), msg.ext.size()) != 0) {
      PrintLog(1, "CDbSrv::SendFndMsg SaveBlobOpt,Error");
      return -1;
    }
  }
  return id;
}

// The head adds up to kFndMsgItemHead: three 8-byte ids, four 4-byte fields, eight single bytes
// and eight zeros make 24 + 16 + 8 + 8 = 56. Text and extension follow without separators, so a
// reader needs both lengths from the head.
std::vector<uint8_t> NewFndMsgItem(const FndMsgFields& f, std::string_view text, std::span<const uint8_t> ext,
                                   bool ext_attached) {
  std::vector<uint8_t> item;
  item.reserve(kFndMsgItemHead + text.size() + (ext_attached ? ext.size() : 0));
  ByteWriter w(&item);
  w.I64(std::max<int64_t>(f.id, 0));
  w.I64(f.other);
  w.I64(f.ext_id);
  w.U32(f.time);
  w.I32(static_cast<int32_t>(text.size()));
  w.I32(f.ext_length);
  w.I32(f.ext_org_size);
  w.U8(f.type);
  w.U8(f.zip != 0 ? 1 : 0);
  w.U8(f.ext_type);
  // Says whether the item is complete. A 100-byte text with a 5000-byte extension exceeds
  // kMsgAttachLimit, so PushToReceiver sends 0 here while ext_length still says 5000.
  w.U8(f.ext_type == 0 || ext_attached ? 1 : 0);
  w.U8(0);
  w.U8(f.read);
  w.U8(0);
  w.U8(f.direction);
  w.Zeros(8);
  w.Bytes(text.data(), text.size());
  if (ext_attached) w.Bytes(ext.data(), ext.size());
  return item;
}

bool IsGroupMember(MYSQL* db, int64_t group, int64_t user) {
  std::string sql = "select count(*) from user_qun_member where qid=";
  AppendSqlInt(sql, group);
  sql += " and uid=";
  AppendSqlInt(sql, user);
  return DoAndGetSqlInt(db, sql) > 0;
}

// Carries only the group and time, not the message. DealSendMsgCmd pushes no item for a chat
// group, so this is what its online members get at once.
void TellQunNews(MYSQL* db, int64_t group, uint32_t time, int64_t leave_out, int64_t actor) {
  std::vector<uint8_t> news;
  ByteWriter w(&news);
  w.I64(group);
  w.U32(time);
  w.I32(0);
  SendCmdToQunOnlineUser(db, group, leave_out, actor, kCmdGroupNews, static_cast<uint32_t>(-1), news);
}

// An empty result alone is ambiguous, so callers must check ok to tell a group without members
// from a failed query.
std::vector<int64_t> GetQunMemberIds(MYSQL* db, int64_t group, bool* ok) {
  std::string sql = "select uid from user_qun_member where qid=";
  AppendSqlInt(sql, group);
  std::vector<int64_t> members;
  *ok = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    if (row[0] != nullptr) members.push_back(strtoll(row[0], nullptr, 10));
  }) >= 0;
  return members;
}

// Takes the ids instead of the group so that DealDelUserQunCmd can collect them first and still
// notify everyone after the member rows are deleted.
void SendCmdToMembers(MYSQL* db, const std::vector<int64_t>& members, int64_t leave_out, int64_t actor, int flags,
                      uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  for (int64_t member : members) {
    if (member == leave_out) continue;
    if (member == kSystemAdminId) {
      SendToAdminsHearingOf(UserGroupChainOf(db, actor), flags, cmd, value, body);
    } else {
      DsDbManager::SendToOnlineUser(member, flags, cmd, value, body);
    }
  }
}

void SendCmdToQunOnlineUser(MYSQL* db, int64_t group, int64_t leave_out, int64_t actor, uint16_t cmd,
                            uint32_t value, std::span<const uint8_t> body) {
  bool ok = false;
  const std::vector<int64_t> members = GetQunMemberIds(db, group, &ok);
  // Without this check a failed query would pass for a group with no members and leave no trace in
  // the log.
  if (!ok) {
    PrintLog(1, "DsDbManager::SendCmdToQunOnlineUser,failed(%s)", SqlError(db));
    return;
  }
  SendCmdToMembers(db, members, leave_out, actor, 3, cmd, value, body);
}
