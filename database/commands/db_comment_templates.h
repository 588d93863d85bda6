// The organisation's comment templates: read with or without their bodies
// by any session, saved and deleted by administrators.
#pragma once

#include "database/core/db_dispatch.h"

void DealGetCommentTemplatesCmd(DbCmdContext& ctx);    // 469, 471
void DealSetCommentTemplateCmd(DbCmdContext& ctx);     // 473
void DealDeleteCommentTemplatesCmd(DbCmdContext& ctx); // 475
