// The logins the database workers check against the stored accounts: a
// user's login (701, answer 702) and an area administrator's login (187,
// answer 188), and a user's change of its own password (717). A login changes the session's type and identity only when it
// succeeds; a refused login leaves the session as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/core/db_dispatch.h"

class DsCommu;

// The login request fields the workers read (tagLogin).
inline constexpr size_t kLoginHeadSize = 72;       // copied as received
inline constexpr size_t kLoginMachineOffset = 0;   // int64 client machine code
inline constexpr size_t kLoginKindOffset = 12;     // uint8, 1 = PC client
inline constexpr size_t kLoginNameOffset = 24;     // char[32]
inline constexpr size_t kLoginProofOffset = 56;    // byte[16]
inline constexpr size_t kLoginUserIdOffset = 72;   // int64, 701 only

// A user's allowed machines (user.loginlimit): at most this many int64
// machine ids, as a console stores them (131).
inline constexpr size_t kMaxLoginMachines = 10;

// Answer 702: the account record (UserRec).
inline constexpr size_t kLoginUserRecSize = 128;
// Answer 188 and the area administrator's copy on its session: AreaAdminRec
// (server/admin/admin_rights.h).

// The handlers of 701, 187 and 717 (installed in the command table).
void DealUserLoginCmd(DbCmdContext& ctx);
void DealAreaAdminLoginCmd(DbCmdContext& ctx);
void DealChangePasswordCmd(DbCmdContext& ctx);

// An area administrator's record (AreaAdminRec) from its row of area_admin
// (the columns of kAreaAdminColumns) for a session at peer with machine:
// kAreaAdminLoggedIn, or below 0 when its login limits refuse the place or
// its stored lists are longer than the record holds.
inline constexpr int kAreaAdminLoggedIn = 405;
int FillAreaAdminRecord(const std::vector<std::string>& row, uint32_t peer, int64_t machine, uint8_t* record);

// Helpers shared by both logins (login_common.cpp).

// Runs a query and gives the first `columns` columns of its first row (NULL
// as ""): 1 with a row, 0 without, -1 when the query failed (logged as the
// workers log SQL errors).
int QueryFirstRow(DbCmdContext& ctx, const std::string& sql, size_t columns,
                  std::vector<std::string>* row);
// The zero-terminated text at the start of a fixed field.
std::string FieldText(const uint8_t* field, size_t size);
// Makes the session the online session of id in SessionMap, in one step
// under the map's lock. An entry of another session is taken over when
// replace is set (its socket and connection id in *older, to be told with
// TellReplacedSession), else kept (false): the session then stands by to
// take it when that session ends. REQUIRES: slot locked.
bool ClaimOnlineSession(DsCommu& commu, DsConnect* session, int64_t id, bool replace, DbEvent* older);
// Tells a session whose entry was taken over with 704 and clears its
// identity, unless it no longer carries id; account_ended marks an end by
// the account's deletion rather than by a newer login. The caller holds no
// slot lock.
void TellReplacedSession(DbCmdContext& ctx, const DbEvent& older, int64_t id, bool account_ended = false);
// Ends the online presence of ids (deleted accounts, or an area
// administrator no longer admitted): their SessionMap entries go, and every
// session logged in as one of them is told with 704 and loses the identity;
// an administrator acting for one acts for itself again. The caller holds no
// slot lock.
void DropOnlineSessions(DbCmdContext& ctx, DsCommu& commu, std::vector<int64_t> ids);
// One line to the service log, printf style.
void LoginServiceLog(DbCmdContext& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
