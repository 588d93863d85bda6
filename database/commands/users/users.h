// The user directory's commands: organisation groups, user accounts with
// their details, comments, login limits and root groups, and the area
// administrators' records (installed in the command table).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/core/db_dispatch.h"

// Groups (groups.cpp).
void DealGetGroupsCmd(DbCmdContext& ctx);        // 125, 449
void DealSetGroupCmd(DbCmdContext& ctx);         // 129
void DealDeleteGroupsCmd(DbCmdContext& ctx);     // 133
// Users (user_list.cpp, user_set.cpp).
void DealGetUserInfoCmd(DbCmdContext& ctx);      // 99
void DealGetUsersCmd(DbCmdContext& ctx);         // 127, 721
void DealGetLoginLimitCmd(DbCmdContext& ctx);    // 137
void DealSetUserCmd(DbCmdContext& ctx);          // 131
void DealDeleteUsersCmd(DbCmdContext& ctx);      // 135
// Per-user records (details.cpp).
void DealGetUserDetailCmd(DbCmdContext& ctx);    // 171
void DealSetUserDetailCmd(DbCmdContext& ctx);    // 173
void DealGetRootGroupsCmd(DbCmdContext& ctx);    // 295
void DealSetRootGroupsCmd(DbCmdContext& ctx);    // 297
void DealGetCommentsCmd(DbCmdContext& ctx);      // 307
void DealSetCommentCmd(DbCmdContext& ctx);       // 309
void DealSetAutoSyncTimeCmd(DbCmdContext& ctx);  // 741
// Area administrators (area_admins.cpp).
void DealGetAreaAdminsCmd(DbCmdContext& ctx);    // 189
void DealSetAreaAdminCmd(DbCmdContext& ctx);     // 191
void DealDeleteAreaAdminsCmd(DbCmdContext& ctx); // 193
void DealAreaAdminPasswordCmd(DbCmdContext& ctx);// 197
// Acting as another user (act_as_user.cpp).
void DealActAsUserCmd(DbCmdContext& ctx);        // 149

// Shared by the handlers above.

// The int32 ids of a body (length / 4), at most max of them.
std::vector<int32_t> ReadIdList(std::span<const uint8_t> body, size_t max);
// Answers a refused request (not allowed, out of scope, malformed) to the
// requester alone: cmd with value -1 and no body; nothing was changed.
void AnswerRefused(DbCmdContext& ctx, uint16_t cmd);
// Answers a list that could not be read to the requester alone: cmd (flags
// 3) with value -4 and no records.
void AnswerListFailed(DbCmdContext& ctx, uint16_t cmd);
// Runs a statement, logging a failure at level 1 under what; true on success.
bool RunLogged(DbCmdContext& ctx, const std::string& sql, const char* what);
