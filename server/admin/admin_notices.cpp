// Administrator commands that reach other sessions (the notices 153, 154,
// 155 and 161), act as another user (149) or report the statistics (315).
#include <cstring>
#include <vector>

#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "server/admin/admin_scope.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {

constexpr int kCmdSendMapView = 153;
constexpr int kCmdSendObject = 154;
constexpr int kCmdSendData = 155;
constexpr int kCmdSendSignal = 161;
constexpr int kCmdStatistics = 315;

constexpr size_t kMapViewSize = 48;
constexpr int64_t kMapViewRequestMin = 56;
constexpr int64_t kSendRequestMin = 12;
constexpr int64_t kSocketTargetBase = 100000000000;
constexpr size_t kStatisticsSize = sizeof(ServiceStatistics);

struct Target {
  int32_t socket = 0;
  int32_t conn_id = 0;  // 0: any session on the socket
};

struct Notice {
  int cmd = 0;
  int flags = 1;
  std::vector<uint8_t> body;
};

// A socket number above the base, else a session id looked up in the map.
Target ResolveTarget(DsCommu& commu, int64_t value) {
  Target t;
  if (value >= kSocketTargetBase) {
    const int64_t socket = value - kSocketTargetBase;
    if (socket > 0 && socket <= INT32_MAX) t.socket = static_cast<int32_t>(socket);
    return t;
  }
  DSortArray& map = commu.SessionMap;
  DEventLock guard(map.lock_event());
  int32_t at = 0;
  if (map.Search(value, &at)) {
    const auto* item = static_cast<const SessionMapItem*>(map.RecordByRank(at));
    t.socket = item->socket;
    t.conn_id = item->conn_id;
  }
  return t;
}

void EncodeServiceStatistics(const ServiceStatistics& s, uint8_t* out) {
  StoreI32(out, s.atta_db_idx);
  StoreI32(out + 4, s.atta_table_mb);
  StoreI32(out + 8, s.rows_total);
  StoreI32(out + 12, s.rows_done);
  StoreI64(out + 16, s.bytes_total);
  StoreI64(out + 24, s.bytes_done);
  StoreI32(out + 32, s.convert_state);
  StoreI32(out + 36, s.convert_start);
  StoreI32(out + 40, s.server_time);
  StoreI32(out + 44, s.sign_atta_count);
}

// sender: the sending administrator's scope. The system administrator's
// notices reach any session, an area administrator's only logged-in users
// of its groups.
void Deliver(DsCommu& commu, const Target& t, const Notice& notice, const AdminScope& sender) {
  if (t.socket <= 0) return;
  const ClientLock s = t.conn_id != 0 ? commu.LockClient(t.socket, t.conn_id) : commu.LockClient(t.socket);
  if (!s) return;
  // A user session's id is a user's (0 once its account ended), never an administrator's.
  const bool in_scope =
      sender.system_admin() || (s->ConnectionType == kConnUser && sender.HearsOfUser(s->m_Identity.user_id, s->m_GroupIds));
  if (in_scope) s->SendCmd(notice.flags, notice.cmd, 0, static_cast<int>(notice.body.size()), notice.body.data());
}

}  // namespace

int DsConnect::DealActAsUser(SkbNode& packet) {
  // Only the user the database workers act for; the gate keeps the login.
  if (packet.MsgLen() != 4) {
    m_Identity = m_Identity.ActingFor(AdminLoginId());
  } else if (IsSystemAdmin()) {
    m_Identity = m_Identity.ActingFor(LoadI32(packet.Body()));
  } else if (!PostToDbManager(packet)) {
    // An area administrator acts only for users of its groups, which the
    // database workers know; without them it stays itself.
    m_Identity = m_Identity.ActingFor(AdminLoginId());
  }
  return 0;
}

int DsConnect::DealAdminNoticeCmd(SkbNode& packet) {
  const int cmd = packet.Cmd();
  const int64_t length = packet.MsgLen();
  const std::span<const uint8_t> body = packet.BodySpan();
  if (cmd == kCmdStatistics) {
    // The attachment store's figures belong to the database workers; without
    // them only the server time is known.
    ServiceStatistics stats = m_pCommu->upper().AttaStatistics();
    stats.server_time = static_cast<int32_t>(WallSeconds());
    uint8_t out[kStatisticsSize] = {};
    EncodeServiceStatistics(stats, out);
    SendCmd(1, cmd + 1, 0, sizeof(out), out);
    return 0;
  }

  Notice notice;
  std::span<const uint8_t> entries;
  bool by_socket = false;  // 161 with a packet value: entries are socket numbers
  switch (cmd) {
    case kCmdSendMapView:
      if (length < kMapViewRequestMin) return 0;
      notice.cmd = 734;
      notice.body.assign(body.begin(), body.begin() + kMapViewSize);
      entries = body.subspan(kMapViewSize, static_cast<size_t>(length - static_cast<int64_t>(kMapViewSize)) / 8 * 8);
      break;
    case kCmdSendObject:
    case kCmdSendData: {
      if (length < kSendRequestMin) return 0;
      const int64_t count = packet.Value();  // unsigned on the wire: never negative here
      if (8 * count > length) return 0;
      notice.cmd = cmd == kCmdSendObject ? 736 : 738;
      notice.flags = 3;
      entries = body.first(static_cast<size_t>(8 * count));
      notice.body.assign(body.begin() + 8 * count, body.end());
      break;
    }
    case kCmdSendSignal:
      notice.cmd = 740;
      by_socket = packet.Value() != 0;
      entries = body.first(static_cast<size_t>(length / 8 * 8));
      break;
    default:
      return 0;
  }

  // Released while others are reached, so a notice to this session itself
  // does not wait on its own slot.
  DsCommu* commu = m_pCommu;
  // Copied while the slot is held: an area administrator reaches only the
  // users of its groups, whatever id or socket it names.
  const AdminScope scope = AdminScope::LoginOf(*this);
  SlotPause pause(*this);
  for (size_t at = 0; at + 8 <= entries.size(); at += 8) {
    const int64_t value = LoadI64(entries.data() + at);
    Target t;
    if (by_socket) {
      t.socket = static_cast<int32_t>(value & 0xFFFFFFFF);
    } else {
      t = ResolveTarget(*commu, value);
    }
    Deliver(*commu, t, notice, scope);
  }
  return pause.Resume() ? 0 : kDealPause;
}
