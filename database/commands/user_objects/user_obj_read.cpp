// Reading a user's own tree of map objects and folders.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "database/commands/user_objects/fetch.h"
#include "database/commands/user_objects/friend.h"
#include "database/commands/user_objects/obj_share.h"
#include "database/commands/user_objects/user_obj.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// The most ids one request may name, and the most rows one page of the header list returns.
constexpr size_t kMaxIds = 100;
// Compared after an object has been appended, so a piece may exceed this by part of its last
// object.
constexpr size_t kObjAnswerPiece = 100000;
constexpr size_t kMaxPathText = 1900;
constexpr size_t kLimitsShareFlagOffset = 32;

// Whether the cached share of friend owner's tree still grants reading and
// holds every folder of ids.
bool FoldersInShare(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& cached, std::span<const int64_t> ids) {
  // The cached verdict is only a starting point: the flag and the shared folder used below come
  // from what CurrentShareVerdict returns.
  const ShareVerdict v = CurrentShareVerdict(db, user, owner, cached);
  if ((v.flag & kShareRead) == 0) return false;
  for (const int64_t id : ids) {
    // One folder outside the share refuses the whole list.
    if (!FolderInShare(db, owner, id, v.folder)) return false;
  }
  return true;
}

// Whether an object of friend owner's tree may be read: it lies in the share
// v (its folder included), or is itself a folder shared for reading.
bool ObjectReadable(MYSQL* db, int64_t user, int64_t owner, const ShareVerdict& v, int64_t id) {
  // The shared folder itself is compared by id first, which spares the PlaceInShare look-up for
  // it.
  if ((v.flag & kShareRead) != 0 &&
      (id == v.folder || PlaceInShare(db, owner, id, v.folder) != SharePlace::kOutside)) {
    return true;
  }
  // Being outside v is not yet a no: the id may be a folder with a share of its own, so it is
  // looked up with an empty verdict in place of the cached one.
  return (FolderShareVerdict(db, user, owner, id, {}).flag & kShareRead) != 0;
}

// Stops quietly at max ids. A caller that must refuse longer lists has to ask for one more or
// check the body size itself.
std::vector<int64_t> ReadIds(std::span<const uint8_t> bytes, size_t max) {
  std::vector<int64_t> ids;
  for (size_t at = 0; at + 8 <= bytes.size() && ids.size() < max; at += 8) ids.push_back(LoadI64(bytes.data() + at));
  return ids;
}

}  // namespace

// p must point at 132 readable bytes. Byte 18, where EncodeObjHeader puts delflag, is not read, so
// a client's header always decodes with delflag 0.
UserObjHeader DecodeObjHeader(const uint8_t* p) {
  UserObjHeader h;
  h.uoid = LoadI64(p);
  h.uoparentid = LoadI64(p + 8);
  h.type = p[16];
  h.cryptflag = p[17];
  h.mtime = LoadU32(p + 20);
  // The name field spans bytes 24 to 123. Reading at most 99 of them keeps a name without a
  // terminator from running into the length at 124.
  h.name.assign(reinterpret_cast<const char*>(p + 24), strnlen(reinterpret_cast<const char*>(p + 24), 99));
  h.datalen = LoadI32(p + 124);
  h.md5 = LoadU32(p + 128);
  return h;
}

void EncodeObjHeader(const UserObjHeader& h, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  // The zero fill ends the name and clears the bytes no field uses, so no old memory reaches the
  // client.
  out.resize(at + kObjHeaderSize, 0);
  uint8_t* p = out.data() + at;
  StoreI64(p, h.uoid);
  StoreI64(p + 8, h.uoparentid);
  p[16] = h.type;
  p[17] = h.cryptflag;
  p[18] = h.delflag;
  StoreU32(p + 20, h.mtime);
  // A longer name is cut to 99 bytes, which leaves byte 123 as its terminating zero.
  memcpy(p + 24, h.name.data(), std::min<size_t>(h.name.size(), 99));
  StoreI32(p + 124, h.datalen);
  StoreU32(p + 128, h.md5);
}

