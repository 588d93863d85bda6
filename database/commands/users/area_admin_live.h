// The live session of an area administrator whose record was changed.
#pragma once

#include <cstdint>

#include "database/core/db_dispatch.h"

class DsCommu;

// Applies area administrator id's stored record to its online session, if
// it has one: new groups and rights at once, acting as a user outside them
// ended; a session the record no longer admits is ended (704). The caller
// holds no slot lock.
void ApplyAreaAdminChange(DbCmdContext& ctx, DsCommu& commu, int64_t id);
// Checks again the area administrators' sessions that act for user (0: for
// any user) after a user or a group was moved: one whose user is no longer
// inside its groups acts as itself again. The caller holds no slot lock.
void RecheckActingAreaAdmins(DbCmdContext& ctx, DsCommu& commu, int64_t user);
