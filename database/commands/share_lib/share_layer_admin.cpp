// The administrators' side of the shared layers: listing (177), reading one
// with its object's data (179), setting (181), deleting (183), and the
// library's folders to pick from (195).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "database/commands/share_lib/rights.h"
#include "database/commands/share_lib/share_layer.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {

// A folder record holds the id at 0, the pid at 8 and the name from 16. The name is cut to 99
// bytes and so ends by offset 115, and the zero fill behind it leaves it terminated.
constexpr size_t kFolderRecSize = 128;
// Rows one listing takes at most.
constexpr int kLayerListMax = 10000;
// Ids beyond this many in one delete request are not read.
constexpr size_t kDeleteIdsMax = 1000;
// The result field is unsigned, so -100 travels as 0xffffff9c.
constexpr uint32_t kRefused = static_cast<uint32_t>(-100);

// strtod reports no failure here: text that does not start with a number gives 0.
double RowDouble(MYSQL_ROW row, int i) { return strtod(RowText(row, i), nullptr); }

// The error text comes from the connection, so call this right after the failed query, before
// another statement runs on db.
void LogQueryError(MYSQL* db, const char* what) {
  PrintLog(1, "DsDbManager::DealCmd %s,Error,MYSQL_QUERY,%s", what, SqlError(db));
}


}  // namespace

// The indexes 0 to 10 are positions in kShareLayerColumns, so a change to that list must be made
// here too. Fields outside the list, such as the data length, keep what rec held; callers store
// those themselves.
void ParseShareLayerRow(MYSQL_ROW row, uint8_t* rec) {
  StoreI64(rec, ParseInt64Text(RowText(row, 0)));
  // Cleared first because rec may be a copy of a request that carries another path. At most 254
  // bytes are copied, so at least two zero bytes end the field.
  memset(rec + kLyPath, 0, kLyPathSize);
  memcpy(rec + kLyPath, RowText(row, 1), strnlen(RowText(row, 1), kLyPathSize - 2));
  StoreI32(rec + kLyEventType, ParseIntText(RowText(row, 2)));
  StoreI32(rec + kLyAllowType, ParseIntText(RowText(row, 3)));
  StoreI32(rec + kLyShowLs, ParseIntText(RowText(row, 4)));
  StoreI32(rec + kLyShowLe, ParseIntText(RowText(row, 5)));
  // The columns 6 to 9 become four adjacent doubles at 328, 336, 344 and 352; the allow ids start
  // right behind them at 360.
  for (int i = 0; i < 4; ++i) StoreF64(rec + kLyBox + 8 * static_cast<size_t>(i), RowDouble(row, 6 + i));
  std::vector<uint8_t> ids;
  Base64DecodeLoose(RowText(row, 10), ids);
  // Counts whole 8-byte ids and drops a shorter tail. The room of 100 is a hard limit: 360 + 8 *
  // 100 = 1160 is the record's full size, so one id more would be written past its end.
  const size_t n = std::min<size_t>(ids.size() / 8, kLyAllowIdsRoom);
  if (n > 0) {
    StoreI32(rec + kLyAllowCount, static_cast<int32_t>(n));
    memcpy(rec + kLyAllowIds, ids.data(), 8 * n);
  }
}

// Answers one record per layer in path order, with the user_ds_share_layer setting in the result
// field. A failed query is logged and gets no answer.
void DealDsLayerListCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  DsConnect* session = ctx.session();
  if (session == nullptr) return;
  // Read before Release, as the session is not touched after it; the queries run without holding
  // the slot, and TakeBack then tells whether an answer can still be given.
  const int32_t setting = session->m_pCommu->m_Settings.Read([](const SettingsValues& v) { return v.config.user_ds_share_layer; });
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  // Settings of objects that are gone go first.
  RunSql(db, "delete from share_layer where id not in(select id from share_lib)");
  std::vector<uint8_t> body;
  const std::string sql = std::string("select ") + kShareLayerColumns +
                          ",share_lib.datalen from share_layer,share_lib where share_layer.id=share_lib.id order by spath limit " +
                          std::to_string(kLayerListMax);
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        // The record is addressed by offset, since the resize may move the buffer and make older
        // pointers into it invalid.
        const size_t at = body.size();
        body.resize(at + kShareLayerRecSize, 0);
        ParseShareLayerRow(row, body.data() + at);
        // Index 11 is share_lib.datalen, which this query appends behind the eleven shared
        // columns.
        StoreI32(body.data() + at + kLyDataLen, ParseIntText(RowText(row, 11)));
      }) < 0) {
    LogQueryError(db, "CMD_ADMIN_GET_DS_LAYER_LIST");
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(setting), body);
}

