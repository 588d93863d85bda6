/*
 * Reads callers and library rows, works out rights on folders, writes rows into answers and
 * applies the limits of area administrators. The caller is copied from its session first; rows are
 * then loaded by id, and both go as arguments into the rights, scope and record functions. Nothing
 * is kept between calls. Failed queries are not logged here but returned as -1 or false, so
 * callers must test results before using what was filled in.
 */
#include <algorithm>
#include <cstring>
#include <set>

#include "database/commands/share_lib/share_lib.h"
#include "database/commands/users/area_admin_rec.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_query.h"
#include "database/core/db_schema.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "foundation/text/text_number.h"
#include "foundation/text/utf.h"
#include "server/session/ds_connect.h"

ShareLibCaller ReadShareLibCaller(DbCmdContext& ctx) { return ReadAreaCaller(ctx, 2); }

// Call it before the context's Release, since it reads the session. Without a session only the
// user id is set, and the caller has no area record and no folders.
ShareLibCaller ReadAreaCaller(DbCmdContext& ctx, size_t list_index) {
  ShareLibCaller who;
  who.user_id = ctx.request().user_id;
  DsConnect* session = ctx.session();
  if (session == nullptr) return who;
  std::copy(ctx.scope().chain().begin(), ctx.scope().chain().end(), who.chain);
  who.websocket = session->IsWebsocket();
  const std::span<const uint8_t> rec = ctx.scope().area_record();
  const AreaAdminList& list = kAreaAdminLists[list_index];
  if (rec.size() >= kAreaAdminRecSize) {
    who.area_record = true;
    // The count comes from the record, so it is held between 0 and the list's capacity; a count of
    // -3 reads no folder, and a too large one stops at the last entry.
    const int32_t count = std::clamp(LoadI32(rec.data() + list.count_offset), 0, list.capacity);
    for (int32_t i = 0; i < count; ++i) {
      who.folders.push_back(LoadI64(rec.data() + list.offset + list.entry_size * static_cast<size_t>(i)));
    }
  }
  return who;
}

ShareLibRow ParseShareLibRow(MYSQL_ROW row) {
  ShareLibRow r;
  r.id = ParseInt64Text(RowText(row, 0));
  r.pid = ParseInt64Text(RowText(row, 1));
  r.name = RowText(row, 2);
  r.type = ParseIntText(RowText(row, 3));
  r.rightcnt = ParseIntText(RowText(row, 4));
  r.rightdata = RowText(row, 5);
  r.cryptid = ParseInt64Text(RowText(row, 6));
  r.comment = RowText(row, 7);
  // Parsed as 64 bits and then narrowed, because an unsigned value such as 3000000000 does not fit
  // a signed 32-bit integer. The md5 below needs the same.
  r.mtime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 8)));
  r.userid = ParseInt64Text(RowText(row, 9));
  r.md5 = static_cast<uint32_t>(ParseInt64Text(RowText(row, 10)));
  r.datalen = ParseIntText(RowText(row, 11));
  r.ziplen = ParseIntText(RowText(row, 12));
  return r;
}

// Leaves *out untouched unless the row is found.
int LoadShareLibRow(MYSQL* db, int64_t id, ShareLibRow* out) {
  std::string sql = std::string("select ") + kShareLibColumns + " from share_lib where id=";
  AppendSqlInt(sql, id);
  bool found = false;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        *out = ParseShareLibRow(row);
        found = true;
      }) < 0) {
    return -1;
  }
  return found ? 1 : 0;
}

// Rights start as kRightsAll and still hold that when the query fails, so test the return value
// first. For id 0 or a failed query *row is not written.
bool ContainerRights(MYSQL* db, int64_t id, const RightsSubject& who, int32_t* rights, ShareLibRow* row) {
  *rights = kRightsAll;
  if (id == 0) return true;
  ShareLibRow r;
  const int found = LoadShareLibRow(db, id, &r);
  if (found < 0) return false;
  if (found == 1) *rights = r.RightsOf(who);
  // A missing folder gives an empty row with id 0, by which the caller can tell it from a found
  // one.
  if (row != nullptr) *row = found == 1 ? r : ShareLibRow{};
  return true;
}

