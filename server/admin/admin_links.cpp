// Administrator commands of the links: the GPS device server account (253,
// 255), the public-server authorisation status (319) and the remote company
// server (323, 325). The accounts are kept in the engine's settings and
// stored; the link states come from the links above the engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/sys/debug_log.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/settings/settings.h"

namespace {

constexpr int kCmdGetGpsAccount = 253;
constexpr int kCmdSetGpsAccount = 255;
constexpr int kCmdGetPublicAuth = 319;
constexpr int kCmdGetRemoteProxy = 323;
constexpr int kCmdSetRemoteProxy = 325;

constexpr size_t kGpsAnswerSize = 64;
constexpr size_t kGpsPwdSize = 20;
constexpr int64_t kGpsRequestMin = 28;
constexpr size_t kRemoteProxySize = 132;
constexpr size_t kRemoteHostSize = 64;
constexpr size_t kRemotePortOffset = 64;
constexpr size_t kRemotePwdOffset = 68;
constexpr size_t kRemotePwdSize = 40;
constexpr size_t kRemoteLoggedInOffset = 108;

// Whether "ToRemoteProxy" can keep host and port: it is stored as
// "host port digest" and read back word by word, so a host with a blank or a
// character the store refuses, a host longer than 63 bytes, or a port the
// loader would drop would not come back as sent. An empty host clears the
// server.
bool RemoteProxyStorable(const std::string& host, int32_t port) {
  if (host.empty()) return true;
  if (host.size() > kRemoteHostSize - 1 || port < 1 || port > 65535) return false;
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '"') return false;
  }
  return true;
}

std::string FieldAt(std::span<const uint8_t> body, size_t offset, size_t size) {
  const char* p = reinterpret_cast<const char*>(body.data() + offset);
  return std::string(p, strnlen(p, size));
}

}  // namespace

int DsConnect::DealAdminLinkCmd(SkbNode& packet) {
  const int cmd = packet.Cmd();
  const int64_t length = packet.MsgLen();
  const std::span<const uint8_t> body = packet.BodySpan();
  DsSettings& settings = m_pCommu->m_Settings;
  switch (cmd) {
    case kCmdGetGpsAccount: {
      uint8_t out[kGpsAnswerSize] = {};
      settings.Read([&](const SettingsValues& v) {
        StoreI64(out, v.gps_srv_id);
        // The account's password is the system administrator's to read.
        if (IsSystemAdmin()) memcpy(out + 8, v.gps_srv_pwd.data(), std::min(v.gps_srv_pwd.size(), kGpsPwdSize - 1));
      });
      SendCmd(1, cmd + 1, m_pCommu->upper().LinkState(UpperLink::kGps) >= 2 ? 1 : 0, sizeof(out), out);
      return 0;
    }
    case kCmdSetGpsAccount: {
      if (length < kGpsRequestMin) return 0;
      const int64_t id = LoadI64(body.data());
      const std::string pwd = FieldAt(body, 8, kGpsPwdSize);
      settings.Write([&](SettingsValues& v) {
        v.gps_srv_id = id;
        v.gps_srv_pwd = pwd;
      });
      // The store keeps the id as a 32-bit value, as it is read back.
      const bool stored = SetSettingInt("DmGpsSrvID", static_cast<int32_t>(id)) != 0 &&
                          SetSecretSetting("DmGpsSrvPwd", pwd.c_str()) != 0;
      SendCmd(1, cmd + 1, stored ? 0 : -1, 0, nullptr);
      LogAdminChange("Administrator set GPS account");
      // The link restarts with the new account once no slot is held.
      m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kGpsLink);
      return 0;
    }
    case kCmdGetPublicAuth:
      // The database workers keep the switch (321 and the start's check).
      SendCmd(1, cmd + 1, m_pCommu->upper().PublicAuthFlag(), 0, nullptr);
      return 0;
    case kCmdGetRemoteProxy: {
      uint8_t out[kRemoteProxySize] = {};
      settings.Read([&](const SettingsValues& v) {
        const RemoteProxySetting& proxy = v.remote_proxy;
        memcpy(out, proxy.host.data(), std::min(proxy.host.size(), kRemoteHostSize - 1));
        StoreI32(out + kRemotePortOffset, proxy.port);
        memcpy(out + kRemotePwdOffset, proxy.pwd_digest.data(), std::min(proxy.pwd_digest.size(), kRemotePwdSize - 1));
      });
      out[kRemoteLoggedInOffset] = m_pCommu->upper().LinkState(UpperLink::kCompany) >= 2 ? 1 : 0;
      SendCmd(1, cmd + 1, 0, sizeof(out), out);
      return 0;
    }
    case kCmdSetRemoteProxy: {
      if (length != static_cast<int64_t>(kRemoteProxySize)) return 0;
      const std::string host = FieldAt(body, 0, kRemoteHostSize);
      const int32_t port = LoadI32(body.data() + kRemotePortOffset);
      const std::string pwd = FieldAt(body, kRemotePwdOffset, kRemotePwdSize);
      if (!RemoteProxyStorable(host, port)) {
        // Taken now it would be lost or changed at the next start: refused.
        PrintLog(1, "DsConnect::DealAdminCmd,CMD_ADMIN_SET_REMOTE_PROXY err,host or port cannot be stored");
        SendCmd(1, cmd + 1, -1, static_cast<int>(kRemoteProxySize), body.data());
        return 0;
      }
      char digest[kPwdDigestSize];
      MakePwdDigest(pwd.c_str(), digest);
      settings.Write([&](SettingsValues& v) {
        v.remote_proxy.host = host;
        v.remote_proxy.port = host.empty() ? 0 : port;
        v.remote_proxy.pwd_digest = host.empty() ? "" : digest;
      });
      char text[160] = "";
      if (!host.empty()) snprintf(text, sizeof text, "%s %d %s", host.c_str(), port, digest);
      const bool stored = SetSettingString("ToRemoteProxy", text) != 0;
      SendCmd(1, cmd + 1, stored ? 0 : -1, static_cast<int>(kRemoteProxySize), body.data());
      LogAdminChange("Administrator set remote company server");
      // Restarting the link joins its threads, which may wait for a client
      // slot: the restarts' own thread does it, holding none.
      m_pCommu->m_PendingRestarts.Queue(AppliedGroup::kCompanyLink);
      return 0;
    }
    default:
      return 0;
  }
}
