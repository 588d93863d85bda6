// What the database workers need of the server engine: its running state,
// the event lists, the client slots and sessions, the answer path, the
// administrators' broadcast and the service log. The engine provides the
// real one; tests provide their own. Installed with SetDbHost before the
// workers start and kept until they have stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/core/request_scope.h"
#include "platform/threads/thread.h"
#include "server/engine/client_lock.h"
#include "server/engine/recv_charge.h"
#include "server/admin/admin_scope.h"

class DsConnect;  // the engine's client session
class DsCommu;    // the engine

// Event lists the workers read and feed (the engine's EventType values).
constexpr int kEventListDeal = 1;      // sessions whose next packet may be dealt
constexpr int kEventListDbRequest = 3; // sessions that handed a request to the workers
constexpr int kEventListGpsPacket = 6; // packets the GPS device server link forwarded

// One node of an event list: a session's socket number and connection id
// (a reused socket number never acts on a newer session). fd 0: none.
struct DbEvent {
  int fd = 0;
  int32_t conn_id = 0;
};

// A request as the worker copies it from its session under the slot lock.
struct DbRequest {
  int fd = 0;
  int32_t conn_id = 0;
  uint32_t wait_id = 0;       // iWaitEventID
  int64_t user_id = 0;
  std::string user_name;      // the login name (m_szUserName)
  uint8_t login_kind = 0;
  int64_t machine_code = 0;
  int32_t client_version = 0; // the version word of the session's login
  uint16_t cmd = 0;
  uint32_t value = 0;         // the request's tagMsgHeader value
  int32_t greet_time = 0;     // seconds; another value means the socket was reused
  std::vector<uint8_t> body;  // the request copy (without the zero byte behind it)
};

// A logged-in administrator session as the consoles' pushes see it: where
// it is and what its login reaches.
struct AdminListener {
  int fd = 0;
  int32_t conn_id = 0;
  AdminScope scope;
};
using AdminVisit = std::function<void(DsConnect* session, const AdminListener& admin)>;

class DbHost {
 public:
  virtual ~DbHost() = default;

  // True while the engine's listening socket is open (m_hListenFd > 0).
  virtual bool IsListening() = 0;
  // UserDbState and the database error text of ServiceConfig.
  virtual int32_t GetUserDbState() = 0;
  virtual void SetUserDbState(int32_t state, std::string_view error_text) = 0;
  // Appends one line to the service log.
  virtual void WriteServiceLog(std::string_view line) = 0;
  // Sends one packet to every administrator session (no slot lock held).
  virtual void SendToAdmins(int flags, uint16_t cmd, uint32_t value,
                            std::span<const uint8_t> body) = 0;

  // Whether sender's message, a record of bytes, may be stored and pushed
  // now: false when the sender has used up what it may make the server push.
  virtual bool TakeMessagePush(int64_t /*sender*/, int64_t /*bytes*/) { return true; }

  // Calls visit with each logged-in administrator session (one that was
  // ended or refused keeps its type but not its identity, and is left out),
  // each under its own slot lock; visit may answer on it with SendCmd. The
  // caller holds no slot lock.
  virtual void ForEachAdmin(const AdminVisit& visit) = 0;

  // The engine itself, for what only it holds (the check-in area table, the
  // websocket login tokens); null for stand-ins.
  virtual DsCommu* Engine() { return nullptr; }

  // The engine's database-upgrade value: 1 while share_lib keeps its old
  // data column. The administrator login announces it (204) and command 205
  // is handed over only while it is set.
  virtual void SetDbNeedUpgrade(int32_t value) = 0;

  // Takes the first node of an event list (fd 0 when the list is empty).
  virtual DbEvent TakeEvent(int list) = 0;
  // As TakeEvent, waiting up to timeout_ms for a node when the list is
  // empty. Hosts without a wake-up take once and, with nothing, sleep 1 ms
  // whatever the time-out: nothing could wake them sooner.
  virtual DbEvent WaitEvent(int list, int64_t timeout_ms) {
    DbEvent event = TakeEvent(list);
    if (event.fd == 0 && timeout_ms > 0) SleepMs(1);
    return event;
  }
  // Lets count waits on list return with nothing (a stop, so that sleeping
  // workers see their stop flag); hosts without a wake-up need not.
  virtual void NudgeWaiters(int /*list*/, int /*count*/) {}
  virtual bool AddEvent(int list, int fd, int32_t conn_id) = 0;

