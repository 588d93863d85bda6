// The map clients' side of the shared layers: the layers visible in a view
// (759) and one layer's data (761). Who sees a layer is the layer's allow
// type; the same test guards its data.
#include <cmath>
#include <cstring>

#include "database/commands/share_lib/rights.h"
#include "database/commands/share_lib/share_lib.h"
#include "database/commands/share_lib/share_layer.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/text_number.h"

namespace {

// A view request holds lng1, lat1, lng2 and lat2 as doubles and the zoom level at 32; the bytes
// from 36 on are not read.
constexpr size_t kViewRequestSize = 64, kLayerIdRequestSize = 8;
// A visible layer is its id, the md5 at 8, and event type, showls and showle as single bytes at 12
// to 14. The data head is filled up to byte 26; its rest stays zero.
constexpr size_t kVisibleRecSize = 16, kLayerDataHeadSize = 40;
// Layers one view answer lists at most.
constexpr int kVisibleLayersMax = 1000;


// "(a<x and x<b and c<y and y<d)"
std::string Inside(const std::string& x, const std::string& y, const std::string& x1, const std::string& y1,
                   const std::string& x2, const std::string& y2) {
  // The comparisons are strict, so a point on the border is outside. The arguments are SQL text,
  // which lets columns and numbers take either role: a view corner in a stored box, or a stored
  // corner in the view.
  return "(" + x1 + "<" + x + " and " + x + "<" + x2 + " and " + y1 + "<" + y + " and " + y + "<" + y2 + ")";
}

// Makes a number usable beside column names in Inside. The caller has already turned away values
// that are not finite.
std::string Num(double v) {
  std::string s;
  AppendSqlDouble(s, v);
  return s;
}

}  // namespace

// Type 0 and negative types show the layer to nobody, 2 to callers with a user id, 4 to those
// without one, 3 to those its list matches. Other positive types show it to everyone.
bool LayerVisibleTo(int32_t allowtype, const std::string& allowdata, const RightsSubject& who) {
  switch (allowtype) {
    case 0: return false;
    case 2: return who.user_id != 0;
    case 4: return who.user_id == 0;
    case 3: {
      // An 8-byte id takes at least 11 base64 characters, so a shorter text than 8 cannot hold one
      // and is not decoded.
      if (who.user_id == 0 || allowdata.size() < 8) return false;
      std::vector<uint8_t> ids;
      Base64DecodeLoose(allowdata.c_str(), ids);
      // Stops before an incomplete last id, so LoadI64 stays within the decoded bytes.
      for (size_t at = 0; at + 8 <= ids.size(); at += 8) {
        const int64_t id = LoadI64(ids.data() + at);
        // The allow list names users and groups; everyone (0) is no entry here.
        if (id != 0 && who.Matches(id)) return true;
      }
      return false;
    }
    default: return allowtype > 0;
  }
}

