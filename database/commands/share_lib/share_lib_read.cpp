// Listing a library folder (747) and reading one object (749). A user's
// personal folder under "Users" is made at its first listing there.
#include <algorithm>
#include <cstring>

#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/commands/share_lib/share_lib_list.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_schema.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "server/session/transfer_file.h"

namespace {

// Answers requests to list a library folder or to read one object. Both handlers parse the body,
// build the caller, release the context for the database work, and answer only if TakeBack
// succeeds. ListShareLib checks the folder first, then picks one of several queries by caller and
// folder, and lastly drops rows the caller may not see. GetShareLibObj checks the object and its
// stored folder before loading the data, and returns an empty vector for a refusal or failure. Its
// output is also what Paste turns into a new object when copying.
constexpr size_t kListRequestMin = 64;
constexpr size_t kObjRequestMin = 64;
constexpr uint16_t kCmdReadAnswer = 750, kCmdReadPartAnswer = 758;
// Larger answers to TCP sessions go through the transfer file, the first part at once.
constexpr size_t kReadAnswerDirectMax = 600000;
// Ids an area administrator's root listing or "Users" listing names at most.
constexpr size_t kAreaFolderIdsMax = 1000;
constexpr size_t kAreaGroupIdsMax = 2000;

std::string SelectRows() { return std::string("select ") + kShareLibColumns + " from share_lib where "; }

// The id is computed from the user id, so a later listing finds the same row and returns early.
// *failed is set only when the user's name can't be read; a failed insert isn't reported, and the
// listing goes on.
void MakePersonalFolder(MYSQL* db, const ShareLibCaller& who, uint32_t now, bool* failed) {
  const int64_t id = kPersonalFolderBase + who.user_id;
  std::string sql = "select 1 from share_lib where id=";
  AppendSqlInt(sql, id);
  if (DoAndGetSqlInt(db, sql) == 1) return;
  sql = "select name from user where id=";
  AppendSqlInt(sql, who.user_id);
  std::string name;
  bool read_failed = false;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { name = RowText(row, 0); }) < 0) read_failed = true;
  if (read_failed) {
    *failed = true;
    return;
  }
  // With no user row or an empty name, the id serves as the name: user 42 gets a folder called
  // "42".
  if (name.empty()) name = std::to_string(who.user_id);
  uint8_t entry[kRightEntrySize] = {};
  // A rights entry is the user id in eight bytes followed by a 32-bit rights mask. This single
  // entry matches the rightcnt of 1 in the insert below.
  StoreI64(entry, who.user_id);
  StoreI32(entry + 8, 0x00ffffff);
  sql = "insert into share_lib(id,pid,userid,name,type,rightcnt,rightdata,cryptid,comment,mtime,md5,ret1,ret2,datalen,ziplen) values(";
  AppendSqlInt(sql, id);
  sql += ",";
  AppendSqlInt(sql, kShareLibRootUsers);
  sql += ",";
  AppendSqlInt(sql, who.user_id);
  sql += ",";
  AppendSqlText(sql, name);
  sql += ",0,1,";
  AppendSqlText(sql, RightsListText(entry));
  sql += ",0,'',";
  AppendSqlUint(sql, now);
  sql += ",0,0,0,0,0)";
  RunSql(db, sql);  // a lost race or a clashing name leaves the user without one
}

// The personal folders of the users in an area administrator's groups.
bool AreaUsersQuery(MYSQL* db, const AdminScope& org, std::string* sql) {
  std::vector<GroupRow> groups;
  GetGroup(db, &groups);
  FilterGroupsByAllowed(&groups, org);
  // The -1 keeps the in() list valid SQL when the administrator has no groups.
  std::string q = "select id from user where groupid in(-1";
  for (size_t i = 0; i < groups.size() && i < kAreaGroupIdsMax; ++i) {
    q += ",";
    AppendSqlInt(q, groups[i].id);
  }
  q += ")";
  // The same trick for the second query. The placeholder takes one slot, which is why the test
  // below uses <=: up to 2000 real folders still fit.
  std::vector<int64_t> ids{-1};
  if (ForEachRow(db, q, [&](MYSQL_ROW row) {
        if (ids.size() <= kAreaGroupIdsMax) ids.push_back(kPersonalFolderBase + ParseInt64Text(RowText(row, 0)));
      }) < 0) {
    return false;
  }
  *sql = SelectRows() + "id in" + SqlIdList(ids) + " order by name";
  return true;
}

}  // namespace

