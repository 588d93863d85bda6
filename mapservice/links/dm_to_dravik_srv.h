// The links to servers of this kind: DmToDravikSrv to the maker's public
// server (user logins checked there while "AuthFromDravikServer" is 1) and
// DmToCompSrv to another company's server ("ToRemoteProxy"), which carries
// the map relay's requests (327) out and their answers (838) back.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "mapservice/links/dm_socket.h"
#include "foundation/containers/link_pending.h"

class DsCommu;

inline constexpr uint16_t kDefaultLinkPort = 1616;

// The public server's values; built in at first, now settings with those defaults.
struct DravikSrvSettings {
  std::string host = "srv.dravik-map.com";   // "DravikSrvHost"
  uint16_t port = kDefaultLinkPort;          // "DravikSrvPort"
  std::string password = "Dv#Pub@Srv-2009x7Qk";  // "DravikSrvPwd" (19 characters)
  std::string client_text = "DravikEntSrv0405";   // "DravikSrvClientText" (16 characters)
  // Reads them from the settings store.
  static DravikSrvSettings Load();
};

class DmToDravikSrv : public DmSocket {
 public:
  static constexpr size_t kLoginCheckSize = 104;
  static constexpr size_t kCheckSocketOffset = 80;
  static constexpr size_t kCheckNameOffset = 24;  // then the 16-byte login proof at 56
  static constexpr size_t kCheckUserIdOffset = 72;

  // engine routes answers to its sessions and gets the service-log lines;
  // null in tests of the link alone.
  explicit DmToDravikSrv(DsCommu* engine);
  ~DmToDravikSrv() override;

  void SetServerSettings(const DravikSrvSettings& settings) { settings_ = settings; }
  const DravikSrvSettings& server_settings() const { return settings_; }
  // State 0 and stop.
  void Disconnect();
  // Queues a packet (value 0, compression allowed) while logged in; else -1.
  int SendCmd(uint16_t cmd, std::span<const uint8_t> body);

  // Sends a user-login check (701, 104 bytes) for session (socket, conn_id);
  // only a verdict that carries back that check's user name and login proof
  // unchanged, for that session, is taken. 0, or -1 when the link is not
  // logged in.
  int SendLoginCheck(int32_t socket, int32_t conn_id, std::span<const uint8_t> login);
  // Called on the connect thread with a verdict that matched its check: the
  // session, its connection id, the public server's result (the 702's value)
  // and the check as it was sent (the login runs again with that, never with
  // what the peer sent back).
  using VerdictHandler =
      std::function<void(int32_t socket, int32_t conn_id, uint32_t result, std::span<const uint8_t> check)>;
  void SetVerdictHandler(VerdictHandler handler) { verdict_handler_ = std::move(handler); }

 protected:
  int DealPkt(LinkInPacket& packet) override;
  void Login() override;
  const char* ConnThreadName() const override { return "ToSrvConnThread"; }
  const char* SendThreadName() const override { return "DmToSrvConnSendThread"; }
  void WriteServiceLog(const char* text);
  // Whether a session that asked on socket is still there (every one is,
  // without an engine).
  LinkPendingTable::Alive SessionAlive(int32_t socket) const;

  DsCommu* engine_;

 private:
  DravikSrvSettings settings_;
  LinkPendingTable checks_;
  VerdictHandler verdict_handler_;
};

class DmToCompSrv : public DmToDravikSrv {
 public:
  explicit DmToCompSrv(DsCommu* engine);
  ~DmToCompSrv() override;

  // Starts or restarts the link; an empty host or port 0 leaves it down.
  void StartCompSrvLink(const std::string& host, int32_t port, const std::string& pwd_digest);
  // True while relay requests can go out.
  bool LoggedIn() const { return HasSocket() && state() >= 2; }
  // Sends a relay request (327, an HttpMapReq whose hop list already holds
  // socket at its hop count) for session (socket, conn_id); its 838 comes
  // back to that session only, and only an 838 that carries the request's
  // header back unchanged (URL, reuse keys, cookie, referer and the rest but
  // the fields the far server writes). 0, or -1 when it cannot go (the relay
  // then takes another road).
  int SendRelayRequest(int32_t socket, int32_t conn_id, std::span<const uint8_t> request);

 protected:
  int DealPkt(LinkInPacket& packet) override;
  void Login() override;

 private:
  void DealRelayAnswer(LinkInPacket& packet);

  std::string password_;  // the remote administrator's password digest (at most 39 characters)
  LinkPendingTable relays_;
};
