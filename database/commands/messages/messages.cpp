// Command 31: a message to a user, to the consoles (9999) or to a group;
// stored, then pushed at once to a receiver that is online. A message to
// the consoles reaches the system administrator's, and an area
// administrator's only when the sender is a user of its groups.
#include <algorithm>
#include <cstring>

#include "database/commands/messages/messages.h"
#include "database/commands/messages/qun.h"
#include "database/commands/users/admin_broadcast.h"
#include "database/commands/users/users.h"
#include "database/core/db_host.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/sys/rate_limit.h"
#include "platform/threads/clock.h"

namespace {

constexpr uint16_t kCmdSendAnswer = 32, kCmdMsgItem = 24;
constexpr size_t kLocalIdSize = 8;
constexpr size_t kMinSendBody = 16 + kLocalIdSize;
constexpr size_t kMsgItemHead = 56;
// Every message costs at least this much of its sender's bucket, so that a
// flood of short ones is bounded in rows stored as well as in bytes pushed.
constexpr int64_t kMinMsgCost = 1024;

bool Attached(const DecodedMsg& msg) {
  return msg.ext_type > 0 && static_cast<int64_t>(msg.text.size()) + msg.ext_length <= kMsgAttachLimit;
}

// What the message's record weighs where it is pushed.
int64_t MsgCost(const DecodedMsg& msg) {
  const int64_t record = static_cast<int64_t>(kMsgItemHead + msg.text.size()) + (Attached(msg) ? msg.ext_length : 0);
  return std::max(record, kMinMsgCost);
}

}  // namespace

int64_t SendQunMsg(MYSQL* db, int64_t sender, uint32_t time, int32_t client_version, int64_t group,
                   const DecodedMsg& msg) {
  const int64_t id = SendFndMsg(db, IsChatGroup(group) ? 1 : -1, sender, client_version, group, time, msg);
  if (id <= 0) return id;
  std::string sql = "update user_qun set lstime=";
  AppendSqlUint(sql, time);
  sql += " where qid=";
  AppendSqlInt(sql, group);
  RunSql(db, sql);
  SetQunMemberSeen(db, group, sender, time);
  TellQunNews(db, group, time, sender, sender);
  return id;
}

namespace {

// The caller holds no slot lock: the sender's groups are read here.
void PushToReceiver(MYSQL* db, int64_t sender, int64_t receiver, int64_t id, int64_t local_id, uint32_t time,
                    const DecodedMsg& msg) {
  FndMsgFields f;
  f.id = receiver == kSystemAdminId ? local_id : id;
  f.other = sender;
  f.ext_id = msg.ext_type > 0 ? id : 0;
  f.time = time;
  f.zip = msg.zip;
  f.ext_type = msg.ext_type;
  f.ext_length = msg.ext_length;
  f.ext_org_size = msg.ext_org_size;
  const std::vector<uint8_t> item = NewFndMsgItem(f, msg.text, msg.ext, Attached(msg));
  if (receiver == kSystemAdminId) {
    SendToAdminsHearingOf(UserGroupChainOf(db, sender), 3, kCmdMsgItem, 0, item);
  } else {
    DsDbManager::SendToOnlineUser(receiver, 3, kCmdMsgItem, 0, item);
  }
}

}  // namespace

void DealSendMsgCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  DecodedMsg msg;
  if (req.body.size() < kMinSendBody ||
      !DecodeFndMsg(std::span(req.body).first(req.body.size() - kLocalIdSize), req.client_version, &msg)) {
    PrintLog(1, "DsDbManager::DealCmd,CMD_SEND_FND_MSG error,DecodeFndMsg");
    return;  // not answered
  }
  const int64_t sender = req.user_id;
  const int64_t receiver = LoadI64(req.body.data());
  const int64_t local_id = LoadI64(req.body.data() + req.body.size() - kLocalIdSize);
  const int32_t version = req.client_version;
  const uint32_t time = ctx.now();
  // One sender may not make the server store and push without end (to every
  // console, say): past its rate a message is refused as a malformed one is.
  if (!ctx.host()->TakeMessagePush(sender, MsgCost(msg))) {
    static RateLimit gate(3, 10000);
    uint32_t held_back = 0;
    if (gate.Allow(MonotonicMs(), &held_back)) {
      PrintLog(1, "DsDbManager::DealCmd,CMD_SEND_FND_MSG error,sender %lld over its message rate,%u more",
               static_cast<long long>(sender), held_back);
    }
    return;  // not answered
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  int64_t id = 0;
  if (IsGroupReceiver(receiver)) {
    // Only a member speaks in a chat group. (Team groups keep their members
    // in a table of their own server; their path is left as it is.)
    // A refused send is not answered, as one that failed to store.
    if (IsChatGroup(receiver) && !IsGroupMember(db, receiver, sender)) return;
    id = SendQunMsg(db, sender, time, version, receiver, msg);
  } else {
    id = SendFndMsg(db, -1, sender, version, receiver, time, msg);
  }
  if (id <= 0) {
    PrintLog(1, "DsDbManager::DealCmd,CMD_SEND_FND_MSG error,SaveFndMsg");
    return;  // not answered
  }
  if (receiver != sender && !IsChatGroup(receiver)) PushToReceiver(db, sender, receiver, id, local_id, time, msg);
  if (!ctx.TakeBack()) return;
  std::vector<uint8_t> answer;
  ByteWriter w(&answer);
  w.I64(receiver);
  w.I64(local_id);
  w.I64(id);
  w.U32(time);
  ctx.Answer(1, kCmdSendAnswer, 1, answer);
}