// Reads the name from offset 52, at most 99 bytes; bytes 41 to 51 are skipped, and found keeps its
// default.
UserObjFolder DecodeFolderRecord(const uint8_t* p) {
  UserObjFolder f;
  f.uoid = LoadI64(p);
  f.uoparentid = LoadI64(p + 8);
  f.childcnt = LoadI32(p + 16);
  f.allcnt = LoadI32(p + 20);
  f.allsize = LoadI32(p + 24);
  f.mtime = LoadU32(p + 28);
  f.childtime = LoadU32(p + 32);
  f.md5 = LoadU32(p + 36);
  f.savemerge = p[40];
  f.name.assign(reinterpret_cast<const char*>(p + 52), strnlen(reinterpret_cast<const char*>(p + 52), 99));
  return f;
}

void DealGetObjGroupInfoCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  // One id more than the limit is read because with value 1 the first one names the owner: 101 ids
  // are then an owner and 100 folders.
  std::vector<int64_t> ids = ReadIds(body, kMaxIds + 1);
  const int64_t user = ctx.request().user_id;
  int64_t owner = user;
  if (ctx.request().value == 1 && !ids.empty()) {
    owner = NamedOwner(ids.front(), user);
    ids.erase(ids.begin());
  }
  // The body size is checked as well because ReadIds stops at 101: a body of 102 ids with value 1
  // would otherwise pass as 100 folders, its last id silently dropped.
  if (ids.empty() || ids.size() > kMaxIds || body.size() / 8 > kMaxIds + 1) return;
  // The cached share is read from the context before Release, and the checks below work on this
  // copy.
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (owner != user && (!ctx.scope().ReadsTreeOf(db, owner) || !FoldersInShare(db, user, owner, cached, ids))) return;
  // Must come before GetObjGroupInfo, so that the recycle folder has been set up when its record
  // is read.
  if (std::find(ids.begin(), ids.end(), kRecycleFolderId) != ids.end()) InitUserObjGroup9(db, owner, true, ctx.now());
  std::vector<UserObjFolder> folders;
  GetObjGroupInfo(db, owner, ids, &folders);
  std::vector<uint8_t> out;
  for (UserObjFolder& f : folders) {
    // The recycle folder is reported as found whatever the look-up said.
    if (f.uoid == kRecycleFolderId) f.found = 1;
    EncodeFolderRecord(f, out);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, 330, 0, out);
}

void DealGetObjGroupDataCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t user = ctx.request().user_id;
  int64_t owner = user, folder = 0;
  // Two forms are taken: 16 bytes or more hold the owner and then the folder, 8 to 15 bytes hold
  // just a folder of the user's own tree.
  if (body.size() >= 16) {
    owner = NamedOwner(LoadI64(body.data()), user);
    folder = LoadI64(body.data() + 8);
  } else if (body.size() >= 8) {
    folder = LoadI64(body.data());
  }
  if (body.size() < 8) return;
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ShareVerdict verdict;
  // Also fills verdict, which is kept in the session below for a friend's next request.
  if (!MayReadFolder(db, ctx.scope(), user, owner, folder, cached, &verdict)) return;
  std::vector<uint8_t> list;
  if (!ReadChildList(db, owner, folder, &list)) return;
  // The folder id goes ahead of the child list, so the client can tell which folder the answer is
  // about.
  std::vector<uint8_t> out(8);
  StoreI64(out.data(), folder);
  out.insert(out.end(), list.begin(), list.end());
  if (!ctx.TakeBack()) return;
  // Stored only after TakeBack, when the session is held again, and only for a friend's tree: the
  // owner needs no share.
  if (owner != user) StoreShareVerdict(ctx, verdict);
  ctx.Answer(3, 332, 1, out);
}

void DealGetObjDataCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t user = ctx.request().user_id;
  int64_t owner = user;
  std::span<const uint8_t> id_bytes(body);
  // Value 1, or value 0 with a single id, means the body is all ids in the user's own tree. In the
  // other forms the first 8 bytes name the owner, so at least one id must follow.
  if (!(ctx.request().value == 1 || (ctx.request().value == 0 && body.size() == 8))) {
    if (body.size() < 16) return;
    owner = NamedOwner(LoadI64(body.data()), user);
    id_bytes = id_bytes.subspan(8);
  }
  // Ids past the hundredth are dropped here, not refused.
  const std::vector<int64_t> ids = ReadIds(id_bytes, kMaxIds);
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (owner != user && !ctx.scope().ReadsTreeOf(db, owner)) return;
  const ShareVerdict verdict = owner != user ? CurrentShareVerdict(db, user, owner, cached) : ShareVerdict{};
  // Pieces go out as they fill; the session is taken back for each.
  std::vector<uint8_t> out;
  uint32_t count = 0;
  auto flush = [&]() {
    // With nothing gathered there is no answer at all, so a request whose first object is not
    // readable ends in silence.
    if (count == 0) return true;
    if (!ctx.TakeBack()) return false;
    ctx.Answer(3, 334, count, out);
    // Released again at once, because the loop may still read large records from the database for
    // the next piece.
    ctx.Release();
    out.clear();
    count = 0;
    return true;
  };
  // The first object outside what the friend shares ends the list.
  size_t allowed = 0;
  while (allowed < ids.size() && (owner == user || ObjectReadable(db, user, owner, verdict, ids[allowed]))) ++allowed;
  FetchedObjects rows;
  // Only the readable objects at the front of the list are fetched, so no record outside the share
  // is loaded.
  if (!rows.Fetch(db, owner, std::span<const int64_t>(ids).first(allowed))) {
    PrintLog(0x20, "CDbShare::CmdGetObjData Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  // One piece at most: past kObjAnswerPiece bytes it goes out.
  out.reserve(std::min(allowed * kObjHeaderSize + rows.InlineBytes(),
                       kObjAnswerPiece + kObjHeaderSize + static_cast<size_t>(kInlineRecordBytes)));
  // Lives outside the loop because record points into it until the bytes are copied to out; each
  // large record reuses it.
  std::vector<uint8_t> large;
  for (size_t i = 0; i < allowed; ++i) {
    const FetchedObject* row = rows.Find(ids[i]);
    UserObjHeader h;
    // An id without a row still gets a header, with just the id set and a length of 0, so the
    // answer has an entry for it.
    h.uoid = ids[i];
    std::span<const uint8_t> record;
    if (row != nullptr) {
      h = row->header;
      if (h.datalen > 0) {
        if (row->record_inline) {
          record = row->record;
        } else if (ReadObjectRecord(db, owner, h.uoid, &large)) {
          record = large;
        } else {
          PrintLog(0x20, "CDbShare::CmdGetObjData Error,MYSQL_QUERY,%s", SqlError(db));
          // The objects gathered before the failure still go out in the last flush; the list
          // simply ends early.
          break;
        }
        // The stored bytes decide the length the answer declares.
        h.datalen = static_cast<int32_t>(record.size());
      }
    }
    // The deletion mark is not passed on by this command.
    h.delflag = 0;
    EncodeObjHeader(h, out);
    out.insert(out.end(), record.begin(), record.end());
    ++count;
    // With records of 60000 bytes, the first object makes 60132 bytes and waits; the second makes
    // 120264, and both go out as one piece. A session that is gone ends the command.
    if (out.size() > kObjAnswerPiece && !flush()) return;
  }
  // Sends what is left below the piece limit.
  flush();
}

void DealRecalcObjGroupCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t folder = LoadI64(body.data());
  const int64_t user = ctx.request().user_id;
  // Here the folder comes first and the owner, if named, second, the reverse of the folder data
  // request.
  const int64_t owner = body.size() >= 16 ? NamedOwner(LoadI64(body.data() + 8), user) : user;
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (owner != user && (!ctx.scope().ReadsTreeOf(db, owner) || !MayRecountInShare(db, user, owner, cached, folder))) return;
  // Looks the id up among the objects to find the folder that holds it. No row or a failed query
  // gives no positive parent, and the recount is skipped.
  const int64_t parent = DoAndGetSqlInt(db, std::string("select uoparentid from ") + kUserObjTable + WhereOwnerId(owner, folder));
  if (parent > 0) RecalcUserObjGroupCount(db, owner, parent, true, ctx.now());
  // The digests are recalculated even when no parent was found. The command sends no answer.
  RecalcUserObjGroupMd5(db, owner, folder, kDigestToRoot);
}

void DealGetObjDataHdrListCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t folder = LoadI64(body.data());
  const int32_t mode = LoadI32(body.data() + 8);
  const int32_t filter = LoadI32(body.data() + 12);
  // A negative start becomes 0, since MySQL takes no negative offset in a limit.
  const int32_t first = std::max(LoadI32(body.data() + 16), 0);
  int32_t rows = LoadI32(body.data() + 20);
  // Zero, negative and oversized row counts all mean a full page of 100.
  if (rows <= 0 || rows > static_cast<int32_t>(kMaxIds)) rows = kMaxIds;
  const int64_t user = ctx.request().user_id;
  const int64_t owner = NamedOwner(LoadI64(body.data() + 24), user);
  std::vector<int64_t> ids;
  std::string sql = std::string(kObjHeaderColumns) + " from " + kUserObjTable + " where userid=";
  AppendSqlInt(sql, owner);
  // Mode 1 pages through a folder: first 200 with rows 50 ends in "limit 200,50". Any other mode
  // looks up the ids listed in the body.
  if (mode == 1) {
    sql += " and uoparentid=";
    AppendSqlInt(sql, folder);
    // A negative filter leaves delflag out of the condition, so objects are listed whatever their
    // mark.
    if (filter >= 0) {
      sql += " and delflag=";
      AppendSqlInt(sql, filter);
    }
    sql += " limit ";
    AppendSqlInt(sql, first);
    sql += ",";
    AppendSqlInt(sql, rows);
  } else {
    // The ids start at byte 32, so 40 bytes hold one id, and 839 are 32 + 8 * 100 plus a partial
    // id of 7 bytes.
    if (body.size() < 40 || body.size() > 839) return;
    ids = ReadIds(std::span<const uint8_t>(body).subspan(32), kMaxIds);
    sql += " and uoid in" + SqlIdList(ids);
  }
  // The 32 bytes of query fields open the answer, so the client can match it to its request.
  const std::vector<uint8_t> query(body.begin(), body.begin() + 32);
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ShareVerdict verdict;
  // The statement is already built but runs only after this check. The folder in the body must be
  // readable in id mode too, as its verdict decides below which objects a friend is shown.
  if (!MayReadFolder(db, ctx.scope(), user, owner, folder, cached, &verdict)) return;
  std::vector<UserObjHeader> found;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { found.push_back(ObjHeaderFromRow(row)); }) < 0) {
    PrintLog(0x20, "CDbSrv::CMD_GET_OBJ_DATA_HDR_LIST Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  std::vector<uint8_t> out = query;
  if (mode == 1) {
    for (size_t i = 0; i < found.size() && i < kMaxIds; ++i) EncodeObjHeader(found[i], out);
  } else {
    // Answers one header for each id in the order asked, repeated ids included. Rows come back in
    // the database's order, so each id is searched for among them.
    for (const int64_t id : ids) {
      UserObjHeader h;
      // An object that is missing and one that is hidden look alike: the header carries the id and
      // nothing else.
      h.uoid = id;
      // A friend learns nothing of an object outside the share.
      const bool shown = owner == user || id == verdict.folder ||
                         PlaceInShare(db, owner, id, verdict.folder) != SharePlace::kOutside;
      for (const UserObjHeader& f : found) {
        if (f.uoid == id && shown) h = f;
      }
      EncodeObjHeader(h, out);
    }
  }
  if (!ctx.TakeBack()) return;
  if (owner != user) StoreShareVerdict(ctx, verdict);
  ctx.Answer(3, 342, 0, out);
}

void DealGetSrvObjLimitCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  const int64_t user = ctx.request().user_id;
  // Only a body of exactly 8 bytes names an owner; any other size asks for the user's own totals.
  const int64_t owner = body.size() == 8 ? NamedOwner(LoadI64(body.data()), user) : user;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> out(kUserObjLimitsSize, 0);
  // A refusal is answered, not dropped: value 254 with zeroed limits stays in place unless the
  // check below passes.
  uint32_t value = 254;
  // Another user's totals go to a friend he shares his attachments with,
  // within the session's reach.
  const int64_t atta_flag =
      owner != user && ctx.scope().ReadsTreeOf(db, owner) ? GetAttaShareFlag(db, owner, user) : 0;
  // Any nonzero attachment flag is enough here; the single right bits are not tested.
  if (owner == user || atta_flag != 0) {
    out = GetUserObjInfo(db, owner, ctx.now());
    // Written over the limits block, so a friend sees which rights he has; for the user's own
    // totals it is 0.
    StoreI32(out.data() + kLimitsShareFlagOffset, static_cast<int32_t>(atta_flag));
    value = 0;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, 348, value, out);
}