  // The socket and connection id of a logged-in user's session (SessionMap);
  // false when the user is not online.
  virtual bool FindOnlineUser(int64_t user_id, DbEvent* out) = 0;

  // Locks slot fd % 8191. When a session is there, is not closing and has
  // conn_id, the guard holds the slot with that session; else it is empty
  // and the slot unlocked.
  virtual ClientLock LockClient(int fd, int32_t conn_id) = 0;
  // True while slot fd holds the session conn_id; takes and releases its lock.
  bool HasSession(int fd, int32_t conn_id) { return static_cast<bool>(LockClient(fd, conn_id)); }

  // Session fields. REQUIRES: slot locked (each session below is one a
  // ClientLock holds).
  // The body is taken from the session, with the charge that keeps it in
  // the receive budget of all sessions until the worker drops it.
  virtual void ReadRequest(DsConnect* session, DbRequest* out, RecvCharge* charge) = 0;
  // What the session's request may reach: the identity it acts for and its
  // login identity, each with its area administrator's record, and a
  // user's group chain.
  virtual RequestScope ReadScope(DsConnect* session) = 0;
  virtual uint32_t GetWaitId(DsConnect* session) = 0;
  virtual void SetWaitId(DsConnect* session, uint32_t wait_id) = 0;
  virtual int32_t GetGreetTime(DsConnect* session) = 0;
  // The user id whose SessionMap entry the session was given at its login;
  // 0 when it is logged in as nobody (or its identity was taken away).
  virtual int64_t GetOnlineId(DsConnect* session) = 0;
  // Frees the request copy, clears command, value, length and iWaitEventID,
  // and queues the session on event list 1 when packets of it wait.
  virtual void FinishRequest(DsConnect* session) = 0;
  // The workers stopped before taking the session's request: it is answered
  // as one they could not take, and the session goes on.
  virtual void AbandonRequest(DsConnect* session) { FinishRequest(session); }
  // The session's single answer path (DsConnect::SendCmd, part flag 0, tag 0).
  virtual int SendCmd(DsConnect* session, int flags, uint16_t cmd, uint32_t value,
                      std::span<const uint8_t> body) = 0;
  // The full answer path: with part_flag set a long body travels in parts,
  // each carrying tag. Hosts without parts send it whole.
  virtual int SendCmdTagged(DsConnect* session, int flags, int part_flag, uint16_t cmd, uint32_t value,
                            int32_t tag, std::span<const uint8_t> body) {
    (void)part_flag;
    (void)tag;
    return SendCmd(session, flags, cmd, value, body);
  }

  // The upstream links (hosts without links have none). The oldest packet
  // the GPS device server link forwarded, header and body (false when none
  // waits); a packet to the device server (-1 while it is not logged in).
  virtual bool TakeGpsPacket(std::vector<uint8_t>* /*packet*/) { return false; }
  virtual int SendToGpsServer(uint16_t /*cmd*/, uint32_t /*value*/, std::span<const uint8_t> /*body*/) {
    return -1;
  }
  // "DmGpsAlarmFlag": check-in alarms go to the device server.
  virtual bool GpsAlarmOn() { return false; }
  // The public server's link: started when it has no socket, or closed; a
  // user-login check for session (fd, conn_id), -1 when it cannot go.
  virtual void StartPublicLink() {}
  virtual void StopPublicLink() {}
  virtual int SendPublicLoginCheck(int /*fd*/, int32_t /*conn_id*/, std::span<const uint8_t> /*check*/) {
    return -1;
  }
};

void SetDbHost(DbHost* host);
DbHost* GetDbHost();
