// Reading users: the consoles' list (127) and the users' own (721), user
// information with comments (99) and a user's login limit (137).
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "database/commands/users/admin_broadcast.h"
#include "database/commands/users/area_admin_rec.h"
#include "database/commands/users/login.h"
#include "database/commands/users/records.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/message_table.h"
#include "foundation/text/text_number.h"

namespace {

constexpr uint16_t kCmdConsoleUsers = 127, kCmdUserInfoAnswer = 100, kCmdLoginLimitAnswer = 138;
constexpr size_t kOnlineOffset = 82, kSyncMinuteOffset = 88, kSyncTimeOffset = 92, kDeviceOffset = 96,
                 kValidityOffset = 104, kCommentLengthOffset = 108;
constexpr size_t kMaxInfoIds = 10000;
// With its closing zero a comment takes at most 10000 bytes.
constexpr size_t kMaxComment = 9999;
// Room for five 8-byte ids, the unit in which DealGetLoginLimitCmd answers.
constexpr size_t kLoginLimitBuffer = 40;

// Writes no terminator, so the field must be zeroed beforehand. The last byte stays free: a
// 40-byte name in a 32-byte field keeps its first 31 bytes.
void PutText(uint8_t* field, size_t size, const char* text) {
  memcpy(field, text, std::min(strlen(text), size - 1));
}

using UserRecs = std::vector<std::array<uint8_t, kUserRecordSize>>;

// Every user ordered by name with its synchronisation values; false when
// the query failed.
bool GetUser(MYSQL* db, UserRecs* out) {
  out->clear();
  // Maps a user id to its index in out, for the second query. Indexes stay right while push_back
  // moves the records; pointers would not.
  std::map<int32_t, size_t> by_id;
  const int n = ForEachRow(db, "select id,groupid,name,tel,passwd,validity from user order by name", [&](MYSQL_ROW row) {
    std::array<uint8_t, kUserRecordSize> rec{};
    StoreI32(rec.data(), ParseIntText(RowText(row, 0)));
    StoreI32(rec.data() + 4, ParseIntText(RowText(row, 1)));
    PutText(rec.data() + 8, 32, RowText(row, 2));
    PutText(rec.data() + 60, 20, RowText(row, 3));
    // The stored digest is now in the record, so whoever sends these records must first decide
    // whether to call ClearPasswords.
    PutText(rec.data() + kUserPasswdOffset, kUserPasswdSize, RowText(row, 4));
    StoreU32(rec.data() + kValidityOffset, static_cast<uint32_t>(ParseInt64Text(RowText(row, 5))));
    by_id[LoadI32(rec.data())] = out->size();
    out->push_back(rec);
  });
  if (n < 0) {
    PrintLog(1, "DsDbManager::GetUser,failed(%s)", SqlError(db));
    return false;
  }
  const int details = ForEachRow(db, "select id,detail from user_detail", [&](MYSQL_ROW row) {
    auto it = by_id.find(ParseIntText(RowText(row, 0)));
    const std::string text = RowText(row, 1);
    // Details of users not in the list, and empty or overlong texts, are passed over; such a
    // record keeps zero as its synchronisation values.
    if (it == by_id.end() || text.empty() || text.size() > 250) return;
    std::vector<uint8_t> detail;
    Base64DecodeLoose(text.c_str(), detail);
    if (detail.size() != kUserDetailSize) return;
    uint8_t* rec = (*out)[it->second].data();
    StoreI32(rec + kSyncMinuteOffset, LoadI32(detail.data() + kDetailSyncMinuteOffset));
    StoreU32(rec + kSyncTimeOffset, LoadU32(detail.data() + kDetailSyncTimeOffset));
  });
  // Logged but not reported to the caller: the list is still complete without the synchronisation
  // values, which then stay zero.
  if (details < 0) PrintLog(0x20, "DsDbShare::GetUserDetail,err,strSql=[select id,detail from user_detail],%s", SqlError(db));
  return true;
}

void ClearPasswords(UserRecs* users) {
  for (auto& rec : *users) std::fill(rec.begin() + kUserPasswdOffset, rec.begin() + kUserPasswdOffset + kUserPasswdSize, 0);
}

// Keeps the users whose group passes keep (the caller itself stays when
// keep_id is set).
template <typename Keep>
void KeepUsers(UserRecs* users, Keep&& keep) {
  // keep gets the user id (bytes 0 to 3) and then the group id (bytes 4 to 7), and returns true
  // for a record that stays.
  std::erase_if(*users, [&](const auto& rec) { return !keep(LoadI32(rec.data()), LoadI32(rec.data() + 4)); });
}

// The administrators a user sees after the users: the system administrator,
// then the area administrators whose groups cover the user's.
void AppendAdministrators(MYSQL* db, std::span<const int32_t> chain, UserRecs* users) {
  // Administrator records carry just an id and a name. Group, validity and password stay zero.
  std::array<uint8_t, kUserRecordSize> super{};
  StoreI32(super.data(), static_cast<int32_t>(kSystemAdminId));
  PutText(super.data() + 8, 32, GetMessageTextOr("UTF8_SUPER_ADMIN"));
  users->push_back(super);
  const int n = ForEachRow(db, "select id,name,ugrouparea from area_admin order by name", [&](MYSQL_ROW row) {
    const int32_t id = ParseIntText(RowText(row, 0));
    std::vector<uint8_t> record(kAreaAdminRecSize, 0);
    // Only the group list is decoded into the zeroed record, which is what the scope needs here to
    // be tested against the user's chain.
    DecodeAreaAdminList(RowText(row, 2), kAreaAdminLists[1], record.data(), false);
    if (!AdminScope::Of(id, record).HearsOfGroup(chain)) return;
    std::array<uint8_t, kUserRecordSize> rec{};
    StoreI32(rec.data(), id);
    PutText(rec.data() + 8, 32, RowText(row, 1));
    users->push_back(rec);
  });
  if (n < 0) PrintLog(1, "DsDbManager::GetAreaAdmin,failed(%s)", SqlError(db));
}

}  // namespace

