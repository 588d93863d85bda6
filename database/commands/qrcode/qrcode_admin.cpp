// The administrators' QR-code commands: listing with filters (279),
// creating and importing (281, 293), changing (283), deleting (285), the
// operation log and its data (287, 289), and the records inside areas (291).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "database/commands/qrcode/qrcode.h"
#include "database/commands/share_lib/share_lib.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"
#include "objects/geo/coord_convert.h"
#include "objects/geo/polygon.h"

namespace {

// Maintains the rows of qrcode and reads their operation log from qrcode_opt. Records arrive and
// leave in one fixed binary layout, and each answer's command number is the request's plus one.
// Creating and changing run record by record: a bad record is skipped and the rest go on, and each
// success is counted and logged through AddQrcodeOpt. The filtered list leaves selection and
// paging to SQL, while the area search loads the records first and does both in memory, because
// the polygon test happens here.
constexpr size_t kOptRecSize = 4152, kOptLogSize = 4096;
constexpr size_t kAreaHeadSize = 32, kAreaEntryHead = 16;
constexpr int32_t kAreaCountMax = 10000, kAreaPointsMax = 65535;
constexpr size_t kDeleteOidsMax = 1000;
constexpr size_t kOptRowsMax = 10000;
// A listing without paging stops here.
constexpr int32_t kQrListMax = 10000;

// The texts of a record, checked once: all whole UTF-8.
struct QrTexts {
  std::string name, ctname, url;
  // One bad text disqualifies the whole record; creating and changing both skip it.
  bool Valid() const { return IsUtf8Text(name) && IsUtf8Text(ctname) && IsUtf8Text(url); }
};
// Each field is read one byte short of its size, so a name uses at most 255 of its 256 bytes.
QrTexts TextsOf(const uint8_t* rec) {
  return {QrField(rec + kQrName, kQrNameSize - 1), QrField(rec + kQrCtName, kQrCtNameSize - 1),
          QrField(rec + kQrUrl, kQrUrlSize - 1)};
}

// The ten operators as "5,8,0,...". DealQrAddCmd puts this text straight into its insert as the
// values of op1 to op10, so it must stay a valid SQL list as well as log text.
std::string Ops(const uint8_t* rec) {
  std::string out;
  for (int i = 0; i < kQrSteps; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(LoadI32(rec + kQrOps + 4 * static_cast<size_t>(i)));
  }
  return out;
}


}  // namespace

// Works in two ways: an oid of 1 or more fetches that record alone and ignores the filters, and
// otherwise the filters that are set must all match. The request comes back in front of the
// records.
void DealQrListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kQrListReqSize) return;
  std::vector<uint8_t> head = req.body;
  const uint8_t* b = head.data();
  const int64_t oid = LoadI64(b);
  std::string where;
  if (oid < 1) {
    std::string c;
    // A filter that is zero or empty is left out. Both time bounds are inclusive, and the names
    // must match in full.
    if (LoadU32(b + kQlFrom) != 0) c += "mtime>=" + std::to_string(LoadU32(b + kQlFrom)) + " and ";
    if (LoadU32(b + kQlTo) != 0) c += "mtime<=" + std::to_string(LoadU32(b + kQlTo)) + " and ";
    if (LoadI32(b + kQlSn) > 0) c += "sn=" + std::to_string(LoadI32(b + kQlSn)) + " and ";
    const std::string ctname = QrField(b + kQlCtName, kQrCtNameSize - 1), name = QrField(b + kQlName, kQrNameSize - 1);
    if (!ctname.empty()) {
      c += "ctname=";
      AppendSqlText(c, ctname);
      c += " and ";
    }
    if (!name.empty()) {
      c += "name=";
      AppendSqlText(c, name);
      c += " and ";
    }
    // Each condition ends in " and ", which is five characters, so cutting five turns "sn=5 and "
    // into "where sn=5". Without filters the clause stays empty and all records match.
    if (!c.empty()) where = "where " + c.substr(0, c.size() - 5);
  }
  const int32_t offset = LoadI32(b + kQlOffset), count = LoadI32(b + kQlCount);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = kQrRecordQuery;
  if (oid >= 1) {
    sql += "where oid=" + std::to_string(oid);
  } else {
    // The total covers all matches, not just the page, and has to be stored before QueryQrcodes
    // copies the head into the answer. A negative result is stored as 0.
    StoreI32(head.data() + kQlTotal, static_cast<int32_t>(std::max<int64_t>(DoAndGetSqlInt(db, "select count(*) from qrcode " + where), 0)));
    // Records created by one request share their mtime, so sn orders them among themselves.
    sql += where + " order by mtime desc,sn limit ";
    const bool paged = offset > 0 || count > 0;
    // Offset 20 with count 0 gives "20,10000", and offset -5 with count 50 gives "0,50". A count
    // above 10000 is cut to 10000.
    sql += std::to_string(paged ? std::max(offset, 0) : 0) + "," + std::to_string(count > 0 ? std::min(count, kQrListMax) : kQrListMax);
  }
  std::vector<uint8_t> body;
  // A failed query is answered like an empty list, with the request head and a count of 0.
  const int n = std::max(QueryQrcodes(db, sql, head, &body), 0);
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(n), body);
}

