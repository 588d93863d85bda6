// DsConnect: the server side of one client connection (TCP or websocket).
// Owned by its client slot from accept to close; every field is read and
// changed only while that slot is locked.
#pragma once

#include <cstdint>

#include "server/dconnection.h"

class DsCommu;
struct lws;

// ConnectionType values; bit 0 marks administrators.
inline constexpr int32_t kConnNone = 0;
inline constexpr int32_t kConnAdmin = 1;
inline constexpr int32_t kConnAnonymous = 2;
inline constexpr int32_t kConnUser = 4;

// Command ids dealt by the session core.
inline constexpr int kCmdStart = 1;      // pseudo-packet of a new connection: send the greeting
inline constexpr int kCmdClosed = 2;     // pseudo-packet of a closed connection, or a logout
inline constexpr int kCmdKeepAlive = 3;  // keep-alive and time request
inline constexpr int kCmdTime = 4;       // its answer: the server time
inline constexpr int kCmdGreeting = 10;  // the StartPacket

// The greeting body, StartPacket (command 10, sent plain), 50 bytes:
// 10 characters 'A' + rand() % 63 (MD5 of them is the session key), 2 zero
// bytes, int32 slot number (socket % table size), int32 server time (seconds
// since 1970), 30 zero bytes.
inline constexpr size_t kStartPacketSize = 50;
inline constexpr size_t kStartCharCount = 10;
inline constexpr size_t kStartSlotOffset = 12;
inline constexpr size_t kStartTimeOffset = 16;

class DsConnect : public DConnection {
 public:
  explicit DsConnect(DsCommu* commu);
  ~DsConnect() override = default;

  // Ends the session; the caller holds its slot lock. The object is gone on
  // return. close_socket false leaves the socket (websocket connections).
  void Close(bool close_socket);
  void Close() override { Close(true); }
  int DealCmd(SkbNode& packet) override;
  RecvLimits CurrentRecvLimits() const override;
  uint64_t NowMs() const override;

  // The one road to the client: frames the body and queues it for the send
  // thread. 0 when queued (or nothing to queue), -1 when no buffer could be
  // had or the client's send queue is over its cap (it is then closed).
  int SendCmd(int flags, int part_flag, int cmd, int value, int length, const void* data, int tag);
  int SendCmd(int flags, int cmd, int value, int length, const void* data) {
    return SendCmd(flags, 0, cmd, value, length, data, 0);
  }

  bool IsWebsocket() const { return m_pWsi != nullptr; }
  bool LoggedIn() const { return ConnectionType != kConnNone; }

  DsCommu* m_pCommu;
  int32_t m_tConnect = 0;             // seconds since 1970
  lws* m_pWsi = nullptr;              // the library connection of a websocket session
  int32_t ConnectionType = kConnNone;
  int32_t m_nMapPermission = 0;
  int64_t m_nUserId = 0;
  int64_t m_nMachineCode = 0;         // from the login, bit 63 cleared
  int64_t m_nSessionId = 0;           // key of the SessionMap entry
  char m_szUserName[32] = {};
  int32_t m_tGreeting = 0;            // seconds; when the greeting went out
  bool m_bSendOverflow = false;       // the send queue passed its cap: close at the next send
  bool m_bLoggedOut = false;          // logout bookkeeping done

 private:
  int SendGreeting();
  // Counters and the offline notice of a session that ends; done once.
  void Logout();
};