// out is cleared first, so a refusal or failure leaves no rows behind.
int ListShareLib(MYSQL* db, const ShareLibListArgs& args, const ShareLibCaller& who, const AdminScope& org,
                 uint32_t now, std::vector<ListedRow>* out, int32_t* folder_rights) {
  out->clear();
  *folder_rights = kRightsAll;
  // Folder 0, the root, has no row to load, so the caller keeps kRightsAll on it and the rows are
  // filtered one by one. For other folders these checks come before MakePersonalFolder, so a
  // refused caller creates nothing.
  if (args.folder != 0) {
    ShareLibRow folder;
    if (LoadShareLibRow(db, args.folder, &folder) != 1) return 0;
    *folder_rights = folder.RightsOf(who);
    if (!HoldsRights(*folder_rights, kRightListed)) return 0;
    if (!who.IsAdmin() && folder.cryptid > 0 && folder.cryptid != args.crypt_id) return kShareLibCryptMismatch;
  }
  if (!who.IsAdmin() && args.folder == kShareLibRootUsers) {
    bool failed = false;
    MakePersonalFolder(db, who, now, &failed);
    if (failed) return 0;
  }
  std::string sql;
  const bool narrowed = who.area_record && !who.WholeLibrary();
  const bool users_listed =
      std::find(who.folders.begin(), who.folders.end(), kShareLibRootUsers) != who.folders.end();
  // An area administrator's root shows the folders assigned to them plus "Users", which must be
  // added by hand because it may not be among those folders. Paging doesn't apply to this query or
  // to the "Users" one.
  if (narrowed && args.folder == 0) {
    std::vector<int64_t> ids(who.folders.begin(),
                             who.folders.begin() + static_cast<ptrdiff_t>(std::min(who.folders.size(), kAreaFolderIdsMax)));
    ids.push_back(kShareLibRootUsers);
    sql = SelectRows() + "id in" + SqlIdList(ids);
  } else if (narrowed && args.folder == kShareLibRootUsers && !users_listed) {
    if (!AreaUsersQuery(db, org, &sql)) return 0;
  } else if (args.count_only) {
    sql = "select count(*) from share_lib where pid=";
    AppendSqlInt(sql, args.folder);
    // A negative query result becomes 0, so that it can't be taken for an error code, and a huge
    // count is capped to fit an int.
    return static_cast<int>(std::clamp<int64_t>(DoAndGetSqlInt(db, sql), 0, INT32_MAX));
  } else {
    sql = SelectRows() + "pid=";
    AppendSqlInt(sql, args.folder);
    // type!=0 is 0 for folders, so they sort before objects. With first=-5 and rows=20 the clause
    // is "limit 0,20"; with rows=0 it is "limit 0,10000", whatever first says.
    sql += " order by type!=0,name limit ";
    // A folder is never read whole past the cap, paged or not.
    AppendSqlInt(sql, args.rows > 0 ? std::max(args.first, 0) : 0);
    sql += ",";
    AppendSqlInt(sql, args.rows > 0 ? std::min(args.rows, kShareLibListMax) : kShareLibListMax);
  }
  std::vector<ShareLibRow> rows;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        // The id-list queries have no limit clause, so the cap is enforced here as well.
        if (rows.size() < static_cast<size_t>(kShareLibListMax)) rows.push_back(ParseShareLibRow(row));
      }) < 0) {
    return 0;
  }
  // Reached with count_only only for the two narrowed queries; the plain folder count has already
  // returned above. The rows are counted before the rights filter.
  if (args.count_only) return static_cast<int>(rows.size());
  for (ShareLibRow& row : rows) {
    // Rights are taken before the row is moved away. Hidden rows drop out after the limit was
    // applied, so a page of 20 with 3 hidden rows returns 17.
    const int32_t o = row.RightsOf(who);
    if (HoldsRights(o, kRightListed)) out->push_back({std::move(row), o});
  }
  return static_cast<int>(out->size());
}

void DealShareLibListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kListRequestMin) return;
  const uint8_t* b = req.body.data();
  ShareLibListArgs args{LoadI64(b), LoadI64(b + 16), LoadI32(b + 28), LoadI32(b + 32), b[36] != 0};
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  const CallerScope& org = ctx.scope().acting();
  ctx.Release();
  std::vector<ListedRow> rows;
  int32_t f = 0;
  const int result = ListShareLib(ctx.worker()->db(), args, who, org, ctx.now(), &rows, &f);
  std::vector<uint8_t> body;
  // For a refusal or a pure count there are no rows, so the answer carries just the result with an
  // empty body.
  for (const ListedRow& r : rows) AppendShareLibRecord(&body, r.row, f, r.rights, who, true);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(result), body);
}

std::vector<uint8_t> GetShareLibObj(MYSQL* db, int64_t id, int64_t crypt_id, uint32_t md5, const ShareLibCaller& who) {
  std::vector<uint8_t> out;
  ShareLibRow row;
  if (LoadShareLibRow(db, id, &row) != 1) return out;
  const bool test_rights = who.user_id != 0 && !who.IsAdmin();
  int32_t p = kRightsAll;
  // The object's own folder decides, never a folder the request names.
  if (!ContainerRights(db, row.pid, who, &p)) return out;
  const int32_t o = row.RightsOf(who);
  if (test_rights && !(HoldsRights(p, kRightListed | kRightRead) && HoldsRights(o, kRightListed | kRightRead))) {
    return out;
  }
  if (!who.IsAdmin() && row.cryptid != 0 && row.cryptid != crypt_id) return out;
  // An md5 of 0 never matches, so a caller without a cached copy, such as Paste, gets the data.
  const bool unchanged = md5 != 0 && md5 == row.md5;
  // The lengths are zeroed before the record is written, so a client whose copy is current gets a
  // record that announces no data.
  if (unchanged) row.datalen = row.ziplen = 0;
  AppendShareLibRecord(&out, row, p, o, who, false);
  const int64_t stored = row.StoredLength();
  if (unchanged || row.type < 1 || stored <= 0) return out;
  // From here on a failure returns nothing at all, because the record already in out promises data
  // that wouldn't follow.
  if (stored > kShareLibMaxData) return {};
  std::string sql = "select data from share_lib_data where id=";
  AppendSqlInt(sql, id);
  DmBlob blob;
  if (__GetBlobData(db, sql, &blob, stored) != 0) return {};
  out.insert(out.end(), blob.get(), blob.get() + stored);
  return out;
}

void DealShareLibReadCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kObjRequestMin) return;
  const uint8_t* b = req.body.data();
  const int64_t id = LoadI64(b + 8);
  const int64_t crypt_id = LoadI64(b + 16);
  const uint32_t md5 = LoadU32(b + 24);
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  std::vector<uint8_t> body = GetShareLibObj(ctx.worker()->db(), id, crypt_id, md5, who);
  bool in_parts = false;
  // A body of exactly 600000 bytes still goes out whole, and so does any size for a websocket
  // caller.
  if (body.size() > kReadAnswerDirectMax && !who.websocket) {
    // Only a complete write counts. Otherwise the body is emptied and sent as an ordinary 750
    // answer, the same as for a refused read.
    in_parts = AppendTransferChunk(TransferKind::kCloud, who.user_id, 0, body) == static_cast<int64_t>(body.size());
    if (!in_parts) body.clear();
  }
  if (!ctx.TakeBack()) return;
  if (!in_parts) {
    ctx.Answer(1, kCmdReadAnswer, 0, body);
    return;
  }
  // The session serves the rest with 757; the file goes when the download ends.
  ctx.Answer(1, kCmdReadPartAnswer, 0, std::span<const uint8_t>(body).first(kDownloadPartSize));
}