// Creates one row per record under the oid the client sent. The answer is the number created,
// without saying which records were skipped.
void DealQrAddCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const size_t n = req.body.size() / kQrRecSize;
  if (n == 0) return;
  const bool import = req.cmd == 293;
  const int64_t sender = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const uint32_t now = ctx.now();
  int created = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = req.body.data() + i * kQrRecSize;
    const QrTexts t = TextsOf(rec);
    if (!t.Valid()) continue;
    const int64_t oid = LoadI64(rec), pid = LoadI64(rec + kQrPid);
    std::string sql =
        "insert into qrcode(oid,pid,name,sn,ctname,url,lng,lat,ctime,mtime,status,pub_status,atta_pid,op1,op2,op3,op4,op5,"
        "op6,op7,op8,op9,op10) values(";
    sql += std::to_string(oid) + "," + std::to_string(pid) + ",";
    AppendSqlText(sql, t.name);
    sql += "," + std::to_string(LoadI32(rec + kQrSn)) + ",";
    AppendSqlText(sql, t.ctname);
    sql += ",";
    AppendSqlText(sql, t.url);
    sql += ",";
    // A position that is no number makes no record.
    if (!AppendSqlDouble(sql, LoadF64(rec + kQrLng))) continue;
    sql += ",";
    if (!AppendSqlDouble(sql, LoadF64(rec + kQrLat))) continue;
    // Creation and change time are both now. The workflow starts at step 1 whatever status the
    // record carries, and atta_pid is 0 until an import finds an entry for it.
    sql += "," + std::to_string(now) + "," + std::to_string(now) + ",1," + std::to_string(LoadI32(rec + kQrPubStatus)) +
           ",0," + Ops(rec) + ")";
    // A failed insert is neither counted nor logged.
    if (!RunSql(db, sql)) continue;
    ++created;
    // An import links attachments that already exist: for a record named Pump it looks under the
    // same pid for an entry named "Pump(A)" and stores its id. If there is none, atta_pid stays 0
    // and the record still counts as created.
    if (import) {
      sql = "select id from share_lib where pid=" + std::to_string(pid) + " and name=";
      AppendSqlText(sql, t.name + "(A)");
      const int64_t atta = DoAndGetSqlInt(db, sql);
      if (atta > 0) RunSql(db, "update qrcode set atta_pid=" + std::to_string(atta) + " where oid=" + std::to_string(oid));
    }
    const std::string log = "pid=" + std::to_string(pid) + ",name=[" + t.name + "],sn=" + std::to_string(LoadI32(rec + kQrSn)) +
                            ",ctname=[" + t.ctname + "],url=[" + t.url + "],pubstatus=" +
                            std::to_string(LoadI32(rec + kQrPubStatus)) + ",opuser=" + Ops(rec);
    // The log tells the two ways apart by operation type, 5 for an import and 1 for a single
    // creation.
    AddQrcodeOpt(db, oid, sender, import ? 5 : 1, 1, 0, log, {}, now);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(created));
}

