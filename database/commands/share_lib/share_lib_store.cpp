// Storing library folders and objects (743, 745, and 755 for an upload the
// session assembled from pieces): a new object under a folder the caller may
// write in, or a change of an object the caller may change. A change works
// in the object's stored folder, never in one the request names.
#include <algorithm>
#include <cstring>

#include "database/commands/share_lib/share_lib_cmds.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// Stores a library object from a request laid out as a fixed record, then its rights entries, then
// its data. IsCloudDataReqValid must accept the bytes first, since SetDsCloudObjData slices them
// without checking their size again. SetDsCloudObjData then settles which folder counts, checks
// scope, rights and name, and hands over to ChangeObject for a nonzero id or to CreateObject for
// id 0. Both write the share_lib row first and then the bytes through StoreData. After a
// successful store the handler can pass the new rights and owner on to sub-folders through
// GetChildGroup.
struct ShareLibHead {
  int64_t id = 0, pid = 0, cryptid = 0, userid = 0;
  std::string name, comment;
  int32_t type = 0, datalen = 0, rightcnt = 0, ziplen = 0;
  uint32_t md5 = 0;
  // The number of data bytes that travel and are stored. With datalen 5000 and ziplen 1200 it is
  // 1200; with ziplen 0 it is 5000.
  int64_t Length() const { return ziplen > 0 ? ziplen : datalen; }
};

// Text fields have a fixed size and may lack a terminator; strnlen then stops at room instead of
// running into the next field.
std::string ZeroEnded(const uint8_t* p, size_t room) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), room));
}

// Reads at fixed offsets without a size check, so h must point to at least kShareLibRecSize bytes.
ShareLibHead ParseHead(const uint8_t* h) {
  ShareLibHead head;
  head.id = LoadI64(h);
  head.name = ZeroEnded(h + kSlName, kSlNameSize - 1);
  head.pid = LoadI64(h + kSlPid);
  head.type = LoadI32(h + kSlType);
  head.cryptid = LoadI64(h + kSlCryptId);
  head.comment = ZeroEnded(h + kSlComment, kSlCommentSize - 2);
  head.userid = LoadI64(h + kSlUserId);
  head.md5 = LoadU32(h + kSlMd5);
  head.datalen = LoadI32(h + kSlDataLen);
  head.rightcnt = LoadI32(h + kSlRightCnt);
  head.ziplen = LoadI32(h + kSlZipLen);
  return head;
}

// The id of the row named name in folder pid other than own; 0 for none
// (a failed query counts as none: the unique index still guards the name).
int64_t NameTaken(MYSQL* db, int64_t pid, const std::string& name, int64_t own) {
  std::string sql = "select id from share_lib where pid=";
  AppendSqlInt(sql, pid);
  sql += " and name=";
  AppendSqlText(sql, name);
  int64_t other = 0;
  ForEachRow(db, sql, [&](MYSQL_ROW row) {
    const int64_t id = ParseInt64Text(RowText(row, 0));
    // An object being changed may keep its own name. A new object passes own as 0, so any row
    // found counts as a clash.
    if (id != own) other = id;
  });
  return other;
}

bool StoreData(MYSQL* db, int64_t id, std::span<const uint8_t> data) {
  std::string sql = "select 1 from share_lib_data where id=";
  AppendSqlInt(sql, id);
  const int64_t present = DoAndGetSqlInt(db, sql);
  // A failed lookup must stop here, or it would be treated as "no row" and lead to an insert.
  if (present < 0) return false;
  // An object first stored without data gets its data row now.
  if (present == 1) {
    sql = "update share_lib_data set dlen=";
    AppendSqlInt(sql, static_cast<int64_t>(data.size()));
    sql += ",data=? where id=";
    AppendSqlInt(sql, id);
  } else {
    sql = "insert into share_lib_data(id,dlen,data) values(";
    AppendSqlInt(sql, id);
    sql += ",";
    AppendSqlInt(sql, static_cast<int64_t>(data.size()));
    sql += ",?)";
  }
  // The bytes are bound to the ? placeholder and never become part of the SQL text. dlen has to be
  // the size of the same span.
  return __SaveBlobOpt(db, sql, data.data(), data.size()) == 0;
}

