// Sharing a user's object folders and attachment list with friends (tables
// user_objgrp_share and user_atta_share): the share flags, the look-ups that
// decide what a friend may do, and the commands that list, set and delete
// shares. A friend id of 0 stands for every user; a friend's own row wins.
#pragma once

#include <cstdint>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"

// Bits of a share flag.
inline constexpr int64_t kShareRead = 0x01;    // list and read
inline constexpr int64_t kShareWrite = 0x04;   // add or write
inline constexpr int64_t kShareDelete = 0x08;  // delete
// Reported for the owner's own shared folders.
inline constexpr int64_t kShareAll = 15;
// Stored for "explicitly not shared" (a flag of 0 set by a client); read back as 0.
inline constexpr int64_t kShareRefused = 128;

// The owner a request names (a tree or a list): 0 stands for the user.
inline int64_t NamedOwner(int64_t named, int64_t user) { return named == 0 ? user : named; }

// The attachment share flag owner grants friend (0 when none).
int64_t GetAttaShareFlag(MYSQL* db, int64_t owner, int64_t fnd);
// The share flag owner grants friend on one folder, that folder's rows only
// (0 when none).
int64_t GetObjGrpShareFlag(MYSQL* db, int64_t owner, int64_t fnd, int64_t folder);
// The decision both look-ups make from the friend's own row and the row for
// every user (DoAndGetSqlInt values: -1 failed, 0 none).
int64_t ShareFlagFromRows(int64_t own_row, int64_t every_row);

void DealGetObjAttaShareCmd(DbCmdContext& ctx);  // 383
void DealSetObjAttaShareCmd(DbCmdContext& ctx);  // 385
void DealDelObjAttaShareCmd(DbCmdContext& ctx);  // 387
void DealGetUserObjShareCmd(DbCmdContext& ctx);  // 391
void DealSetUserObjShareCmd(DbCmdContext& ctx);  // 393
void DealDelUserObjShareCmd(DbCmdContext& ctx);  // 395
