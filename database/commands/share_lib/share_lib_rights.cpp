// Changing the rights list and the owner of library objects (835), passed
// down to sub-folders on request. The object's stored parent decides the
// container rights, whatever parent the request names.
#include <algorithm>
#include <set>

#include "database/commands/share_lib/share_lib.h"
#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

constexpr size_t kRightsRequestMin = 65, kRightsRequestHead = 64;
// Sub-folders taken of one folder while passing a change down.
constexpr int kMaxChildFolders = 10000;

}  // namespace

int SetShareLibRightOwner(MYSQL* db, uint32_t flags, int64_t object, int64_t new_owner, const ShareLibCaller& who,
                          std::span<const uint8_t> entries, uint32_t now) {
  ShareLibRow row;
  if (LoadShareLibRow(db, object, &row) != 1) return kShareLibDbError;
  const int64_t parent = row.pid;
  const bool admin = who.IsAdmin();
  if (!admin && parent == 0) return kShareLibNoRight;
  if (AreaAdminScope(who, parent, object, AreaScopeOp::kChange) != 0) return kShareLibNoRight;
  int32_t p = kRightsAll;
  if (parent >= 1) {
    if (!ContainerRights(db, parent, who, &p)) return kShareLibDbError;
    if (!HoldsRights(p, kRightListed | kRightWrite)) return kShareLibNoRight;
  }
  const int32_t o = row.RightsOf(who);
  if (!admin && !(HoldsRights(WithOwnerRule(p, row.userid, who), kRightListed | kRightManage) &&
                  HoldsRights(WithOwnerRule(o, row.userid, who), kRightListed | kRightManage))) {
    return kShareLibNoRight;
  }
  int32_t count = row.rightcnt;
  std::string text = row.rightdata;
  if ((flags & kChangeRights) != 0 && (admin || row.rightcnt == 0)) {
    // A user's own entries never reach a list; an empty list stays empty.
    const std::span<const uint8_t> given = admin ? entries : std::span<const uint8_t>();
    count = static_cast<int32_t>(given.size() / kRightEntrySize);
    text = RightsListText(given);
  }
  if (!admin && row.cryptid > 0) return kShareLibCryptMismatch;
  const int64_t owner = admin && (flags & kChangeOwner) != 0 ? new_owner : row.userid;
  std::string sql = "update share_lib set userid=";
  AppendSqlInt(sql, owner);
  sql += ",rightcnt=";
  AppendSqlInt(sql, count);
  sql += ",rightdata=";
  AppendSqlText(sql, text);
  sql += ",mtime=";
  AppendSqlUint(sql, now);
  sql += " where id=";
  AppendSqlInt(sql, object);
  return RunSql(db, sql) ? 0 : kShareLibDbError;
}

namespace {

// One set of folders a change passes over: the ids not yet taken up, and
// the flags that apply to them.
struct ChildGroupLevel {
  std::vector<int64_t> ids;
  size_t next = 0;
  uint32_t flags = 0;
  bool skip_listed = false;
};

}  // namespace

int GetChildGroup(MYSQL* db, const RightOwnerChange& change, const std::vector<int64_t>& ids, bool skip_listed) {
  // Depth first on a stack of its own, each folder once (a damaged tree may
  // loop), so a tree of any depth is passed over whole.
  std::set<int64_t> visited;
  std::vector<ChildGroupLevel> stack;
  stack.push_back({ids, 0, change.flags, skip_listed});
  while (!stack.empty()) {
    ChildGroupLevel& level = stack.back();
    if ((level.flags & (kChangeRights | kChangeOwner)) == 0 || level.next == level.ids.size()) {
      stack.pop_back();
      continue;
    }
    const int64_t id = level.ids[level.next++];
    const uint32_t flags = level.flags;
    if (!visited.insert(id).second) continue;  // met twice: the tree loops
    if (!level.skip_listed &&
        SetShareLibRightOwner(db, flags, id, change.new_owner, change.who, change.entries, change.now) != 0) {
      continue;  // refused: its sub-folders stay as they are
    }
    const uint32_t h = flags >> 4;
    if (h == 0) continue;
    uint32_t child_flags = flags & ~0xfu;
    if ((h == 1 || h == 3) && (flags & kChangeRights) != 0) child_flags |= kChangeRights;
    if ((h == 2 || h == 3) && (flags & kChangeOwner) != 0) child_flags |= kChangeOwner;
    std::vector<int64_t> children;
    std::string sql = "select id from share_lib where pid = ";
    AppendSqlInt(sql, id);
    sql += " and type=0 limit ";
    AppendSqlInt(sql, kMaxChildFolders);
    if (ForEachRow(db, sql, [&](MYSQL_ROW row) { children.push_back(ParseInt64Text(RowText(row, 0))); }) < 0) {
      PrintLog(1, "DsDbManager::GetChildGroup,failed(%s)", SqlError(db));
      return kShareLibChildList;
    }
    stack.push_back({std::move(children), 0, child_flags, false});
  }
  return 0;
}

void DealShareLibRightsCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kRightsRequestMin) return;
  ByteReader in(req.body);
  RightOwnerChange change;
  change.flags = in.U32();
  change.new_owner = in.I64();
  in.I64();  // the parent the client names: each object's stored parent counts
  const int32_t n = in.I32();
  const int32_t m = in.I32();
  change.who = ReadShareLibCaller(ctx);
  change.now = ctx.now();
  const uint64_t ids_end = kRightsRequestHead + 8 * static_cast<uint64_t>(std::max(n, 0));
  const uint64_t need = ids_end + kRightEntrySize * static_cast<uint64_t>(std::max(m, 0));
  // Counts that do not fit the body, or a list longer than a row holds, are refused whole.
  if (n < 0 || m > kMaxRightEntries || need > req.body.size()) {
    ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(kShareLibDbError));
    return;
  }
  std::vector<int64_t> ids;
  for (int32_t i = 0; i < n; ++i) ids.push_back(LoadI64(req.body.data() + kRightsRequestHead + 8 * static_cast<size_t>(i)));
  if (m > 0) change.entries.assign(req.body.begin() + static_cast<ptrdiff_t>(ids_end), req.body.begin() + static_cast<ptrdiff_t>(need));
  ctx.Release();
  const int result = GetChildGroup(ctx.worker()->db(), change, ids, false);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(result));
}
