// Searching the library below a folder by name or comment (831), and the
// chain of an object's ancestors (833). Both walks go to any depth and never
// enter a folder twice; the search stops at a number of folders and matches.
#include <algorithm>
#include <cstring>
#include <set>

#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/commands/share_lib/share_lib_list.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"

namespace {

constexpr size_t kSearchRequestMin = 65, kSearchTextOffset = 72, kSearchTextMax = 99;
// Each record holds the id in 8 bytes, the rights in 4 and the name in 100.
constexpr size_t kAncestorRecSize = 112;
// Matches and folders one search takes at most.
constexpr int kSearchMatchesMax = 10000;
constexpr int kSearchFoldersMax = 10000;

// Folds ASCII letters only; other bytes, such as those of accented letters in UTF-8, must match
// exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Contains(const std::string& text, const std::string& find, bool ignore_case) {
  if (!ignore_case) return text.find(find) != std::string::npos;
  return std::search(text.begin(), text.end(), find.begin(), find.end(),
                     [](char a, char b) { return Lower(a) == Lower(b); }) != text.end();
}

// The state of one search, shared by all folders of the walk. It is filled by position in
// DealShareLibSearchCmd, so the order of the fields matters, and the who and org references must
// outlive it.
struct Search {
  MYSQL* db;
  const ShareLibCaller& who;
  const AdminScope& org;
  uint32_t now;
  std::string text;
  bool ignore_case;
  bool by_name;
  std::vector<uint8_t> body;
  int matches = 0;
  int folders = 0;
  std::set<int64_t> visited;

  // Depth first, a folder's matches before those of its sub-folders in
  // their order, on a stack of its own so that any depth is searched.
  void Walk(const ShareLibListArgs& first) {
    if (first.count_only) return;
    struct Folder {
      ShareLibListArgs args;
      std::string path;
    };
    std::vector<Folder> stack{{first, ""}};
    while (!stack.empty() && folders < kSearchFoldersMax && matches < kSearchMatchesMax) {
      const Folder at = std::move(stack.back());
      stack.pop_back();
      // A folder that lies below itself, or was pushed twice, is searched once; without this a
      // loop of parents would run until the folder limit.
      if (at.args.folder != 0 && !visited.insert(at.args.folder).second) continue;
      // Counted before the listing, so folders that give no rows use up the limit too.
      ++folders;
      std::vector<ListedRow> rows;
      int32_t f = 0;
      if (ListShareLib(db, at.args, who, org, now, &rows, &f) <= 0) continue;
      for (const ListedRow& r : rows) {
        if (matches >= kSearchMatchesMax) return;
        if (!Contains(by_name ? r.row.name : r.row.comment, text, ignore_case)) continue;
        AppendShareLibRecord(&body, r.row, f, r.rights, who, true);
        const size_t end = body.size();
        body.resize(end + 4);
        // After the library record come the path's length in 4 bytes, the path without a closing
        // zero, and 16 zero bytes. The path "a/b/" thus adds 4 + 4 + 16 = 24 bytes.
        StoreI32(body.data() + end, static_cast<int32_t>(at.path.size()));
        body.insert(body.end(), at.path.begin(), at.path.end());
        body.resize(body.size() + 16, 0);
        ++matches;
      }
      // Pushed last first, so the first sub-folder is searched next.
      for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        if (r->row.type != 0) continue;
        // Paths are relative to the starting folder, whose own path is empty: a match in "old"
        // below "docs" carries "docs/old/". The request's other listing arguments apply to the
        // first folder only.
        stack.push_back({ShareLibListArgs{r->row.id, 0, 0, 0, false}, at.path + r->row.name + "/"});
      }
    }
  }
};

}  // namespace

void DealShareLibSearchCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kSearchRequestMin) return;
  const uint8_t* b = req.body.data();
  const ShareLibListArgs args{LoadI64(b), LoadI64(b + 16), LoadI32(b + 28), LoadI32(b + 32), b[36] != 0};
  std::string text;
  if (req.body.size() > kSearchTextOffset) {
    // The text ends at its first zero byte, at the end of the body or after 99 bytes, whichever
    // comes first, so it needs no terminator.
    const size_t room = std::min(req.body.size() - kSearchTextOffset, kSearchTextMax);
    text = std::string(reinterpret_cast<const char*>(b + kSearchTextOffset), strnlen(reinterpret_cast<const char*>(b + kSearchTextOffset), room));
  }
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  const CallerScope& org = ctx.scope().acting();
  ctx.Release();
  Search search{ctx.worker()->db(), who, org, ctx.now(), text, b[64] != 0, b[65] != 0, {}, 0, 0, {}};
  search.Walk(args);
  if (!ctx.TakeBack()) return;
  // The records vary in length with their paths, so the number of matches goes along in the
  // answer's value.
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(search.matches), search.body);
}

void DealShareLibAncestorsCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 8) return;
  const int64_t id = LoadI64(req.body.data());
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<std::vector<uint8_t>> chain;  // the object first, then upwards
  std::set<int64_t> seen;
  int64_t at = id;
  // The walk ends at parent 0 or at an id already seen, so a loop of parents cannot hold the
  // worker. An id of 0 gives an empty answer.
  while (at != 0 && seen.insert(at).second) {
    std::string sql = "select pid,name,rightcnt,rightdata from share_lib where id=";
    AppendSqlInt(sql, at);
    int64_t pid = 0;
    bool found = false;
    std::vector<uint8_t> rec(kAncestorRecSize, 0);
    ForEachRow(db, sql, [&](MYSQL_ROW row) {
      found = true;
      pid = ParseInt64Text(RowText(row, 0));
      StoreI64(rec.data(), at);
      StoreI32(rec.data() + 8, GetRightFromText(RowText(row, 3), ParseIntText(RowText(row, 2)), who));
      // At most 99 bytes are copied into the 100 left, so the zero-filled record always keeps a
      // closing zero.
      memcpy(rec.data() + 12, RowText(row, 1), strnlen(RowText(row, 1), 99));
    });
    // An object that is gone or cannot be read ends the chain, and what was gathered below it is
    // still answered.
    if (!found) break;
    chain.push_back(std::move(rec));
    at = pid;
  }
  std::vector<uint8_t> body;
  // Turned round so that the topmost ancestor comes first: for object 9 in folder 4 at the top
  // level, the answer holds 4, then 9.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) body.insert(body.end(), it->begin(), it->end());
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0, body);
}
