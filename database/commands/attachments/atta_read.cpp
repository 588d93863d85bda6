// The attachment record, the look-up of an attachment's header, a piece of a
// download (359) and the store's status for the administrators (311).
#include <algorithm>
#include <string>
#include <vector>

#include "database/commands/attachments/atta.h"
#include "database/commands/attachments/gate.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/db_schema.h"
#include "database/core/db_state.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "platform/threads/clock.h"

namespace {

constexpr uint16_t kCmdStatAnswer = 312, kCmdDataAnswer = 360;
constexpr size_t kStoreStatusSize = 64;
// kMore does not promise bytes: an attachment whose upload is unfinished gets it with an empty
// piece. kNotFound also answers a failed query, an offset outside the data and a request for 0
// bytes.
constexpr uint32_t kNotFound = 0, kMore = 1, kToTheEnd = 2;

// The bytes of a stored attachment from offset on: length of them, read
// from its data table. False when they could not all be read.
bool ReadAttaBytes(MYSQL* db, const AttaStore& store, const AttaRecord& r, int64_t offset, int64_t length,
                   std::vector<uint8_t>* out) {
  const std::string table =
      store.split() ? SqlTableName("obj_atta_data_", r.dbidx, 1, kMaxAttaDataTables) : std::string("obj_atta");
  // In the split store dbidx must name a table from 1 to kMaxAttaDataTables; without a name no SQL
  // is sent.
  if (table.empty()) return false;
  std::string sql;
  if (offset == 0 && length == r.datalen) {
    sql = "select data from " + table;
  } else {
    sql = "select substring(data,";
    // SQL counts from 1 and the record's offset from 0: offset 4096 with length 1024 becomes
    // substring(data,4097,1024).
    AppendSqlInt(sql, offset + 1);
    sql += ",";
    AppendSqlInt(sql, length);
    sql += ") from " + table;
  }
  sql += " where oid=";
  AppendSqlInt(sql, r.oid);
  bool ok = false;
  const int n = ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
    // The length must match exactly, so a blob shorter than its header claims fails as a whole
    // instead of giving a short piece. The bytes are copied by count, since they may contain
    // zeros.
    if (ok || row[0] == nullptr || lengths == nullptr || static_cast<int64_t>(lengths[0]) != length) return;
    out->assign(row[0], row[0] + length);
    ok = true;
  });
  return n > 0 && ok;
}

}  // namespace

// p must point at kAttaRecSize bytes, as no length is checked here. Bytes 40, 41 and 44 to 47 are
// not read.
AttaRecord DecodeAttaRecord(const uint8_t* p) {
  AttaRecord r;
  r.oid = LoadI64(p);
  r.ref = LoadI32(p + 8);
  r.ctime = LoadU32(p + 12);
  r.lasttime = LoadU32(p + 16);
  r.datalen = LoadI32(p + 20);
  r.rcvlen = LoadI32(p + 24);
  r.offset = LoadI32(p + 28);
  r.length = LoadI32(p + 32);
  r.rcvok = LoadI32(p + 36);
  r.dbidx = LoadU16(p + 42);
  return r;
}

void EncodeAttaRecord(const AttaRecord& r, uint8_t* p) {
  // Also clears the gaps at 40, 41 and 44 to 47, which none of the stores below fills.
  std::fill(p, p + kAttaRecSize, uint8_t{0});
  StoreI64(p, r.oid);
  StoreI32(p + 8, r.ref);
  StoreU32(p + 12, r.ctime);
  StoreU32(p + 16, r.lasttime);
  StoreI32(p + 20, r.datalen);
  StoreI32(p + 24, r.rcvlen);
  StoreI32(p + 28, r.offset);
  StoreI32(p + 32, r.length);
  StoreI32(p + 36, r.rcvok);
  StoreU16(p + 42, r.dbidx);
}

// Gives a copy, so that one command names the same header table throughout even if the shared
// index changes meanwhile.
AttaStore CurrentAttaStore() { return AttaStore{g_dbShared.m_iAttaDbIdx.load()}; }

