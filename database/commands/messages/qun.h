// Chat groups ("qun"): the groups in user_qun, their members in
// user_qun_member and each viewer's display settings in user_qun_sta_show;
// the group records clients exchange, the group system messages and the
// change notices. Group messages themselves are db_messages'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "database/core/db_dispatch.h"
#include "database/core/db_query.h"
#include "database/core/mysql_api.h"

// QunRec, the 4240-byte group record (537, 541).
inline constexpr size_t kQunRecSize = 4240;
inline constexpr size_t kQunNameOffset = 16, kQunNameSize = 64;
inline constexpr size_t kQunBulletinOffset = 112, kQunBulletinSize = 4032;
// QunMemberRec, the 112-byte member record (545, 551).
inline constexpr size_t kQunMemberRecSize = 112;
inline constexpr size_t kQunMemberNameOffset = 16, kQunMemberNameSize = 32;
// QunStaShowRec, a viewer's 88-byte display setting of one member (579-583).
inline constexpr size_t kQunStaShowRecSize = 88;
// QunStaRec, the 56-byte last position of a member (585).
inline constexpr size_t kQunStaRecSize = 56;
// {int64 qid, uint32 time, int32 count}: the new-message counter entry (553, 554).
inline constexpr size_t kQunCounterSize = 16;

// Team groups keep their rows in user_team, which other servers fill.
inline constexpr int64_t kFirstTeamGroup = 2000000000, kLastTeamGroup = 2029999999;
inline bool IsTeamGroup(int64_t id) { return id >= kFirstTeamGroup && id <= kLastTeamGroup; }

// The most ids one add, remove or position request names.
inline constexpr size_t kMaxQunIdsPerRequest = 1000;

// Kinds of the change notice 560.
inline constexpr int32_t kQunChanged = 1, kQunGone = 2;
// Kinds of the group system messages.
inline constexpr int32_t kQunSysCreated = 1, kQunSysAdded = 2, kQunSysRemoved = 3;

// Column i of a row as a signed number (colours, heights and flags may be
// stored negative).
inline int64_t QunColInt(MYSQL_ROW row, int i) { return strtoll(RowText(row, i), nullptr, 10); }

// The owner of a chat group; 0 when there is no such group, -1 when the
// query failed.
int64_t QunOwner(MYSQL* db, int64_t qid);
// True when user owns the group (an owner below 1 owns nothing).
bool IsQunOwner(MYSQL* db, int64_t qid, int64_t user);
// Who reads a group's members, messages and positions: its members, and
// the system administrator, who lists every group.
bool MayReadQun(MYSQL* db, int64_t qid, int64_t user);

// The int64 entries of body from offset on, as many as the bytes hold, at
// most max of them.
std::vector<int64_t> ReadQunIds(std::span<const uint8_t> body, size_t offset, size_t max);

// A new member row: named, joined at ctime, last seen at lstime, with its
// position sharing, display flag and colour index.
struct QunMemberInit {
  int32_t sta_flag = 0;
  uint32_t lstime = 0;
  int32_t showflag = 0;
  int64_t lineclr = 0;
};
bool InsertQunMember(MYSQL* db, int64_t qid, int64_t uid, const std::string& name, uint32_t ctime,
                     const QunMemberInit& init);
// Moves a member's last-seen time in the group to time.
void SetQunMemberSeen(MYSQL* db, int64_t qid, int64_t uid, uint32_t time);

// The change notice 560 {qid, kind}: to every online member but leave_out,
// who made the change.
void TellQunMembers(MYSQL* db, int64_t qid, int64_t leave_out, int32_t kind);
std::vector<uint8_t> QunNotice(int64_t qid, int32_t kind);
// "uid[name], uid[name]" of the named members, the text of system messages 2 and 3.
std::string GetQunMemberNames(MYSQL* db, int64_t qid, const std::vector<int64_t>& ids);
// Stores a group system message {acting user, kind, "text"} from sender 1,
// moves the group's last-message time on and tells every online member
// (the actor too) with 554. False when nothing was stored.
bool SendQunSysMsg(MYSQL* db, int64_t qid, int64_t actor, int32_t kind, const std::string& text, uint32_t time);

// QunObjRec, the 176-byte head of a group object (561, 563, 565, 571).
inline constexpr size_t kQunObjRecSize = 176;
inline constexpr size_t kQunObjNameOffset = 36, kQunObjNameSize = 100;

// A group's object tables, qun_obj_<n> and qun_obj_data_<n>, named from the
// group's stored table index alone.
struct QunObjTables {
  int32_t index = 0;
  std::string objects;
  std::string data;
};
// The tables of a group the user may use (a member, or the system
// administrator); false for anybody else, an unknown group or a stored
// index out of range.
bool GetQunObjTables(MYSQL* db, int64_t qid, int64_t user, QunObjTables* out);
// True when oid is the top level (0) or a folder of the group.
bool IsQunFolder(MYSQL* db, const QunObjTables& t, int64_t qid, int64_t oid);
// Releases the session for the SQL and finds the group's tables for the
// caller; false when it may not use them.
bool OpenQunObjTables(DbCmdContext& ctx, int64_t qid, QunObjTables* out);
// Sets mtime on an object of the group and on its ancestors (at most 100).
void TouchQunObj(MYSQL* db, const QunObjTables& t, int64_t qid, int64_t oid, uint32_t time);

// Groups (qun.cpp).
void DealGetUserQunCmd(DbCmdContext& ctx);        // 537
void DealSetUserQunCmd(DbCmdContext& ctx);        // 541
void DealDelUserQunCmd(DbCmdContext& ctx);        // 543
// Members (qun_members.cpp).
void DealGetQunMemberCmd(DbCmdContext& ctx);      // 545
void DealAddQunMemberCmd(DbCmdContext& ctx);      // 547
void DealDelQunMemberCmd(DbCmdContext& ctx);      // 549
void DealSetQunMemberCmd(DbCmdContext& ctx);      // 551
void DealSetQunMemberStaCmd(DbCmdContext& ctx);   // 577
// Reading a group (qun_reads.cpp).
void DealGetQunNewMsgCntCmd(DbCmdContext& ctx);   // 553
void DealGetQunMsgCmd(DbCmdContext& ctx);         // 555
void DealQunNopCmd(DbCmdContext& ctx);            // 557
void DealGetQunStaCmd(DbCmdContext& ctx);         // 585
// Display settings (qun_sta_show.cpp).
void DealSetQunStaShowCmd(DbCmdContext& ctx);     // 579
void DealGetQunStaShowCmd(DbCmdContext& ctx);     // 581
void DealDelQunStaShowCmd(DbCmdContext& ctx);     // 583
// Shared objects (qun_obj_store.cpp, qun_obj_tree.cpp).
void DealSetQunObjCmd(DbCmdContext& ctx);         // 561, 571
void DealGetQunObjListCmd(DbCmdContext& ctx);     // 563
void DealGetQunObjDataCmd(DbCmdContext& ctx);     // 565
void DealDelQunObjCmd(DbCmdContext& ctx);         // 567
void DealMoveQunObjCmd(DbCmdContext& ctx);        // 575