// p holds the caller's rights on the stored folder. A user needs the manage right both there and
// on the object itself, each after WithOwnerRule has been applied.
int ChangeObject(MYSQL* db, const ShareLibHead& head, const ShareLibRow& row, int32_t p, const std::string& new_list,
                 int32_t new_count, std::span<const uint8_t> data, const ShareLibCaller& who, uint32_t now) {
  const bool admin = who.IsAdmin();
  const int32_t o = row.RightsOf(who);
  if (!admin && !(HoldsRights(WithOwnerRule(p, row.userid, who), kRightListed | kRightManage) &&
                  HoldsRights(WithOwnerRule(o, row.userid, who), kRightListed | kRightManage))) {
    return kShareLibNoRight;
  }
  if (!admin && row.cryptid > 0 && row.cryptid != head.cryptid) return kShareLibCryptMismatch;
  // Owner, crypt id and rights list come from the request only for an administrator. For a user
  // the stored values are written back, so whatever the request says about them has no effect.
  const int64_t owner = admin ? head.userid : row.userid;
  const int64_t crypt = admin ? head.cryptid : row.cryptid;
  const std::string& list = admin ? new_list : row.rightdata;
  const int32_t count = admin ? new_count : row.rightcnt;
  std::string sql = "update share_lib set userid=";
  AppendSqlInt(sql, owner);
  sql += ",name=";
  AppendSqlText(sql, head.name);
  sql += ",type=";
  AppendSqlInt(sql, head.type);
  sql += ",rightcnt=";
  AppendSqlInt(sql, count);
  sql += ",rightdata=";
  AppendSqlText(sql, list);
  sql += ",cryptid=";
  AppendSqlInt(sql, crypt);
  sql += ",comment=";
  AppendSqlText(sql, head.comment);
  sql += ",mtime=";
  AppendSqlUint(sql, now);
  // Without data in the request, the md5, both lengths and the data row stay as they are. This
  // lets a client change a name or comment without sending the content again.
  if (head.datalen > 0) {
    sql += ",md5=";
    AppendSqlUint(sql, head.md5);
    sql += ",datalen=";
    AppendSqlInt(sql, head.datalen);
    sql += ",ziplen=";
    AppendSqlInt(sql, head.ziplen);
  }
  sql += " where id=";
  AppendSqlInt(sql, row.id);
  // The unique name in a folder may still clash with a store that raced this one.
  if (!RunSql(db, sql)) return kShareLibDbError;
  if (head.datalen > 0 && !StoreData(db, row.id, data)) return kShareLibDbError;
  ResetDsLayerPath(db, row.id);
  return 0;
}

// *id is set only at the very end, so a failed creation reports id 0.
int CreateObject(MYSQL* db, DsDbManager* ids, const ShareLibHead& head, const ShareLibRow& parent, std::string list,
                 int32_t count, std::span<const uint8_t> data, const ShareLibCaller& who, uint32_t now, int64_t* id) {
  const int64_t new_id = ids->NewUniqueId(db, "share_lib", kFirstShareLibObjectId);
  if (new_id == 0) {
    PrintLog(1, "DsDbManager::SetDsCloudObjData,Error,nTry=10");
    return kShareLibDbError;
  }
  // Other objects made by a user keep the empty list they were given. The parent row is loaded by
  // now, because SetDsCloudObjData refuses users a container of 0.
  if (!who.IsAdmin() && head.type == 0) {
    // A user's new folder inherits a copy of its parent's list.
    list = parent.rightdata;
    count = parent.rightcnt;
  }
  std::string sql =
      "insert into share_lib(id,pid,userid,name,type,rightcnt,rightdata,cryptid,comment,mtime,md5,ret1,ret2,datalen,ziplen) values(";
  // These values and the ones below are positional and must keep the order of the column list. The
  // caller becomes the owner.
  for (const int64_t v : {new_id, head.pid, who.user_id}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  AppendSqlText(sql, head.name);
  sql += ",";
  AppendSqlInt(sql, head.type);
  sql += ",";
  AppendSqlInt(sql, count);
  sql += ",";
  AppendSqlText(sql, list);
  sql += ",";
  AppendSqlInt(sql, head.cryptid);
  sql += ",";
  AppendSqlText(sql, head.comment);
  // The two literal zeros fill ret1 and ret2.
  for (const int64_t v : {static_cast<int64_t>(now), static_cast<int64_t>(head.md5), int64_t{0}, int64_t{0},
                          static_cast<int64_t>(head.datalen), static_cast<int64_t>(head.ziplen)}) {
    sql += ",";
    AppendSqlInt(sql, v);
  }
  sql += ")";
  if (!RunSql(db, sql)) return kShareLibDbError;  // a name taken meanwhile, or a lost connection
  if (head.datalen > 0 && !StoreData(db, new_id, data)) {
    // No object without its data.
    RunSql(db, "delete from share_lib where id=" + std::to_string(new_id));
    return kShareLibDbError;
  }
  *id = new_id;
  return 0;
}

}  // namespace

// The test for the wire format, used for client requests and for the objects Paste builds. Bytes
// beyond the needed size are accepted.
bool IsCloudDataReqValid(std::span<const uint8_t> object) {
  if (object.size() < kShareLibRecSize) return false;
  const ShareLibHead head = ParseHead(object.data());
  if (head.type == 0 && head.datalen > 0) return false;
  // Only a new object must bring data. For an existing one, datalen 0 means that just its
  // properties change.
  if (head.id == 0 && head.type > 0 && head.datalen == 0) return false;
  // The count is bounded before it is multiplied, so a negative value can't turn into a huge
  // unsigned size.
  if (head.rightcnt < 0 || head.rightcnt > kMaxRightEntries) return false;
  // With 2 entries, datalen 5000 and ziplen 1200, the body needs the record, two entries and 1200
  // bytes. A negative length counts as 0 here and is refused later by SetDsCloudObjData.
  const uint64_t need = kShareLibRecSize + kRightEntrySize * static_cast<uint64_t>(head.rightcnt) +
                        static_cast<uint64_t>(std::max<int64_t>(head.Length(), 0));
  return object.size() >= need;
}