// Both commands read all users, narrow them, clear passwords where needed, add the extras of their
// kind and mark who is online. The answer is the command plus one: 128 for 127, 722 for 721.
void DealGetUsersCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const uint16_t cmd = ctx.request().cmd;
  // The session is let go while the queries run. Each answer after this point needs a successful
  // TakeBack first, since the session may have closed meanwhile.
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const bool console = cmd == kCmdConsoleUsers;
  UserRecs users;
  if (console && !caller.administrator()) {
    if (ctx.TakeBack()) AnswerRefused(ctx, cmd + 1);
    return;
  }
  const uint16_t answer = static_cast<uint16_t>(cmd + 1);
  // Users, or the groups that narrow them, that cannot be read: a failure.
  auto failed = [&] {
    if (ctx.TakeBack()) AnswerListFailed(ctx, answer);
  };
  if (!GetUser(db, &users)) return failed();
  std::vector<GroupRow> groups;
  if (caller.area_admin()) {
    if (!GetGroup(db, &groups)) return failed();
    // Without the right to users this empties the list, and with it the set below, so no user is
    // kept.
    FilterGroupsForArea(&groups, caller);
    std::set<int32_t> visible;
    for (const GroupRow& g : groups) visible.insert(g.id);
    KeepUsers(&users, [&](int32_t, int32_t group) { return visible.count(group) != 0; });
  }
  if (!console) {
    // GetGroup refills the list, so the roots are applied to the whole tree and not to what the
    // area filter left. Users dropped above stay dropped, so both limits hold. A result of 0 means
    // the user has no roots and nothing more is narrowed.
    const int roots = GetGroup(db, &groups) ? FilterGroupsByRoot(db, caller.id(), &groups) : -1;
    if (roots < 0) return failed();
    if (roots > 0) {
      std::set<int32_t> marked;
      for (const GroupRow& g : groups) {
        // FilterGroupsByRoot also keeps groups above a root, unmarked, so that the tree can be
        // drawn. Their users must not show, hence the test of the mark: with root 5 under group 2,
        // users of 5 stay and those of 2 go, except the caller.
        if (LoadI32(g.rec.data() + kGroupRecInRootOffset) == 1) marked.insert(g.id);
      }
      KeepUsers(&users, [&](int32_t id, int32_t group) { return id == caller.id() || marked.count(group) != 0; });
    }
  }
  // A stored password digest is as good as the password: only the system
  // administrator's console gets them.
  if (!caller.system_admin()) ClearPasswords(&users);
  // Must come after the filters: these records have group 0 and would be removed by them.
  if (!console) AppendAdministrators(db, ctx.scope().chain(), &users);
  if (console) {
    std::map<int32_t, int64_t> devices;
    if (ForEachRow(db, "select devid,uid from user_dev_bind", [&](MYSQL_ROW row) {
          // A user bound to several devices ends up with the one read last.
          devices[ParseIntText(RowText(row, 1))] = ParseInt64Text(RowText(row, 0));
        }) < 0) {
      PrintLog(1, "DsDbManager::user_dev_bind,failed(%s)", SqlError(db));
      return;
    }
    for (auto& rec : users) {
      auto it = devices.find(LoadI32(rec.data()));
      if (it != devices.end()) StoreI64(rec.data() + kDeviceOffset, it->second);
    }
  }
  std::vector<uint8_t> body;
  body.reserve(users.size() * kUserRecordSize);
  DbEvent where;
  for (auto& rec : users) {
    // Only whether a session was found counts; where is required by the call but not used. Asked
    // after the queries, so the flag is as fresh as possible.
    rec[kOnlineOffset] = ctx.host()->FindOnlineUser(LoadI32(rec.data()), &where) ? 1 : 0;
    body.insert(body.end(), rec.begin(), rec.end());
  }
  if (!ctx.TakeBack()) return;
  // The value is the number of records, and the body holds 128 bytes for each: three users make
  // 384 bytes.
  ctx.Answer(3, answer, static_cast<uint32_t>(users.size()), body);
}

void DealGetUserInfoCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<int32_t> ids = ReadIdList(ctx.request().body, kMaxInfoIds);
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdUserInfoAnswer);
    return;
  }
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ScopedBroadcast out;
  GroupChains chains(db);
  for (int32_t id : ids) {
    // An id out of reach, like one without a row further down, is skipped without a word, so one
    // bad id does not spoil the others.
    if (!caller.ReachesUser(db, id)) continue;
    std::string sql = "select groupid,name,validity from user where id=";
    AppendSqlInt(sql, id);
    std::array<uint8_t, kUserRecordSize> rec{};
    const int found = ForEachRow(db, sql, [&](MYSQL_ROW row) {
      StoreI32(rec.data(), id);
      StoreI32(rec.data() + 4, ParseIntText(RowText(row, 0)));
      PutText(rec.data() + 8, 32, RowText(row, 1));
      StoreU32(rec.data() + kValidityOffset, static_cast<uint32_t>(ParseInt64Text(RowText(row, 2))));
    });
    if (found < 0) {
      PrintLog(1, "DsDbManager::CMD_ADMIN_GET_USER_INFO,failed(%s)", SqlError(db));
      return;
    }
    if (found == 0) continue;
    sql = "select comment from user_detail where id=";
    AppendSqlInt(sql, id);
    std::string comment;
    DoAndGetSqlString(db, sql, &comment);
    comment.resize(std::min(comment.size(), kMaxComment));
    std::vector<uint8_t> part(rec.begin(), rec.end());
    if (!comment.empty()) {
      // The length counts the closing zero: the comment "abc" is stored as 4 and makes the part
      // 132 bytes long. Without a comment the length stays 0 and the part ends with the record.
      StoreI32(part.data() + kCommentLengthOffset, static_cast<int32_t>(comment.size() + 1));
      part.insert(part.end(), comment.begin(), comment.end());
      part.push_back(0);
    }
    out.Add(chains.Of(LoadI32(rec.data() + 4)), part);
  }
  // The consoles whose scope holds a user hear of it; none gets a password digest.
  out.Send(ctx.request(), 1, kCmdUserInfoAnswer, 1);
}

void DealGetLoginLimitCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<uint8_t>& body = ctx.request().body;
  if (!caller.administrator() || body.size() < 4) {
    AnswerRefused(ctx, kCmdLoginLimitAnswer);
    return;
  }
  const int32_t id = LoadI32(body.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Reach is looked up through the database, so it is checked after Release, and a refusal has to
  // take the session back first.
  if (!caller.ReachesUser(db, id)) {
    if (ctx.TakeBack()) AnswerRefused(ctx, kCmdLoginLimitAnswer);
    return;
  }
  std::string sql = "select loginlimit from user where id=";
  AppendSqlInt(sql, id);
  std::string text;
  // A missing user leaves text empty and is answered like one without a limit: value 0 and no
  // body.
  int found = ForEachRow(db, sql, [&](MYSQL_ROW row) { text = RowText(row, 0); });
  if (found < 0) {
    PrintLog(0x20, "DsDbManager::DealCmd,CMD_ADMIN_GET_USER_LOGIN_LIMIT,strSql=[%s],%s", sql.c_str(), SqlError(db));
    return;
  }
  text.resize(std::min<size_t>(text.size(), 255));
  uint8_t ids[kLoginLimitBuffer] = {};
  const int length = text.empty() ? 0 : DecodeHexSecret(text.c_str(), ids, sizeof(ids));
  // Only whole ids are sent: 20 decoded bytes are cut to 16, two ids. A length of zero or less
  // gives an empty body.
  const size_t whole = length > 0 ? static_cast<size_t>(length) / 8 * 8 : 0;
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdLoginLimitAnswer, 0, std::span<const uint8_t>(ids, whole));
}