// Needs r->oid set. Only the first row is used, and offset and length stay as the caller set them;
// when no row comes, so do the other fields.
int GetObjAttaInfo(MYSQL* db, const AttaStore& store, AttaRecord* r) {
  std::string sql = store.split() ? "select ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx from obj_atta_info where oid="
                                  : "select ref,ctime,lasttime,datalen,rcvlen,rcvok from obj_atta where oid=";
  AppendSqlInt(sql, r->oid);
  bool found = false;
  const int n = ForEachRow(db, sql, [&](MYSQL_ROW row) {
    if (found) return;
    found = true;
    r->ref = ParseIntText(RowText(row, 0));
    r->ctime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 1)));
    r->lasttime = static_cast<uint32_t>(ParseInt64Text(RowText(row, 2)));
    r->datalen = ParseIntText(RowText(row, 3));
    r->rcvlen = ParseIntText(RowText(row, 4));
    r->rcvok = ParseIntText(RowText(row, 5));
    const int64_t index = store.split() ? ParseInt64Text(RowText(row, 6)) : 0;
    // An index no data table can have reads as none: the bytes are then not found.
    r->dbidx = static_cast<uint16_t>(index >= 0 && index <= kMaxAttaDataTables ? index : 0);
  });
  if (n < 0) {
    PrintLog(1, "CDbSrv::GetObjAttaInfo Error,MYSQL_QUERY,%s", SqlError(db));
    return -1;
  }
  return found ? 1 : 0;
}

void DealGetObjAttaDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < kAttaRecSize) return;
  // Stays in scope until the function returns: a conversion or a change of layout waits for the
  // commands at work, so the bytes cannot move between the header look-up and the read.
  AttaStoreUse use;
  if (!use.ok()) return;  // the store is being converted
  AttaRecord r = DecodeAttaRecord(req.body.data());
  // GetObjAttaInfo leaves the record alone when it finds nothing; without this the client's own
  // rcvok would go back to it.
  r.rcvok = 0;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Anybody may read an attachment whose id he knows: the clients pass ids
  // to one another in messages and objects.
  uint32_t value = kNotFound;
  std::vector<uint8_t> bytes;
  const int32_t asked = r.length;
  const AttaStore store = CurrentAttaStore();
  if (GetObjAttaInfo(db, store, &r) == 1) {
    if (r.rcvok != 1) {
      value = kMore;
    } else if (asked < 0 || r.offset < 0 || r.offset > r.datalen || r.datalen < 0) {
      // Outside the stored bytes: nothing to read there.
      r.length = 0;
    } else if (asked > 0) {
      // The checks above keep this subtraction from going negative. With datalen 10000, offset
      // 8192 and 4096 asked, length becomes 1808 and 8192 + 1808 reaches the end, so the answer is
      // kToTheEnd; an offset equal to datalen gives the same with length 0 and no read.
      r.length = std::min(asked, r.datalen - r.offset);
      if (r.length > 0 && !ReadAttaBytes(db, store, r, r.offset, r.length, &bytes)) {
        PrintLog(1, "CDbShare::CmdGetObjAttaData,read failed,oid=%lld,%s", static_cast<long long>(r.oid), SqlError(db));
        r.length = 0;
      } else {
        value = r.offset + r.length >= r.datalen ? kToTheEnd : kMore;
      }
    }
  }
  std::vector<uint8_t> out(kAttaRecSize + bytes.size());
  EncodeAttaRecord(r, out.data());
  std::copy(bytes.begin(), bytes.end(), out.begin() + kAttaRecSize);
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, kCmdDataAnswer, value, out);
}

// Takes no AttaStoreUse, so it can answer during a conversion and show its progress from
// m_AttaTransfer. Index, table size and state sit at 0, 4 and 32, where DealSetAttaDbSettingCmd
// has them too; bytes 48 to 63 stay zero.
void DealGetAttaDbStatCmd(DbCmdContext& ctx) {
  if (!ctx.scope().login().administrator()) return;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const AttaStore store = CurrentAttaStore();
  const AttaTransferState& t = g_dbShared.m_AttaTransfer;
  std::vector<uint8_t> status(kStoreStatusSize, 0);
  uint8_t* p = status.data();
  StoreI32(p, store.index);
  StoreI32(p + 4, g_dbShared.m_iAttaDbTableMB.load());
  // A negative result, as a failed query gives, is sent as 0.
  StoreI32(p + 8, static_cast<int32_t>(
                      std::max<int64_t>(DoAndGetSqlInt(db, std::string("select count(*) from ") + store.header_table()), 0)));
  StoreI32(p + 12, t.rows_done.load());
  StoreI64(p + 16, std::max<int64_t>(
                       DoAndGetSqlInt(db, std::string("select sum(datalen) from ") + store.header_table() + " where rcvok=1"), 0));
  StoreI64(p + 24, t.bytes_done.load());
  StoreI32(p + 32, t.state.load());
  StoreI32(p + 36, t.start_time.load());
  StoreI32(p + 40, static_cast<int32_t>(ctx.now()));
  StoreI32(p + 44, GetAttaDataTableCount(db));
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, kCmdStatAnswer, 0, status);
}
