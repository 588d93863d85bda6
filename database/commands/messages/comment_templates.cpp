// Comment templates in table comment_template, exchanged as the packed
// template records of the object model.
#include "database/commands/messages/comment_templates.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/commands/users/login.h"
#include "database/commands/users/user_scope.h"
#include "database/commands/users/users.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "objects/records/comment_template.h"

namespace {

// Serves reads, saves and deletes of rows in comment_template. Each handler takes what it needs
// from the request, calls Release before its database work, and must get the context back with
// TakeBack before it answers; if that fails, it ends without a reply. Saving and deleting check
// for an administrator first, while the caller's scope is still held. Reads and deletes share
// ReadNameSlots, and rows become records through PackTemplateRow.
constexpr uint16_t kCmdGetWithBodies = 471;
constexpr uint16_t kCmdSetAnswer = 474, kCmdDeleteAnswer = 476;
constexpr size_t kNameSlot = 64;
// A delete statement's name list stops growing past this many characters.
constexpr size_t kMaxDeleteListText = 10000;

// The names of a body of 64-byte slots; a short body is one name.
std::vector<std::string> ReadNameSlots(std::span<const uint8_t> body) {
  std::vector<std::string> names;
  // Steps by whole slots but reads at most 63 bytes of each, so a slot's last byte is never part
  // of a name. A body of 70 bytes gives two names, from bytes 0 to 62 and 64 to 69; an empty body
  // gives none.
  for (size_t at = 0; at < body.size(); at += kNameSlot) {
    const size_t width = std::min(kNameSlot - 1, body.size() - at);
    names.push_back(FieldText(body.data() + at, width));
  }
  return names;
}

}  // namespace

void PackTemplateRow(MYSQL_ROW row, bool with_body, std::vector<uint8_t>* out) {
  CommentTemplateObj tmpl{};
  // The record starts zeroed and the copy stops one byte short, so a name that fills the field
  // still ends in a NUL.
  strncpy(tmpl.Name, RowText(row, 0), sizeof tmpl.Name - 1);
  tmpl.Style = ParseIntText(RowText(row, 1));
  tmpl.tmModify = static_cast<int32_t>(ParseInt64Text(RowText(row, 2)));
  tmpl.tmCreate = static_cast<int32_t>(ParseInt64Text(RowText(row, 3)));
  tmpl.DataLen = ParseIntText(RowText(row, 4));
  // Column 5 exists only when the query selected the body, so it must not be touched otherwise.
  // Data then stays unset, which is different from an empty text.
  if (with_body && tmpl.DataLen > 0) {
    // The body is a text: it ends at its NUL, and never runs past the
    // stored length even when the stored bytes are longer.
    const char* data = RowText(row, 5);
    tmpl.Data.emplace(data, strnlen(data, static_cast<size_t>(tmpl.DataLen)));
  }
  PackCommentTemplate(tmpl, *out);
}