// The first query picks layers by zoom and box, the second adds each object's md5. Entry i of ids
// belongs to the record at 16 * i in body, so the two must grow together.
void DealGetDsLayerCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kViewRequestSize) return;
  double v[4];
  for (int i = 0; i < 4; ++i) v[i] = LoadF64(req.body.data() + 8 * static_cast<size_t>(i));
  const int32_t level = LoadI32(req.body.data() + 32);
  for (const double d : v) {
    if (!std::isfinite(d)) return;  // no number: no view
  }
  // Copied from the session before Release, for use in the row callback below.
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const std::string lng1 = Num(v[0]), lat1 = Num(v[1]), lng2 = Num(v[2]), lat2 = Num(v[3]);
  std::string sql = "select id,eventtype,showls,showle,allowtype,allowdata from share_layer where showls<=";
  AppendSqlInt(sql, level);
  sql += " and showle>=";
  AppendSqlInt(sql, level);
  sql += " and allowtype>0 and (";
  const char* box[4] = {"bindlng1", "bindlat1", "bindlng2", "bindlat2"};
  const std::string corners[4][2] = {{lng1, lat1}, {lng2, lat1}, {lng2, lat2}, {lng1, lat2}};
  // A layer is picked when a corner of the view lies in its box, or when its own first corner lies
  // in the view. A view from 10,10 to 20,20 meets a box from 15,15 to 30,30 through its corner
  // 20,20.
  for (const auto& c : corners) sql += Inside(c[0], c[1], box[0], box[1], box[2], box[3]) + " or ";
  // The closing bracket belongs to the one opened after allowtype>0. Without the pair, the "or"
  // terms would let layers through whatever their zoom range.
  sql += Inside(box[0], box[1], lng1, lat1, lng2, lat2) + ")";
  std::vector<uint8_t> body;
  std::vector<int64_t> ids;
  if (ForEachRow(db, sql, [&](MYSQL_ROW row) {
        // The cap counts layers the caller may see, which is known only after the test below, so
        // it cannot be a limit in the statement.
        if (ids.size() >= static_cast<size_t>(kVisibleLayersMax)) return;
        if (!LayerVisibleTo(ParseIntText(RowText(row, 4)), RowText(row, 5), who)) return;
        const size_t at = body.size();
        body.resize(at + kVisibleRecSize, 0);
        ids.push_back(ParseInt64Text(RowText(row, 0)));
        StoreI64(body.data() + at, ids.back());
        body[at + 12] = static_cast<uint8_t>(ParseIntText(RowText(row, 1)));
        body[at + 13] = static_cast<uint8_t>(ParseIntText(RowText(row, 2)));
        body[at + 14] = static_cast<uint8_t>(ParseIntText(RowText(row, 3)));
      }) < 0) {
    PrintLog(1, "DsDbManager::DealCmd CMD_COMP_GET_DS_LAYER,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  // An empty list would give an "in" without values, which is not valid SQL; a view without layers
  // goes straight to its empty answer.
  if (!ids.empty()) {
    if (ForEachRow(db, "select id,md5 from share_lib where id in" + SqlIdList(ids), [&](MYSQL_ROW row) {
          const int64_t id = ParseInt64Text(RowText(row, 0));
          for (size_t i = 0; i < ids.size(); ++i) {
            // Rows may come in any order, so they are matched by id. A layer whose object row is
            // missing keeps md5 0.
            if (ids[i] == id) StoreU32(body.data() + kVisibleRecSize * i + 8, static_cast<uint32_t>(ParseInt64Text(RowText(row, 1))));
          }
        }) < 0) {
      PrintLog(1, "DsDbManager::DealCmd CMD_COMP_GET_DS_LAYER,Error1,MYSQL_QUERY,%s", SqlError(db));
      return;
    }
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0, body);
}

// The join needs a row in all three tables. An id that lacks one and a layer hidden from the
// caller get the same answer, result 0 with an empty body.
void DealGetDsLayerDataCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  if (req.body.size() != kLayerIdRequestSize) return;
  const int64_t id = LoadI64(req.body.data());
  const ShareLibCaller who = ReadShareLibCaller(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  std::string sql =
      "select eventtype,type,datalen,ziplen,md5,showls,showle,data,allowtype,allowdata from share_lib,share_layer,share_lib_data "
      "where share_lib.id=";
  AppendSqlInt(sql, id);
  sql += " and share_lib.id=share_layer.id and share_lib.id=share_lib_data.id";
  std::vector<uint8_t> body;
  if (ForEachRowBytes(db, sql, [&](MYSQL_ROW row, const unsigned long* lengths) {
        // The layer's own allow type decides who gets its data.
        if (!LayerVisibleTo(ParseIntText(RowText(row, 8)), RowText(row, 9), who)) return;
        const int32_t datalen = ParseIntText(RowText(row, 2));
        const int32_t ziplen = ParseIntText(RowText(row, 3));
        body.assign(kLayerDataHeadSize, 0);
        StoreI64(body.data(), id);
        StoreI32(body.data() + 8, ParseIntText(RowText(row, 1)));
        StoreI32(body.data() + 12, ParseIntText(RowText(row, 0)));
        StoreI32(body.data() + 16, datalen);
        StoreU32(body.data() + 20, static_cast<uint32_t>(ParseInt64Text(RowText(row, 4))));
        body[24] = static_cast<uint8_t>(ParseIntText(RowText(row, 5)));
        body[25] = static_cast<uint8_t>(ParseIntText(RowText(row, 6)));
        body[26] = ziplen > 0 ? 1 : 0;
        // A ziplen above 0 replaces datalen as the stored length, and body[26] tells the client
        // which case it has. The column's real length caps the copy.
        const uint64_t stored = static_cast<uint64_t>(std::max(ziplen > 0 ? ziplen : datalen, 0));
        if (row[7] != nullptr) body.insert(body.end(), row[7], row[7] + std::min<uint64_t>(stored, lengths[7]));
      }) < 0) {
    PrintLog(1, "DsDbManager::DealCmd CMD_COMP_GET_DS_LAYER_DATA,Error,MYSQL_QUERY,%s", SqlError(db));
    return;
  }
  if (!ctx.TakeBack()) return;
  ctx.Answer(1, static_cast<uint16_t>(req.cmd + 1), 0, body);
}
