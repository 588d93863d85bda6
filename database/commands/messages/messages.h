// Messages between users, to the administrators' consoles (9999) and to
// groups: their stored form, the record that carries them to clients, and
// the commands that send, list and mark them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"
#include "server/engine/protocol_ids.h"

// Group receivers; of these the chat groups keep their messages in msgnew_1.
inline constexpr int64_t kFirstGroupReceiver = 1900000001, kLastGroupReceiver = 2029999998;
inline constexpr int64_t kFirstChatGroup = 1990000001, kLastChatGroup = 1999999998;
inline constexpr uint8_t kMsgTypeText = 6;
inline constexpr size_t kFndMsgItemHead = 56;
// Text plus extension up to this many bytes travel together; a longer
// extension is fetched on its own with 263.
inline constexpr int64_t kMsgAttachLimit = 4195;

inline bool IsGroupReceiver(int64_t id) { return id >= kFirstGroupReceiver && id <= kLastGroupReceiver; }
inline bool IsChatGroup(int64_t id) { return id >= kFirstChatGroup && id <= kLastChatGroup; }

// A message as a send request brings it.
struct DecodedMsg {
  std::string text;
  uint8_t ext_type = 0;
  std::vector<uint8_t> ext;
  int32_t ext_length = 0;     // as carried
  int32_t ext_org_size = 0;
  uint8_t zip = 0;
};

// Reads a send request without its last 8 bytes (the local id); sessions
// below client version 300 send the older object form. False when malformed.
bool DecodeFndMsg(std::span<const uint8_t> body, int32_t client_version, DecodedMsg* out);

// Stores a message (table suffix "_<index>" for index >= 0) and its
// extension; the new message id, or -1.
int64_t SendFndMsg(MYSQL* db, int table_index, int64_t sender, int32_t client_version, int64_t receiver,
                   uint32_t time, const DecodedMsg& msg);

// A message to a group: stored, the group's and the sender's times moved
// on, the other members told. The message id, or 0 or less.
int64_t SendQunMsg(MYSQL* db, int64_t sender, uint32_t time, int32_t client_version, int64_t group,
                   const DecodedMsg& msg);

// One FndMsgItem: the fields of the record, with the extension attached
// when ext is given.
struct FndMsgFields {
  int64_t id = 0;        // offset 0 (negative sent as 0)
  int64_t other = 0;     // offset 8
  int64_t ext_id = 0;    // offset 16
  uint32_t time = 0;
  uint8_t type = kMsgTypeText;
  uint8_t zip = 0;
  uint8_t ext_type = 0;
  int32_t ext_length = 0;
  int32_t ext_org_size = 0;
  uint8_t read = 0;
  uint8_t direction = 0;
};
std::vector<uint8_t> NewFndMsgItem(const FndMsgFields& f, std::string_view text,
                                   std::span<const uint8_t> ext, bool ext_attached);

// The user ids of a group's members; *ok false when the query failed.
std::vector<int64_t> GetQunMemberIds(MYSQL* db, int64_t group, bool* ok);
// Sends one packet to each of members that is online but leave_out; member
// 9999 on the system administrator's consoles, and on an area
// administrator's when actor (the user whose deed it tells of) is a user of
// its groups. The caller holds no slot lock.
void SendCmdToMembers(MYSQL* db, const std::vector<int64_t>& members, int64_t leave_out, int64_t actor, int flags,
                      uint16_t cmd, uint32_t value, std::span<const uint8_t> body);
// Sends one packet (flags 3) to every online member of a group but
// leave_out, member 9999 as SendCmdToMembers does.
void SendCmdToQunOnlineUser(MYSQL* db, int64_t group, int64_t leave_out, int64_t actor, uint16_t cmd,
                            uint32_t value, std::span<const uint8_t> body);

// Tells every online member of a group but leave_out that it has news (554,
// value -1, {group, time, 0}); actor wrote it.
void TellQunNews(MYSQL* db, int64_t group, uint32_t time, int64_t leave_out, int64_t actor);

// True when user is a member of group (false also when the query fails).
bool IsGroupMember(MYSQL* db, int64_t group, int64_t user);

void DealSendMsgCmd(DbCmdContext& ctx);          // 31
void DealGetSrvMsgCmd(DbCmdContext& ctx);        // 23
void DealGetHistoryMsgCmd(DbCmdContext& ctx);    // 729
// The body of 263: the message, its extension asked for, its length and
// whether it went to a group.
inline constexpr size_t kExtRequestSize = 32;
void DealGetExtMsgCmd(DbCmdContext& ctx);        // 263
void DealSetMsgReadCmd(DbCmdContext& ctx);       // 723
void DealSetSenderReadCmd(DbCmdContext& ctx);    // 167
void DealGetUnreadCountsCmd(DbCmdContext& ctx);  // 165
