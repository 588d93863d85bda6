// Positions a user's map client reports: one live position (725), stored
// at the user's interval, evaluated for check-in and pushed to the consoles;
// or a batch of past positions as a track (727), stored and evaluated.
#include <algorithm>
#include <cstring>
#include <memory>

#include "database/commands/checkin/checkin.h"
#include "database/commands/checkin/positions.h"
#include "database/commands/users/records.h"
#include "database/commands/users/user_scope.h"
#include "database/core/db_manager.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "objects/records/obj_types.h"
#include "objects/records/track_obj.h"
#include "server/session/ds_connect.h"

namespace {

constexpr uint16_t kCmdSendStaAnswer = 726, kCmdStaPush = 725, kCmdHistoryAnswer = 728;
constexpr size_t kStaPushSize = 56;
// Positions one insert statement carries: a long track goes in several,
// each of a bounded size.
constexpr size_t kInsertChunk = 500;
// A position later than the server's clock by more than this comes from a
// wrong client clock. Stored, it would stand as the user's newest position
// and hold back every live one until its date.
constexpr int64_t kFutureSlackSeconds = 300;

// What a report copies of its session under the slot lock.
struct Reporter {
  int64_t user = 0;
  int64_t machine = 0;
  uint32_t relate_gen = 0;  // the session's count of dropped caches when read
  bool cached = false;
  std::vector<CheckinRelate> relations;
};

Reporter ReadReporter(DbCmdContext& ctx) {
  Reporter r;
  r.user = ctx.request().user_id;
  r.machine = ctx.request().machine_code;
  if (DsConnect* s = ctx.session()) {
    r.relate_gen = s->m_nCheckinRelateGen;
    // Relations cached for an earlier login on this connection are another
    // user's.
    if (s->m_nCheckinRelateCount >= 0 && s->m_nCheckinRelateUser == r.user) {
      r.cached = true;
      r.relations = DecodeCheckinRelates(s->m_CheckinRelates, s->m_nCheckinRelateCount);
    }
  }
  return r;
}

// Loads the relations when the session had none cached; true when they are
// to be handed to the session.
bool LoadRelations(MYSQL* db, Reporter* r) {
  if (r->cached) return false;
  return GetCheckinRelate(db, r->user, &r->relations);
}

// After TakeBack: the session keeps the relations loaded for it, unless
// they changed (or the session's user did) while the report ran: then the
// next report reads them afresh.
void HandOverRelations(DbCmdContext& ctx, const Reporter& r) {
  DsConnect* s = ctx.session();
  if (s == nullptr || s->m_nCheckinRelateGen != r.relate_gen || s->m_Identity.user_id != r.user) return;
  s->m_CheckinRelates.assign(r.relations.size() * kCheckinRelateRecSize, 0);
  for (size_t i = 0; i < r.relations.size(); ++i) {
    EncodeCheckinRelate(r.relations[i], s->m_CheckinRelates.data() + i * kCheckinRelateRecSize);
  }
  s->m_nCheckinRelateCount = static_cast<int32_t>(r.relations.size());
  s->m_nCheckinRelateUser = r.user;
}

// "(id,lltime,lng,lat,alt,isgcj02,diff,speed)" of one position.
std::string PositionValues(int64_t user, const UserSta& s, int32_t diff, int32_t speed) {
  std::string sql = "(" + std::to_string(user) + "," + std::to_string(s.time) + ",";
  AppendSqlDouble(sql, s.lng);
  sql += ",";
  AppendSqlDouble(sql, s.lat);
  sql += "," + std::to_string(s.alt) + "," + std::to_string(s.gcj02) + "," + std::to_string(diff) + "," +
         std::to_string(speed) + ")";
  return sql;
}

constexpr const char* kPositionInto = "into user_sta(id,lltime,lng,lat,alt,isgcj02,diff,speed) values";

struct TrackFree {
  void operator()(TrackObj* t) const { FreeTrackObj(t, true); }
};

}  // namespace

void DealSendStaCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  std::vector<uint8_t> raw(req.body.begin(), req.body.end());
  UserSta pos = DecodeUserSta(raw.data());
  const uint32_t layout = req.value;
  Reporter r = ReadReporter(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  StaReportState state;
  const bool has_settings = GetStaReportState(db, r.user, &state);
  const UserStaSetRec& settings = state.settings;
  const std::string id = std::to_string(r.user);
  const int64_t newest = std::max<int64_t>(0, state.newest);
  const int32_t interval = LoadI32(settings.data() + kStaSetInterval);
  // Judged and pushed whatever its date and place, stored only when not from
  // ahead and a place on earth (else it would stand in the track and its
  // totals, which every console reads back).
  const bool store = has_settings && state.device == 0 && interval > 0 && IsValidLatLng(pos.lat, pos.lng) &&
                     static_cast<int64_t>(pos.time) - newest >= interval &&
                     static_cast<int64_t>(pos.time) <= static_cast<int64_t>(ctx.now()) + kFutureSlackSeconds;
  const bool hand_over = LoadRelations(db, &r);
  EngineSiteTest sites(GetDbHost() != nullptr ? GetDbHost()->Engine() : nullptr);
  const int status = SaveCheckinEvent(db, r.user, r.relations, pos, &sites);
  const int32_t word = LoadI32(raw.data() + 20);
  bool stored = false;
  if (store) {
    const int32_t diff = layout == 0 ? word : pos.diff;
    const int32_t speed = layout == 0 ? 0 : word;
    stored = RunSql(db, std::string("insert ") + kPositionInto + PositionValues(r.user, pos, diff, speed));
  }
  if (has_settings && settings[kStaSetShow] != 0) {
    if (stored && status != settings[kStaSetStatus]) {
      RunSql(db, "update user_sta_set set llstatus=" + std::to_string(status) + " where id=" + id);
      GpsEventFields event;
      event.event = kCheckinStatusEvents[status];
      event.time = pos.time;
      event.lng = pos.lng;
      event.lat = pos.lat;
      event.alt = pos.alt;
      event.gcj02 = pos.gcj02;
      event.speed = word;
      if (!AddUserGpsEvent(db, r.user, r.machine, event, "", ctx.now())) {
        PrintLog(0x20, "DsDbManager::AddUserGpsEvent,err,%s", SqlError(db));
      }
    }
    raw[29] = static_cast<uint8_t>(status);
    std::vector<uint8_t> push(kStaPushSize, 0);
    StoreI64(push.data(), r.user);
    StoreI32(push.data() + 8, LoadI32(settings.data() + kStaSetShowTrack));
    memcpy(push.data() + 16, raw.data(), kUserStaRecSize);
    SendToAdminsSeeingUser(db, r.user, 1, kCmdStaPush, 1, push);
  }
  if (!ctx.TakeBack()) return;
  if (hand_over) HandOverRelations(ctx, r);
  ctx.Answer(1, kCmdSendStaAnswer, 1);
}

void DealSendStaHistoryCmd(DbCmdContext& ctx) {
  const DbRequest& req = ctx.request();
  void* object = nullptr;
  int32_t type = 0;
  if (DecodeObj(req.body, kObjTrack, &object, &type) <= 0 || object == nullptr || type != kObjTrack) {
    if (object != nullptr) FreeObj(object, type, true);
    return;
  }
  std::unique_ptr<TrackObj, TrackFree> track(static_cast<TrackObj*>(object));
  Reporter r = ReadReporter(ctx);
  ctx.Release();
  MYSQL* db = ctx.worker()->db();
  const bool hand_over = LoadRelations(db, &r);
  EngineSiteTest sites(GetDbHost() != nullptr ? GetDbHost()->Engine() : nullptr);
  const uint8_t gcj02 = track->CoordKind == 0 ? 1 : 0;
  std::string values;
  size_t pending = 0;
  auto flush = [&] {
    // Positions already stored for a second are kept; the others go in.
    if (pending > 0 && !RunSql(db, std::string("insert ignore ") + kPositionInto + values)) {
      PrintLog(0x20, "DsDbManager::DealCmd,CMD_COMP_SEND_STA_HISTORY,%s", SqlError(db));
    }
    values.clear();
    pending = 0;
  };
  const int64_t latest_allowed = static_cast<int64_t>(ctx.now()) + kFutureSlackSeconds;
  for (const ObjPoint& p : track->Points) {
    // Each point is taken or passed over on its own. One from ahead of the
    // clock, or no place on earth, is neither stored nor judged (off the
    // earth it would be outside every site, and change nothing).
    if (static_cast<uint32_t>(p.Time) > latest_allowed || !IsValidLatLng(p.Lat, p.Lng)) continue;
    UserSta s;
    s.lat = p.Lat;
    s.lng = p.Lng;
    s.time = static_cast<uint32_t>(p.Time);
    s.gcj02 = gcj02;
    SaveCheckinEvent(db, r.user, r.relations, s, &sites);
    // The packed altitude's whole metres; the packed word itself as diff.
    s.alt = p.Altitude & 0xffff;
    values += (pending == 0 ? " " : ",") + PositionValues(r.user, s, p.Altitude, 0);
    if (++pending == kInsertChunk) flush();
  }
  flush();
  if (!ctx.TakeBack()) return;
  if (hand_over) HandOverRelations(ctx, r);
  ctx.Answer(1, kCmdHistoryAnswer, 1);
}