// Fills one record from two queries: the first brings the layer's settings, the second the
// object's type, lengths and data. An object that is not a layer yet still gets its data, while an
// id without a share_lib or share_lib_data row is answered with an empty body.
void DealDsLayerDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kShareLayerRecSize) return;
  std::vector<uint8_t> rec = req.body;
  const int64_t id = LoadI64(rec.data());
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = std::string("select ") + kShareLayerColumns + " from share_layer where id=";
  AppendSqlInt(sql, id);
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) { ParseShareLayerRow(row, rec.data()); }) < 0) {
    LogQueryError(db, "CMD_ADMIN_GET_DS_LAYER_DATA");
    return;
  }
  sql = "select type,datalen,ziplen,data from share_lib,share_lib_data where share_lib.id=share_lib_data.id and share_lib.id=";
  AppendSqlInt(sql, id);
  std::vector<uint8_t> body;
  if (ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
        const int32_t type = ParseIntText(RowText(row, 0));
        const int32_t datalen = ParseIntText(RowText(row, 1));
        const int32_t ziplen = ParseIntText(RowText(row, 2));
        StoreI32(rec.data() + kLyDataLen, datalen);
        StoreI32(rec.data() + kLyType, type);
        StoreI32(rec.data() + kLyZipLen, ziplen);
        body = rec;
        // A ziplen above 0 is the stored length, otherwise datalen is, and a negative value counts
        // as 0. The copy is also held to the column's real length: with ziplen 300, datalen 900
        // and 280 bytes in the column, 280 are sent.
        const uint64_t stored = static_cast<uint64_t>(std::max(ziplen > 0 ? ziplen : datalen, 0));
        if (row[3] != nullptr) body.insert(body.end(), row[3], row[3] + std::min<uint64_t>(stored, lengths[3]));
      }) < 0) {
    LogQueryError(db, "CMD_ADMIN_GET_DS_LAYER_DATA");
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0, body);
}