// Overwrites every column it names, so the client must send complete records; a field left at zero
// is stored as zero. The position, ctime and atta_pid are not part of the update and keep their
// values.
void DealQrSetCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const size_t n = req.body.size() / kQrRecSize;
  if (n == 0) return;
  const int64_t sender = req.user_id;
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const uint32_t now = ctx.now();
  int updated = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = req.body.data() + i * kQrRecSize;
    const QrTexts t = TextsOf(rec);
    if (!t.Valid()) continue;
    const int64_t oid = LoadI64(rec), pid = LoadI64(rec + kQrPid);
    std::string sql = "update qrcode set pid=" + std::to_string(pid) + ",name=";
    AppendSqlText(sql, t.name);
    sql += ",sn=" + std::to_string(LoadI32(rec + kQrSn)) + ",ctname=";
    AppendSqlText(sql, t.ctname);
    sql += ",url=";
    AppendSqlText(sql, t.url);
    // The status is taken as sent, which lets an administrator move the workflow to another step.
    sql += ",mtime=" + std::to_string(now) + ",status=" + std::to_string(LoadI32(rec + kQrStatus)) +
           ",pub_status=" + std::to_string(LoadI32(rec + kQrPubStatus));
    for (int s = 0; s < kQrSteps; ++s) {
      // Index 0 goes to op1 and index 9 to op10, from consecutive 32-bit numbers.
      sql += ",op" + std::to_string(s + 1) + "=" + std::to_string(LoadI32(rec + kQrOps + 4 * static_cast<size_t>(s)));
    }
    sql += " where oid=" + std::to_string(oid);
    if (!RunSql(db, sql)) continue;
    ++updated;
    // The log records the new values only; what they replaced is not kept.
    const std::string log = "pid=" + std::to_string(pid) + ",name=[" + t.name + "],sn=" + std::to_string(LoadI32(rec + kQrSn)) +
                            ",ctname=[" + t.ctname + "],url=[" + t.url + "],status=" +
                            std::to_string(LoadI32(rec + kQrStatus)) + ",pubstatus=" +
                            std::to_string(LoadI32(rec + kQrPubStatus)) + ",opuser=" + Ops(rec);
    AddQrcodeOpt(db, oid, sender, 2, 0, 0, log, {}, now);
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(updated));
}

void DealQrDeleteCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  const size_t n = req.body.size() / 8;
  // More than 1000 ids are refused as a whole, not cut to the limit.
  if (n < 1 || n > kDeleteOidsMax) return;
  std::vector<int64_t> oids;
  for (size_t i = 0; i < n; ++i) oids.push_back(LoadI64(req.body.data() + 8 * i));
  std::vector<uint8_t> body(req.body.begin(), req.body.begin() + static_cast<ptrdiff_t>(8 * n));
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  RunSql(db, "delete from qrcode where oid in" + SqlIdList(oids));
  // The log goes with its record, so the history of a deleted oid can no longer be read.
  RunSql(db, "delete from qrcode_opt where oid in" + SqlIdList(oids));
  if (!ctx.TakeBack()) return;
  // Count and body repeat the ids asked for, whether or not a record existed for each.
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(n), body);
}

void DealQrOptLogCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 32) return;
  const int64_t oid = LoadI64(req.body.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> body;
  int n = 0;
  ForEachRow(db,
             "select optime,uid,optype,status,opret,oplog,datalen from qrcode_opt where oid=" + std::to_string(oid) +
                 " limit " + std::to_string(kOptRowsMax),
             [&](MYSQL_ROW row) {
               const size_t at = body.size();
               // Growing the body can move its memory, so the record's pointer is taken after the
               // resize, for each row anew.
               body.resize(at + kOptRecSize, 0);
               uint8_t* r = body.data() + at;
               StoreI64(r, oid);
               StoreI64(r + 8, ParseInt64Text(RowText(row, 1)));
               StoreU32(r + 16, static_cast<uint32_t>(ParseInt64Text(RowText(row, 0))));
               // Operation type, status and result go to offsets 20, 24 and 28.
               for (int i = 0; i < 3; ++i) StoreI32(r + 20 + 4 * static_cast<size_t>(i), ParseIntText(RowText(row, 2 + i)));
               // Only the length of the stored data is listed; DealQrOptDataCmd fetches the data
               // by oid and time.
               StoreI32(r + 32, ParseIntText(RowText(row, 6)));
               // At most 4095 bytes are copied into the zeroed record, so the log text ends in a
               // zero.
               memcpy(r + 36, RowText(row, 5), strnlen(RowText(row, 5), kOptLogSize - 1));
               ++n;
             });
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(n), body);
}

// Fetches the data of one operation, named by oid and second. The answer's value is the operation
// type; without a matching row it is 0 and the body is empty.
void DealQrOptDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != 32) return;
  const int64_t oid = LoadI64(req.body.data());
  const uint32_t optime = LoadU32(req.body.data() + 8);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> body;
  int32_t optype = 0;
  // The data may contain zero bytes, so this needs the variant that also passes the column
  // lengths.
  ForEachRowBytes(db,
                  "select optype,datalen,data from qrcode_opt where oid=" + std::to_string(oid) +
                      " and optime=" + std::to_string(optime),
                  [&](MYSQL_ROW row, const unsigned long* lengths) {
                    optype = ParseIntText(RowText(row, 0));
                    const uint64_t n = static_cast<uint64_t>(std::max(ParseIntText(RowText(row, 1)), 0));
                    // Takes the smaller of the recorded and the actual length: a datalen of 100 on
                    // a 60-byte column copies 60. A negative datalen counts as 0.
                    if (row[2] != nullptr) body.assign(row[2], row[2] + std::min<uint64_t>(n, lengths[2]));
                  });
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(optype), body);
}

namespace {

struct QrArea {
  int32_t id = 0;
  // True when the area's points are given in GCJ-02; a record's position must then be converted
  // before it is compared with them.
  bool gcj02 = false;
  DPolygon polygon;
};

// The areas of a 291 request, in order, until the count, the body or a bad area ends them.
std::vector<std::unique_ptr<QrArea>> ParseAreas(const std::vector<uint8_t>& body) {
  std::vector<std::unique_ptr<QrArea>> areas;
  ByteReader in(body);
  // The 32-byte head is 20 bytes passed over here, the number of areas, and 8 more bytes.
  // DealQrInAreaCmd reads the time range and paging from the first 16 itself.
  in.Bytes(20);
  const int32_t declared = std::min(in.I32(), kAreaCountMax);
  in.Bytes(8);
  // A negative declared number reads no area at all.
  while (static_cast<int32_t>(areas.size()) < declared && in.Has(kAreaEntryHead)) {
    auto area = std::make_unique<QrArea>();
    // The entry head is 4+4+1+7 = 16 bytes: id, number of points, coordinate kind and padding.
    area->id = in.I32();
    const int32_t points = in.I32();
    area->gcj02 = in.U8() == 0;
    in.Bytes(7);
    // Checked before any point is read, at 16 bytes per point and in 64 bits. A bad area ends the
    // parsing, but those before it are still used.
    if (points < 0 || points > kAreaPointsMax || !in.Has(16 * static_cast<uint64_t>(points))) break;
    std::vector<int64_t> xy;
    for (int32_t i = 0; i < points; ++i) {
      const double lng = in.F64(), lat = in.F64();
      int64_t x = 0, y = 0;
      // Uses the same 20 and 0 as the conversion of the records in DealQrInAreaCmd; both must
      // agree, or points and positions would lie on different grids.
      LngLatToPixel(lng, lat, 20, &x, &y, 0);
      xy.push_back(x);
      xy.push_back(y);
    }
    area->polygon.AssignPoints64(xy);
    areas.push_back(std::move(area));
  }
  return areas;
}

}  // namespace

