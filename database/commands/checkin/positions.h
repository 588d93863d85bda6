// Users' location settings and stored tracks: the administrators' commands
// (139 to 147) and the positions clients report (725, 727), each evaluated
// for check-in and pushed live to the consoles allowed to see the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"
#include "server/engine/protocol_ids.h"

// The bodies of 145 (user, minutes, 8 more bytes) and 147 (user, from, to,
// 16 more bytes); 141 carries a UserStaSetRec.
inline constexpr size_t kLatestHeadSize = 16, kHistoryHeadSize = 32;

void DealGetUserStaSetCmd(DbCmdContext& ctx);      // 139, 143
void DealSetUserStaCmd(DbCmdContext& ctx);         // 141
void DealGetUserStaCmd(DbCmdContext& ctx);         // 145
void DealGetUserHistoryStaCmd(DbCmdContext& ctx);  // 147
void DealSendStaCmd(DbCmdContext& ctx);            // 725
void DealSendStaHistoryCmd(DbCmdContext& ctx);     // 727

// Sends a packet about a user to every administrator session that may read
// that user's positions: the system administrator, and area administrators
// with the reading right whose groups hold one of chain (the user's group
// and its ancestors). The caller holds no slot lock.
void SendToAdminsSeeing(const int32_t chain[kGroupChainSize], int flags, uint16_t cmd, uint32_t value,
                        std::span<const uint8_t> body);
// SendToAdminsSeeing for the user's group as it is now in the database: an
// administrator may have moved the user or its group since its login.
void SendToAdminsSeeingUser(MYSQL* db, int64_t user, int flags, uint16_t cmd, uint32_t value,
                            std::span<const uint8_t> body);
