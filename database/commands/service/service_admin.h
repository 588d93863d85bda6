// The service administration commands the database workers deal: the
// database speed test (175), the move of the shared library's blobs out of
// their old column (205), an administrator's console configuration (223,
// 225) and the switch of public-server login checking (321).
#pragma once

#include "database/core/db_dispatch.h"

void DealDbSpeedTestCmd(DbCmdContext& ctx);        // 175
void DealDbUpgradeCmd(DbCmdContext& ctx);          // 205
void DealGetAdminCfgCmd(DbCmdContext& ctx);        // 223
void DealSetAdminCfgCmd(DbCmdContext& ctx);        // 225
void DealSetAuthFromServerCmd(DbCmdContext& ctx);  // 321

// How long each half of the speed test inserts (tests shorten it).
void SetDbSpeedTestMs(uint64_t ms);