int SetDsCloudObjData(DsDbManager* worker, std::span<const uint8_t> object, const ShareLibCaller& who, uint32_t now,
                      int64_t* id) {
  MYSQL* db = worker->db();
  const ShareLibHead head = ParseHead(object.data());
  *id = head.id;
  const bool admin = who.IsAdmin();
  const std::span<const uint8_t> entries = object.subspan(kShareLibRecSize, kRightEntrySize * head.rightcnt);
  // datalen decides whether there is data at all; a ziplen sent with datalen 0 is not used to take
  // bytes.
  const int64_t length = head.datalen > 0 ? head.Length() : 0;
  // Must come before the slice below, where a negative length would be cast to a very large
  // size_t.
  if (length > kShareLibMaxData || head.Length() < 0) return kShareLibDbError;
  const std::span<const uint8_t> data =
      object.subspan(kShareLibRecSize + entries.size(), static_cast<size_t>(length));
  if (!IsUtf8Text(head.name) || !IsUtf8Text(head.comment)) return kShareLibDbError;
  ShareLibRow row;
  if (head.id != 0) {
    if (LoadShareLibRow(db, head.id, &row) != 1) return kShareLibDbError;
  }
  // From here on container stands for the folder in every check. For a change, the folder named in
  // the request is ignored.
  const int64_t container = head.id != 0 ? row.pid : head.pid;
  if (!admin && container == 0) return kShareLibNoRight;
  if (AreaAdminScope(who, container, head.id, head.id == 0 ? AreaScopeOp::kCreate : AreaScopeOp::kChange) != 0) {
    return kShareLibNoRight;
  }
  // Stays at full rights only when the container is the root, which just administrators get past
  // the check above.
  int32_t p = kRightsAll;
  ShareLibRow parent;
  if (container > 0) {
    if (!ContainerRights(db, container, who, &p, &parent)) return kShareLibDbError;
    // Nothing is made under an id that is no folder of the library.
    if (head.id == 0 && (parent.id != container || parent.type != 0)) return kShareLibDbError;
    if (!HoldsRights(p, kRightListed | kRightWrite)) return kShareLibNoRight;
  }
  // Gives the client a specific code for the usual clash. Two stores racing for one name both pass
  // here; the loser then fails on the unique index with kShareLibDbError.
  if (NameTaken(db, container, head.name, head.id) != 0) return kShareLibNameUsed;
  // Entries sent by a user are dropped at this point; what replaces them is decided in
  // ChangeObject or CreateObject.
  const std::string new_list = admin ? RightsListText(entries) : std::string();
  const int32_t new_count = admin ? head.rightcnt : 0;
  if (head.id != 0) return ChangeObject(db, head, row, p, new_list, new_count, data, who, now);
  *id = 0;
  return CreateObject(db, worker, head, parent, new_list, new_count, data, who, now, id);
}

void DealShareLibStoreCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  // A malformed request gets no answer at all.
  if (!IsCloudDataReqValid(req.body)) return;
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  int64_t id = 0;
  int result = SetDsCloudObjData(ctx.worker(), req.body, who, ctx.now(), &id);
  // The value field of the request holds the change flags, and 0 means that nothing is passed
  // down.
  if (result == 0 && req.value != 0) {
    // The new list and owner go on down the object's sub-folders.
    RightOwnerChange change;
    // The low four bits say what changes, the bits above them what reaches the sub-folders: in
    // GetChildGroup a high part of 1 passes on the rights, 2 the owner and 3 both. With a high
    // part of 0 no sub-folder is touched.
    change.flags = req.value;
    change.new_owner = LoadI64(req.body.data() + kSlUserId);
    change.who = who;
    // Already range-checked by IsCloudDataReqValid, so the entries lie inside the body.
    const int32_t count = LoadI32(req.body.data() + kSlRightCnt);
    change.entries.assign(req.body.begin() + kShareLibRecSize,
                          req.body.begin() + static_cast<ptrdiff_t>(kShareLibRecSize + kRightEntrySize * count));
    change.now = ctx.now();
    // The object itself was just stored, so true makes GetChildGroup skip it and start with its
    // children. An error here becomes the answer's result although the object is already saved.
    result = GetChildGroup(db, change, {id}, true);
  }
  std::vector<uint8_t> body(8, 0);
  // The id is sent with errors too: the requested id for a failed change, 0 for a failed creation.
  StoreI64(body.data(), id);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(result), body);
}