void DealGetCommentTemplatesCmd(DbCmdContext& ctx) {
  const bool with_bodies = ctx.request().cmd == kCmdGetWithBodies;
  const std::vector<std::string> names = ReadNameSlots(ctx.request().body);
  ctx.Release();
  std::string sql = "select name,styleflag,mtime,ctime,datalen";
  if (with_bodies) sql += ",data";
  sql += " from comment_template";
  // With no names there is no where clause, and every template is returned.
  if (names.size() == 1) {
    sql += " where name=";
    AppendSqlText(sql, names[0]);
  } else if (names.size() > 1) {
    sql += " where name in(";
    for (const std::string& name : names) {
      AppendSqlText(sql, name);
      sql += ",";
    }
    // Turns the comma after the last name into the closing bracket; the list has at least two
    // names here.
    sql.back() = ')';
  }
  if (!with_bodies) sql += " order by name";
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out;
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) { PackTemplateRow(row, with_bodies, &out); });
  if (n < 0) {
    PrintLog(1, "DsDbManager::DealCmd CMD_GET_COMMENT_TEMPLATE,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  // The answer command is the request's plus one: 469 is answered with 470 and 471 with 472. The
  // value tells the client whether bodies are included.
  ctx.Answer(3, static_cast<uint16_t>(ctx.request().cmd + 1), with_bodies ? 1 : 0, out);
}

void DealSetCommentTemplateCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdSetAnswer);
    return;
  }
  std::vector<CommentTemplateObj> list;
  // Anything but exactly one template is not a save.
  if (UnpackCommentTemplates(ctx.request().body, list) != 1) return;
  const CommentTemplateObj& tmpl = list[0];
  // The name and the unpacked list are local copies, so they stay valid after Release.
  const std::string name = tmpl.Name;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select count(*) from comment_template where name=";
  AppendSqlText(sql, name);
  const int64_t existing = DoAndGetSqlInt(db, sql);
  // A negative count means the query failed, which must not be mistaken for 0, a template that
  // does not exist yet.
  if (existing < 0) {
    PrintLog(1, "DsDbManager::DealCmd,err,strSql=[%s],%s", sql.c_str(), SqlError(db));
    if (ctx.TakeBack()) ctx.Answer(1, kCmdSetAnswer, 0);
    return;
  }
  // A new template is stored only with its body.
  if (existing == 0 && !tmpl.Data) return;
  // An update leaves ctime as stored. The data column is set only when a body was sent, so a save
  // without one keeps the stored text.
  if (existing > 0) {
    sql = "update comment_template set styleflag=";
    AppendSqlInt(sql, tmpl.Style);
    sql += ",mtime=";
    AppendSqlUint(sql, static_cast<uint32_t>(tmpl.tmModify));
    sql += ",datalen=";
    AppendSqlInt(sql, tmpl.DataLen);
    if (tmpl.Data) sql += ",data=?";
    sql += " where name=";
    AppendSqlText(sql, name);
  } else {
    sql = "insert into comment_template(name,styleflag,mtime,ctime,ret1,ret2,datalen,data) values (";
    AppendSqlText(sql, name);
    sql += ",";
    AppendSqlInt(sql, tmpl.Style);
    sql += ",";
    AppendSqlUint(sql, static_cast<uint32_t>(tmpl.tmModify));
    sql += ",";
    AppendSqlUint(sql, static_cast<uint32_t>(tmpl.tmCreate));
    sql += ",0,0,";
    AppendSqlInt(sql, tmpl.DataLen);
    sql += ",?)";
  }
  bool stored;
  // The statement has a placeholder exactly when there is a body, since an insert without one has
  // already returned. The plain RunSql branch therefore never sees a question mark to bind.
  if (tmpl.Data) {
    // The blob is the declared length, never more than the record carried
    // (the text with its NUL).
    const uint64_t carried = tmpl.Data->size() + 1;
    // For a 5-character text, carried is 6: a DataLen of 10 stores 6 bytes, 3 stores 3, and a
    // negative one stores 0.
    const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(std::max(tmpl.DataLen, 0)), carried);
    stored = __SaveBlobOpt(db, sql, tmpl.Data->c_str(), length) == 0;
  } else {
    stored = RunSql(db, sql);
  }
  if (!stored) PrintLog(1, "DsDbManager::DealCmd,err,strSql=[%s],%s", sql.c_str(), SqlError(db));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdSetAnswer, stored ? 1 : 0);
}

void DealDeleteCommentTemplatesCmd(DbCmdContext& ctx) {
  const CallerScope& caller = ctx.scope().login();
  const std::vector<std::string> names = ReadNameSlots(ctx.request().body);
  if (!caller.administrator()) {
    AnswerRefused(ctx, kCmdDeleteAnswer);
    return;
  }
  // No name: nothing to delete, done.
  if (names.empty()) {
    ctx.Answer(1, kCmdDeleteAnswer, 0);
    return;
  }
  ctx.Release();
  std::string list;
  for (const std::string& name : names) {
    // Tested before appending, so the first name always gets in, which the pop_back below relies
    // on, and the list can pass the limit by one name.
    if (list.size() > kMaxDeleteListText) break;
    AppendSqlText(list, name);
    list += ",";
  }
  list.pop_back();
  const std::string sql = "delete from comment_template where name in (" + list + ")";
  MYSQL* db = ctx.worker()->db();
  const bool done = RunSql(db, sql);
  if (!done) PrintLog(1, "DsDbManager::DealCmd,err,strSql=[%s],%s", sql.c_str(), SqlError(db));
  if (!ctx.TakeBack()) return;
  if (done) {
    ctx.Answer(1, kCmdDeleteAnswer, 0);
  } else {
    // A failed delete is answered the same way as a caller without the right to delete.
    AnswerRefused(ctx, kCmdDeleteAnswer);
  }
}
