// Worker 0's maintenance of the attachment store: the index the schema
// check asked for, and the daily clean-up (also run at once by command 72).
// One clean-up runs at a time in the whole process.
#pragma once

#include <cstdint>

#include "database/core/db_dispatch.h"

class DsDbManager;

// One turn of the maintenance loop (installed as the core's maintenance step).
void RunMaintenanceStep(DsDbManager* worker);
// The daily clean-up on this worker's connection: unused sign thumbnails and
// favourite attachments, then the store check. False when it did not run
// (another one is running) or stopped at a failed read.
bool RunAttaMaintenance(DsDbManager* worker);
// Command 72: the clean-up now, on the worker that deals it; no answer.
void DealRunMaintenanceCmd(DbCmdContext& ctx);
// The local day whose clean-up ran last on worker 0 (tests reset it: -1).
void SetLastCleanupDay(int64_t day);
