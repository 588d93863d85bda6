// The organisation's comment templates: read with or without their bodies
// by any session, saved and deleted by administrators.
#pragma once

#include <cstdint>
#include <vector>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"

void DealGetCommentTemplatesCmd(DbCmdContext& ctx);    // 469, 471
void DealSetCommentTemplateCmd(DbCmdContext& ctx);     // 473
void DealDeleteCommentTemplatesCmd(DbCmdContext& ctx); // 475

// Packs a row of "name,styleflag,mtime,ctime,datalen[,data]" as a template
// record (with its text when with_body).
void PackTemplateRow(MYSQL_ROW row, bool with_body, std::vector<uint8_t>* out);