void DealGetUserObjPathCmd(DbCmdContext& ctx) {
  const std::vector<uint8_t>& body = ctx.request().body;
  // Kept as sent, because the answer returns it unchanged: a 0 stays 0 there, while owner holds
  // the user it stands for.
  const int64_t named = LoadI64(body.data());
  const int64_t user = ctx.request().user_id;
  const int64_t owner = NamedOwner(named, user);
  const int64_t folder = LoadI64(body.data() + 8);
  const ShareVerdict cached = CachedShareVerdict(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  ShareVerdict verdict;
  if (!MayReadFolder(db, ctx.scope(), user, owner, folder, cached, &verdict)) return;
  // A friend's path starts at the shared folder: what lies above is not his to see.
  const int64_t top = owner != user ? verdict.folder : 0;
  std::string text;
  int64_t at = folder;
  // Up to the root at any depth; a chain that loops ends where it comes back.
  std::set<int64_t> seen;
  // Climbs one parent at a time. It ends at a parent of 0, or when insert finds an id already
  // visited.
  while (at > 0 && seen.insert(at).second) {
    int rows = 0;
    int64_t parent = 0;
    std::string name;
    if (ForEachRow(db, std::string("select uoparentid,name from ") + kUserObjGroupTable + WhereOwnerId(owner, at),
                   [&](MYSQL_ROW row) {
                     ++rows;
                     parent = ParseInt64Text(RowText(row, 0));
                     name = RowText(row, 1);
                   }) < 0) {
      PrintLog(0x20, "CDbSrv::CMD_GET_USER_OBJ_PATH Error,MYSQL_QUERY,%s", SqlError(db));
      // A failed query, like a missing folder below, ends the climb, and the part of the path
      // found so far is still answered.
      break;
    }
    if (rows != 1) break;
    // Each parent goes in front: folder b inside a gives "b/" and then "a/b/", which becomes
    // "/a/b" after the loop.
    text = name + "/" + text;
    // Names are added in front, so the cut falls on the deep end and the names nearest the top are
    // kept.
    if (text.size() > kMaxPathText) text.resize(kMaxPathText);
    // Checked after the name was added, so a friend's path includes the shared folder itself. For
    // the owner top is 0, which never matches, and the climb goes on to the root.
    if (at == top) break;
    at = parent;
  }
  // Moves the slash from the end to the front; with no folder found the text stays empty.
  if (!text.empty()) text = "/" + text.substr(0, text.size() - 1);
  std::vector<uint8_t> out(16);
  StoreI64(out.data(), named);
  StoreI64(out.data() + 8, folder);
  out.insert(out.end(), text.begin(), text.end());
  if (!ctx.TakeBack()) return;
  if (owner != user) StoreShareVerdict(ctx, verdict);
  ctx.Answer(1, 406, 0, out);
}
