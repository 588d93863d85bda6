// What the QR-code commands share: the record reader and query, the status
// of a record, the access test of its steps and the operation log.
#include <algorithm>
#include <cstring>

#include "database/commands/qrcode/qrcode.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"
#include "server/engine/protocol_ids.h"

namespace {

// Records one query reads at most.
constexpr size_t kQrQueryRowsMax = 10000;
// Levels of the user's organisation groups the access test climbs.
constexpr int kQrGroupLevels = 11;

// Writes no closing zero: the field must be zeroed beforehand, as QueryQrcodes does when it grows
// the buffer. Text longer than size - 1 bytes is cut.
void CopyText(uint8_t* field, size_t size, const char* text) { memcpy(field, text, strnlen(text, size - 1)); }

}  // namespace

// Stops at the first zero or after room bytes, so callers pass one less than the field's size.
std::string QrField(const uint8_t* p, size_t room) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), room));
}

// Columns are taken by position, so a query handed to QueryQrcodes must select them in this order,
// with the ops from column 13 on.
void ReadQrcodeRow(uint8_t* rec, MYSQL_ROW row) {
  StoreI64(rec, ParseInt64Text(RowText(row, 0)));
  StoreI64(rec + kQrPid, ParseInt64Text(RowText(row, 1)));
  CopyText(rec + kQrName, kQrNameSize, RowText(row, 2));
  StoreI32(rec + kQrSn, ParseIntText(RowText(row, 3)));
  CopyText(rec + kQrCtName, kQrCtNameSize, RowText(row, 4));
  CopyText(rec + kQrUrl, kQrUrlSize, RowText(row, 5));
  StoreF64(rec + kQrLng, strtod(RowText(row, 6), nullptr));
  StoreF64(rec + kQrLat, strtod(RowText(row, 7), nullptr));
  // Parsed as 64 bits and then narrowed, which keeps times above 2147483647 that a signed 32-bit
  // value couldn't hold.
  StoreU32(rec + kQrCtime, static_cast<uint32_t>(ParseInt64Text(RowText(row, 8))));
  StoreU32(rec + kQrMtime, static_cast<uint32_t>(ParseInt64Text(RowText(row, 9))));
  StoreI32(rec + kQrStatus, ParseIntText(RowText(row, 10)));
  StoreI32(rec + kQrPubStatus, ParseIntText(RowText(row, 11)));
  StoreI64(rec + kQrAttaPid, ParseInt64Text(RowText(row, 12)));
  for (int i = 0; i < kQrSteps; ++i) StoreI32(rec + kQrOps + 4 * static_cast<size_t>(i), ParseIntText(RowText(row, 13 + i)));
}

// Records are appended behind a copy of request. The request must not point into *out, because
// assign overwrites that buffer.
int QueryQrcodes(MYSQL* db, const std::string& sql, std::span<const uint8_t> request, std::vector<uint8_t>* out) {
  out->assign(request.begin(), request.end());
  int count = 0;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        if (static_cast<size_t>(count) >= kQrQueryRowsMax) return;
        // Kept as an offset, not a pointer, because resize may move the buffer.
        const size_t at = out->size();
        out->resize(at + kQrRecSize, 0);
        ReadQrcodeRow(out->data() + at, row);
        ++count;
      }) < 0) {
    // Rows may have been added before the failure; this leaves just the request head.
    out->resize(request.size());
    return -1;
  }
  return count;
}

// Callers take a status below 1 as "no such record".
QrStatus GetQrcodeStatus(MYSQL* db, int64_t oid) {
  QrStatus s;
  std::string sql = "select status,pub_status,op1,op2,op3,op4,op5,op6,op7,op8,op9,op10 from qrcode where oid=";
  AppendSqlInt(sql, oid);
  ForEachRow(db, sql, [&](MYSQL_ROW row) {
    s.status = ParseIntText(RowText(row, 0));
    s.pub_status = ParseIntText(RowText(row, 1));
    for (int i = 0; i < kQrSteps; ++i) s.op[i] = ParseIntText(RowText(row, 2 + i));
  });
  return s;
}

// Returns 0 when the user may work on the current step, -1 without a record and -7 when refused.
// The op is 1 for anyone, a user id from kFirstUserId up, or a group number from 100 to 8999.
int CheckQrcodeRight(MYSQL* db, int64_t oid, int64_t user) {
  const QrStatus s = GetQrcodeStatus(db, oid);
  if (s.status < 1) return -1;
  const int32_t v = s.Current();
  if (s.status < 100 && v == 0) return -7;
  if (v <= 1) return 0;
  if (v >= kFirstUserId) return user == v ? 0 : -7;
  if (v < 100 || v > 8999) return 0;
  std::string sql = "select groupid from user where id=";
  AppendSqlInt(sql, user);
  int64_t g = DoAndGetSqlInt(db, sql);
  // Climbs from the user's group through its parents: with op 120, a user in group 305 whose
  // parent is 120 passes on the second round. The limit also ends the climb if parents form a
  // loop.
  for (int seen = 1; g > 0 && seen <= kQrGroupLevels; ++seen) {
    if (g == v) return 0;
    sql = "select parentid from ugroup where id=";
    AppendSqlInt(sql, g);
    g = DoAndGetSqlInt(db, sql);
  }
  return -7;
}

void AddQrcodeOpt(MYSQL* db, int64_t oid, int64_t user, int32_t optype, int32_t status, int32_t opret,
                  const std::string& log, std::span<const uint8_t> data, uint32_t now) {
  std::string sql = "insert into qrcode_opt(oid,optime,uid,optype,status,opret,oplog,datalen,data) values(";
  // The values must stay in the order of the columns named above.
  for (const int64_t v : {oid, static_cast<int64_t>(now), user, static_cast<int64_t>(optype), static_cast<int64_t>(status),
                          static_cast<int64_t>(opret)}) {
    AppendSqlInt(sql, v);
    sql += ",";
  }
  AppendSqlText(sql, log);
  sql += ",";
  AppendSqlInt(sql, static_cast<int64_t>(data.size()));
  if (data.empty()) {
    RunSql(db, sql + ",'')");
    return;
  }
  // The data is bound to the "?" instead of being written into the SQL text, so its bytes need no
  // escaping.
  __SaveBlobOpt(db, sql + ",?)", data.data(), data.size());
}
