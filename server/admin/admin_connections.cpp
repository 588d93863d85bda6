// Administrator commands that look at the other connections: the lists of
// connected administrators (121) and clients (123). The asking session's
// slot is released while the others are copied, so that no two sessions
// wait on each other's slots.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "server/admin/admin_scope.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {

constexpr int kCmdAdminList = 121;
constexpr size_t kAdminEntrySize = 104;
constexpr size_t kClientEntrySize = 116;
constexpr size_t kNameSize = 32;

// What a list entry needs of one session, copied under its slot lock.
struct SessionCopy {
  int32_t socket = 0;
  int32_t type = 0;
  int64_t user_id = 0;
  int64_t machine_code = 0;
  uint32_t peer_addr = 0;  // network byte order
  int32_t last_admin_cmd = 0;
  int32_t last_admin_time = 0;
  int32_t greeting = 0;
  int32_t client_version = 0;
  uint8_t login_kind = 0;
  int64_t bytes_recv = 0;
  int64_t bytes_sent = 0;
  std::string name;
  int32_t groups[kGroupChainSize] = {};
};

SessionCopy CopyOf(const DsConnect& s) {
  SessionCopy c;
  c.socket = s.m_hSocket;
  c.type = s.ConnectionType;
  c.user_id = s.m_Identity.user_id;
  c.machine_code = s.m_nMachineCode;
  c.peer_addr = s.m_nPeerAddr;
  c.last_admin_cmd = s.m_nLastAdminCmd;
  c.last_admin_time = s.m_tLastAdminCmd;
  c.greeting = s.m_tGreeting != 0 ? s.m_tGreeting : s.m_tConnect;
  c.client_version = s.m_nClientVersion;
  c.login_kind = s.m_nLoginKind;
  c.bytes_recv = s.m_nBytesRecv;
  c.bytes_sent = s.m_nBytesSent;
  c.name.assign(s.m_szUserName, strnlen(s.m_szUserName, sizeof(s.m_szUserName)));
  memcpy(c.groups, s.m_GroupIds, sizeof(c.groups));
  return c;
}

int32_t SecondsSince(int32_t then) {
  const int64_t seconds = WallSeconds() - int64_t{then};
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, 1, INT32_MAX));
}

void PutName(uint8_t* entry, const std::string& name) {
  memcpy(entry, name.data(), std::min(name.size(), kNameSize - 1));
}

// The console-access entry that names an administrator without a user name:
// address and machine both matching first, then the machine, then the address.
std::string RemoteAllowName(const RemoteAccessSetting& access, const SessionCopy& s) {
  const uint32_t peer = ntohl(s.peer_addr);
  const int32_t count = std::clamp(access.item_count, 0, RemoteAccessSetting::kMaxItems);
  const RemoteAllowItem* by_machine = nullptr;
  const RemoteAllowItem* by_address = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const RemoteAllowItem& item = access.items[i];
    const bool machine = item.machine_code != 0 && item.machine_code == s.machine_code;
    const bool address = item.ip != 0 && item.ip == peer;
    if (machine && address) return FieldText(item.name);
    if (machine) by_machine = &item;
    if (address) by_address = &item;
  }
  if (by_machine != nullptr) return FieldText(by_machine->name);
  if (by_address != nullptr) return FieldText(by_address->name);
  return {};
}

}  // namespace

int DsConnect::DealAdminListCmd(SkbNode& packet) {
  const bool admins = packet.Cmd() == kCmdAdminList;
  // Whatever this session needs once its slot is free: another thread may
  // end it meanwhile.
  DsCommu* commu = m_pCommu;
  const int32_t own_socket = m_hSocket;
  const AdminScope scope = AdminScope::LoginOf(*this);

  std::vector<SessionCopy> copies;
  SlotPause pause(*this);
  commu->ForEachSession([&](DsConnect& s) {
    if (!s.IsWebsocket() && s.m_nMachineCode == 0) return;
    const bool match = admins ? s.ConnectionType == kConnAdmin
                              : (s.ConnectionType == kConnNone || s.ConnectionType == kConnAnonymous ||
                                 s.ConnectionType == kConnUser);
    if (match) copies.push_back(CopyOf(s));
  });
  if (!pause.Resume()) return kDealPause;  // gone or replaced; the slot is locked again

  std::vector<uint8_t> body;
  int32_t count = 0;
  if (admins) {
    const RemoteAccessSetting access =
        commu->m_Settings.Read([](const SettingsValues& v) { return v.console_login; });
    for (const SessionCopy& s : copies) {
      uint8_t entry[kAdminEntrySize] = {};
      PutName(entry, s.name.empty() ? RemoteAllowName(access, s) : s.name);
      StoreI64(entry + 32, s.machine_code);
      StoreU32(entry + 40, s.peer_addr);
      StoreI32(entry + 44, s.last_admin_cmd);
      StoreI32(entry + 48, s.last_admin_time);
      StoreI32(entry + 52, SecondsSince(s.greeting));
      StoreI32(entry + 56, s.socket == own_socket ? 0 : s.socket);
      StoreI32(entry + 64, static_cast<int32_t>(s.user_id));
      body.insert(body.end(), entry, entry + sizeof(entry));
      ++count;
    }
  } else {
    const std::vector<MacAllowItem> allowed =
        commu->m_Settings.Read([](const SettingsValues& v) { return v.mac_allow; });
    for (const SessionCopy& s : copies) {
      // An area administrator sees the sessions of the groups it names (not
      // those below them) and every session that has not logged in.
      if (scope.area_admin() && s.type != kConnNone && !scope.NamesOneOf(s.groups)) continue;
      uint8_t entry[kClientEntrySize] = {};
      std::string name = s.name;
      if (name.empty()) {
        for (const MacAllowItem& item : allowed) {
          if (item.machine_code == s.machine_code) {
            name = FieldText(item.name);
            entry[60] = 1;
            break;
          }
        }
      }
      PutName(entry, name);
      StoreI64(entry + 32, s.user_id);
      StoreI32(entry + 40, s.socket);
      StoreI64(entry + 44, s.machine_code);
      StoreU32(entry + 52, s.peer_addr);
      StoreI32(entry + 56, s.client_version);
      entry[63] = s.login_kind;
      StoreI32(entry + 64, static_cast<int32_t>(s.bytes_recv));
      StoreI32(entry + 68, static_cast<int32_t>(s.bytes_sent));
      StoreI32(entry + 72, SecondsSince(s.greeting));
      body.insert(body.end(), entry, entry + sizeof(entry));
      ++count;
    }
  }
  SendCmd(3, packet.Cmd() + 1, count, static_cast<int>(body.size()), body.data());
  return 0;
}