// Finds the records that lie in at least one of the sent areas and notes in each record which
// areas those are. Without a usable area there is no answer.
void DealQrInAreaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() <= kAreaHeadSize) return;
  const std::vector<std::unique_ptr<QrArea>> areas = ParseAreas(req.body);
  if (areas.empty()) return;
  const uint8_t* b = req.body.data();
  const uint32_t from = LoadU32(b), to = LoadU32(b + 4);
  const int32_t offset = LoadI32(b + 8), count = LoadI32(b + 12);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = kQrRecordQuery;
  if (from != 0 || to != 0) {
    sql += "where ";
    if (from != 0) sql += "mtime>=" + std::to_string(from);
    // The spaces are split over the three pieces so that each combination is valid: 5 and 9 give
    // "mtime>=5 and mtime<=9", and either bound also works alone.
    if (from != 0 && to != 0) sql += " and";
    if (to != 0) sql += " mtime<=" + std::to_string(to);
  }
  sql += " order by mtime desc,sn";
  std::vector<uint8_t> records;
  if (QueryQrcodes(db, sql, {}, &records) < 0) return;
  std::vector<uint8_t> kept;
  for (size_t at = 0; at + kQrRecSize <= records.size(); at += kQrRecSize) {
    uint8_t* rec = records.data() + at;
    int found = 0;
    for (const auto& area : areas) {
      // Fresh copies for each area, because the conversion changes them in place. Otherwise a
      // second GCJ-02 area would shift the position twice, and a later area without conversion
      // would test a shifted one.
      double lat = LoadF64(rec + kQrLat), lng = LoadF64(rec + kQrLng);
      if (area->gcj02) Wgs84ToGcj02InChina(&lat, &lng, false);
      int64_t x = 0, y = 0;
      LngLatToPixel(lng, lat, 20, &x, &y, 0);
      // Keeps the ids of the first 11 matching areas in request order; the bound stops later ones
      // from running past the id slots in the record.
      if (area->polygon.ContainsInt(x, y) && found < kQrAreasMax) {
        StoreI32(rec + kQrAreas + 4 * static_cast<size_t>(found++), area->id);
      }
    }
    // A record is added once, however many areas contain it.
    if (found > 0) kept.insert(kept.end(), rec, rec + kQrRecSize);
  }
  const int32_t total = static_cast<int32_t>(kept.size() / kQrRecSize);
  size_t first = 0, last = kept.size() / kQrRecSize;
  // Paging comes after the area test, so it counts matching records only. With 25 matches, offset
  // 20 and count 10 give records 20 to 24, and offset 30 gives none. A count of 0 takes everything
  // from the offset on.
  if (offset > 0 || count > 0) {
    first = std::min<size_t>(static_cast<size_t>(std::max(offset, 0)), last);
    if (count > 0) last = std::min(last, first + static_cast<size_t>(count));
  }
  std::vector<uint8_t> body(b, b + kAreaHeadSize);
  // The head returns with the number of matches before paging, while the answer's own count is the
  // size of the page.
  StoreI32(body.data() + 16, total);
  body.insert(body.end(), kept.begin() + static_cast<ptrdiff_t>(first * kQrRecSize),
              kept.begin() + static_cast<ptrdiff_t>(last * kQrRecSize));
  if (!ctx.TakeBack()) return;
  ctx.Answer(3, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(last - first), body);
}
