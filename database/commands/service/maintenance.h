// Worker 0's maintenance of the attachment store: the index the schema
// check asked for, and the daily clean-up (also run at once by command 72).
// One clean-up runs at a time in the whole process.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"

class DsDbManager;

// One turn of the maintenance loop (installed as the core's maintenance step).
void RunMaintenanceStep(DsDbManager* worker);
// The daily clean-up on this worker's connection: unused sign thumbnails and
// favourite attachments, then the store check. False when it did not run
// (another one is running, or a conversion is requested or running) or
// stopped at a failed read.
bool RunAttaMaintenance(DsDbManager* worker);
// Command 72: the clean-up now, on the worker that deals it; no answer.
void DealRunMaintenanceCmd(DbCmdContext& ctx);
// Held by whatever changes the attachment store wholesale: the daily
// clean-up (worker 0's or command 72's) and the layout conversion.
std::mutex& MaintenanceMutex();
// A favourite attachment registered this recently stays though no sign uses
// it yet: the sign that will may be saved after the signs were read.
inline constexpr int64_t kFavoriteAttaGraceSeconds = 86400;
// The attachment ids and thumbnail keys the favourites' signs use; signs
// counts the signs read. False when the read failed or a sign could not be
// decoded: nothing may then be deleted for want of a user.
bool ReadSignAttachments(MYSQL* db, std::set<int64_t>* atta, std::set<uint32_t>* thumbs, int* signs);

// How a conversion ended: every attachment moved, some left in the old
// layout (a copy failed or a read did not come back), or stopped by the end
// of the worker before it was through.
enum class AttaTransferEnd { kDone, kRowsLeft, kStopped, kNotRun };
// The conversion of the attachment store towards the layout m_iAttaDbIdx
// names (worker 0, when requested); under the maintenance lock. A stopped
// conversion stays requested, so that the next start of the worker goes on
// with it; any other end leaves the state idle.
AttaTransferEnd CmdObjAttaTransfer(DsDbManager* worker);
// 313: the store's layout and table size; a change of layout requests the
// conversion. 317: requests the conversion.
void DealSetAttaDbSettingCmd(DbCmdContext& ctx);
void DealConvertAttaDbCmd(DbCmdContext& ctx);

// The local day whose clean-up ran last on worker 0 (tests reset it: -1).
void SetLastCleanupDay(int64_t day);
// Counts today's clean-up as run, so that worker 0 does not start it on its
// own before tomorrow: a test that runs between 03:00 and 04:00 local time
// must not have the store checked under it at a moment of nobody's choosing.
void MarkTodaysCleanupRun();