// Tests the whole record before writing, then builds one statement: an update if the layer exists,
// an insert if not. A refused record is answered with kRefused, a failed write only logged.
void DealSetDsLayerCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kShareLayerRecSize) return;
  const uint8_t* rec = req.body.data();
  const int64_t id = LoadI64(rec);
  const int32_t n = LoadI32(rec + kLyAllowCount);
  double box[4];
  for (int i = 0; i < 4; ++i) box[i] = LoadF64(rec + kLyBox + 8 * static_cast<size_t>(i));
  // The length is bounded because the path may fill its field without a terminator; an unbounded
  // read would run on into the fields from 264.
  const std::string path(reinterpret_cast<const char*>(rec + kLyPath), strnlen(reinterpret_cast<const char*>(rec + kLyPath), kLyPathSize - 1));
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql = "select 1 from share_lib where id=";
  AppendSqlInt(sql, id);
  // Only objects of the library become layers; an allow list that would not
  // fit its column, or a box that is no number, is refused whole.
  const bool valid = n >= 0 && n <= kLyAllowIdsMax &&
                     std::all_of(std::begin(box), std::end(box), [](double v) { return std::isfinite(v); }) &&
                     DoAndGetSqlInt(db, sql) == 1;
  if (!valid) {
    if (ctx.TakeBack()) ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), kRefused);
    return;
  }
  sql = "select 1 from share_layer where id=";
  AppendSqlInt(sql, id);
  const bool change = DoAndGetSqlInt(db, sql) == 1;
  std::string allow;
  // 93 ids are 744 bytes and 992 characters of text; 94 would be 752 bytes and pass 1000, which is
  // why kLyAllowIdsMax is tested above.
  if (n > 0) Base64UrlEncode(rec + kLyAllowIds, 8 * n, allow);
  std::string values;
  if (change) {
    sql = "update share_layer set spath=";
    AppendSqlText(sql, path);
    sql += ",offline=0,eventtype=";
  } else {
    sql = "insert into share_layer(id,spath,offline,eventtype,allowtype,allowdata,vips,vipe,showls,showle,bindlng1,bindlat1,bindlng2,bindlat2,ext) values(";
    AppendSqlInt(sql, id);
    sql += ",";
    AppendSqlText(sql, path);
    sql += ",0,";
  }
  // Lets both statements share one sequence of fields: allowtype 2 is added as ",allowtype=2" to
  // an update and as ",2" to an insert. For the insert only the position counts, so the calls
  // below must keep the order of its column list.
  const auto field = [&](const char* name, const auto& append) {
    sql += change ? std::string(",") + name + "=" : std::string(",");
    append();
  };
  // Completes what both branches left open: "eventtype=" in the update, the value after offline in
  // the insert.
  AppendSqlInt(sql, LoadI32(rec + kLyEventType));
  field("allowtype", [&] { AppendSqlInt(sql, LoadI32(rec + kLyAllowType)); });
  field("allowdata", [&] { AppendSqlText(sql, allow); });
  // An update leaves these two columns as they are; an insert needs them exactly here, between
  // allowdata and showls.
  if (!change) sql += ",0,0";  // vips, vipe
  field("showls", [&] { AppendSqlInt(sql, LoadI32(rec + kLyShowLs)); });
  field("showle", [&] { AppendSqlInt(sql, LoadI32(rec + kLyShowLe)); });
  const char* names[4] = {"bindlng1", "bindlat1", "bindlng2", "bindlat2"};
  for (int i = 0; i < 4; ++i) field(names[i], [&] { AppendSqlDouble(sql, box[i]); });
  if (change) {
    sql += " where id=";
    AppendSqlInt(sql, id);
  } else {
    sql += ",'')";
  }
  if (!RunSql(db, sql)) {
    LogQueryError(db, "CMD_ADMIN_SET_DS_LAYER");
    return;
  }
  // Logged before TakeBack, so the change is on record even when nobody is left to answer.
  ctx.host()->WriteServiceLog(std::string(change ? "Administrator layer sharing settings:"
                                                 : "Administrator created a new layer sharing settings:") +
                              path);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0);
}

// The body is a row of 8-byte ids, and a shorter tail is ignored. Bodies under 8 bytes are
// dropped, so the id list in the statement has at least one entry. Only the settings go; the
// library objects stay.
void DealDelDsLayerCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() < 8) return;
  const size_t n = req.body.size() / 8;
  std::vector<int64_t> ids;
  for (size_t i = 0; i < n && i < kDeleteIdsMax; ++i) ids.push_back(LoadI64(req.body.data() + 8 * i));
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  if (!RunSql(db, "delete from share_layer where id in" + SqlIdList(ids))) {
    LogQueryError(db, "CMD_ADMIN_DEL_DS_LAYER");
    return;
  }
  char line[80];
  snprintf(line, sizeof line, "Administrator deleted %d layers for sharing", static_cast<int>(n));
  ctx.host()->WriteServiceLog(line);
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0);
}

// Sends the rows of type 0 flat, each with its pid, from which the tree can be rebuilt. The result
// field carries what ForEachRow returned.
void DealShareLibDirCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::vector<uint8_t> body;
  const int n = ForEachRow(db, "select id,pid,name from share_lib where type=0 limit " + std::to_string(kLayerListMax),
                           [&](MYSQL_ROW row) {
                             const size_t at = body.size();
                             body.resize(at + kFolderRecSize, 0);
                             StoreI64(body.data() + at, ParseInt64Text(RowText(row, 0)));
                             StoreI64(body.data() + at + 8, ParseInt64Text(RowText(row, 1)));
                             memcpy(body.data() + at + 16, RowText(row, 2), strnlen(RowText(row, 2), 99));
                           });
  if (n < 0) {
    PrintLog(1, "DsDbManager::DealCmd CMD_ADMIN_GET_SHARE_LIB_DIR,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), static_cast<uint32_t>(n), body);
}
