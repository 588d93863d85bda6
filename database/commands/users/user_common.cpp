// Helpers the user-directory handlers share.
#include <algorithm>
#include <string>

#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"

// A trailing piece shorter than four bytes is dropped, so a 10-byte body gives two ids. Zero,
// negative and repeated ids pass through for the caller to judge.
std::vector<int32_t> ReadIdList(std::span<const uint8_t> body, size_t max) {
  std::vector<int32_t> ids;
  const size_t count = std::min(body.size() / 4, max);
  ids.reserve(count);
  for (size_t i = 0; i < count; ++i) ids.push_back(LoadI32(body.data() + 4 * i));
  return ids;
}

void AnswerRefused(DbCmdContext& ctx, uint16_t cmd) { ctx.Answer(1, cmd, static_cast<uint32_t>(-1)); }

void AnswerListFailed(DbCmdContext& ctx, uint16_t cmd) { ctx.Answer(3, cmd, static_cast<uint32_t>(-4)); }

// A failure logs the whole statement, so don't pass one that holds a password digest.
bool RunLogged(DbCmdContext& ctx, const std::string& sql, const char* what) {
  MYSQL* db = ctx.worker()->db();
  if (RunSql(db, sql)) return true;
  PrintLog(1, "%s,err,strSql=[%s],%s", what, sql.c_str(), SqlError(db));
  return false;
}