// Takes the first 8 bytes of the MD5 of the id. Equal ids give equal results, so they can still be
// compared, and 0 stays 0 to mark a row without one.
int64_t MaskedCryptId(int64_t crypt_id) {
  if (crypt_id == 0) return 0;
  uint8_t bytes[8];
  StoreI64(bytes, crypt_id);
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, bytes, sizeof bytes);
  const int64_t v = LoadI64(digest);
  // Made non-negative (the one value without a positive twin becomes the largest).
  if (v == INT64_MIN) return INT64_MAX;
  return v < 0 ? -v : v;
}

void AppendShareLibRecord(std::vector<uint8_t>* out, const ShareLibRow& row, int32_t p, int32_t o,
                          const ShareLibCaller& who, bool mask_crypt) {
  const size_t at = out->size();
  out->resize(at + kShareLibRecSize, 0);
  // Valid only until out grows again; inserting the entries at the end may move the buffer.
  uint8_t* h = out->data() + at;
  StoreI64(h, row.id);
  // Name and comment are cut to 99 and 254 bytes, and the zero fill terminates them.
  memcpy(h + kSlName, row.name.data(), std::min(row.name.size(), kSlNameSize - 1));
  StoreI64(h + kSlPid, row.pid);
  StoreI32(h + kSlType, row.type);
  StoreI64(h + kSlCryptId, mask_crypt && !who.IsAdmin() ? MaskedCryptId(row.cryptid) : row.cryptid);
  memcpy(h + kSlComment, row.comment.data(), std::min(row.comment.size(), kSlCommentSize - 2));
  StoreU32(h + kSlMtime, row.mtime);
  StoreI64(h + kSlUserId, row.userid);
  StoreU32(h + kSlMd5, row.md5);
  StoreI32(h + kSlDataLen, row.datalen);
  StoreI32(h + kSlFolderRights, p);
  StoreI32(h + kSlZipLen, row.ziplen);
  StoreI32(h + kSlObjRights, o);
  // Others get the bare header with a count of 0. A reader must step over 448 bytes plus the
  // counted entries to reach the next record.
  if (!who.IsAdmin()) return;
  std::string entries;
  if (!RightsListEntries(row.rightdata, row.rightcnt, &entries)) return;  // a malformed list shows as none
  StoreI32(out->data() + at + kSlRightCnt, static_cast<int32_t>(entries.size() / kRightEntrySize));
  out->insert(out->end(), entries.begin(), entries.end());
}

// For object 30 in folder 20 under root 10 the result is 20, 10. After false, *out may hold part
// of the chain.
bool ShareLibAncestors(MYSQL* db, int64_t id, std::vector<int64_t>* out) {
  out->clear();
  int64_t at = id;
  // Starts with id itself, so a row that is its own parent ends the walk at once.
  std::set<int64_t> seen{id};
  // Up to a root at any depth; a chain that comes back on itself ends it.
  for (;;) {
    std::string sql = "select pid from share_lib where id=";
    AppendSqlInt(sql, at);
    const int64_t pid = DoAndGetSqlInt(db, sql);
    if (pid < 0) return false;
    if (pid == 0) return true;  // a root, or a missing row
    if (!seen.insert(pid).second) return false;
    out->push_back(pid);
    at = pid;
  }
}

// The first rule that applies decides. With only folder 50 listed, changing 50 itself is refused,
// while changing object 60 inside it gives 0.
int AreaAdminScope(const ShareLibCaller& who, int64_t container, int64_t object, AreaScopeOp op) {
  if (!who.area_record) return 0;
  const auto listed = [&](int64_t id) { return std::find(who.folders.begin(), who.folders.end(), id) != who.folders.end(); };
  if (object != 0 && listed(object)) return kShareLibNoRight;
  if (container == 0) return who.WholeLibrary() ? 0 : kShareLibNoRight;
  if (container == kShareLibRootUsers && op != AreaScopeOp::kChange) {
    // A list that merely begins with 0 is enough here, while the root needs exactly that one
    // entry: with 0 and 50 listed, a creation in "Users" passes and one at the root does not.
    const bool users = listed(kShareLibRootUsers) || (!who.folders.empty() && who.folders[0] == 0);
    return users ? 0 : kShareLibNoRight;
  }
  return 0;
}

bool IsUtf8Text(const std::string& text) {
  // CutInvalidUtf8 works in place, hence the copy. The text passes when the returned length equals
  // the one before; only the part up to a first zero byte is tested.
  std::string copy = text;
  const int length = static_cast<int>(strlen(copy.c_str()));
  return CutInvalidUtf8(copy.data()) == length;
}
