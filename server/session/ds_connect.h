// DsConnect: the server side of one client connection (TCP or websocket).
// Owned by its client slot from accept to close; every field is read and
// changed only while that slot is locked (DsCommu::LockClient), so every
// member but the constructor REQUIRES: slot locked.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "server/engine/connection_type.h"
#include "server/engine/dconnection.h"
#include "server/engine/protocol_ids.h"
#include "server/session/login_policy.h"
#include "server/session/session_identity.h"
#include "server/session/command_row.h"
#include "server/session/transfer_file.h"

class DsCommu;
struct lws;


// Command ids dealt by the session core.
inline constexpr int kCmdStart = 1;      // pseudo-packet of a new connection: send the greeting
inline constexpr int kCmdClosed = 2;     // pseudo-packet of a closed connection, or a logout
inline constexpr int kCmdKeepAlive = 3;  // keep-alive and time request
inline constexpr int kCmdTime = 4;       // its answer: the server time
inline constexpr int kCmdGreeting = 10;  // the StartPacket
inline constexpr int kCmdLogin = 701;

// The greeting body, StartPacket (command 10, sent plain), 50 bytes:
// 10 characters 'A' + rand() % 63 (MD5 of them is the session key), 2 zero
// bytes, int32 slot number (socket % table size), int32 server time (seconds
// since 1970), 30 zero bytes.
inline constexpr size_t kStartPacketSize = 50;
inline constexpr size_t kStartCharCount = 10;
inline constexpr size_t kStartSlotOffset = 12;
inline constexpr size_t kStartTimeOffset = 16;

// A session's last verdict on a friend's shared folder: whose tree, which
// folder the share row covers, and its share flag; all zero when none.
struct ShareVerdict {
  int64_t owner = 0;
  int64_t folder = 0;
  int64_t flag = 0;
};

class DsConnect : public DConnection {
 public:
  explicit DsConnect(DsCommu* commu);
  ~DsConnect() override = default;

  // Ends the session. The object is gone on return (the slot stays locked).
  // close_socket false leaves the socket (websocket connections).
  // REQUIRES: slot locked.
  void Close(bool close_socket);
  void Close() override { Close(true); }
  // Ends the identity the session is logged in as, before it logs in as
  // another or as nobody: its SessionMap entry goes (offline notice queued)
  // and the user fields and per-user caches are cleared. The map's lock not
  // held. REQUIRES: slot locked.
  void DropLoginIdentity();
  int DealCmd(SkbNode& packet) override;
  RecvLimits CurrentRecvLimits() const override;
  uint64_t NowMs() const override;
  BudgetClass CurrentBudgetClass() const override;
  int64_t BudgetOwner() const override;
  // A packet session without a login reads up to its login (701).
  bool ReadsUpToALogin() const override { return ConnectionType == kConnNone && !IsWebsocket(); }
  bool IsLoginPacket(const SkbNode& packet) const override { return packet.Cmd() == kCmdLogin; }
  // A websocket's connection reads on through the web server's thread.
  void ReadAgain(DEventEngine& engine) override;

  // The one road to the client: frames the body and queues it for the send
  // thread. Never drops an answer it could build: 0 when queued (or nothing
  // to queue), -1 when no buffer could be had or the client's send queue was
  // already far past its cap (the session is then closed by its writer).
  int SendCmd(int flags, int part_flag, int cmd, int value, int length, const void* data, int tag);
  int SendCmd(int flags, int cmd, int value, int length, const void* data) {
    return SendCmd(flags, 0, cmd, value, length, data, 0);
  }

  // Answers a keep-alive: command 4 with the server time.
  void SendServerTime();

  // How much unread output this session may hold behind the answer on its
  // way before it is held back (tighter before a login, and for an
  // anonymous map client).
  int64_t SendQueueCap() const override;
  // Far past that cap: the cap and the largest answer its class may be sent
  // once more. Only a session that goes on being sent answers while held
  // back (pushes from other sessions) gets there.
  int64_t SendHardCap() const;
  // Whether an answer taking footprint bytes may join the send queue. It
  // always may within the hard cap: past the session's own cap, or when
  // the budget of all sessions has no room it may take, the session is held
  // back instead (SendHeld). Past the hard cap the session is marked and its
  // writer (the send thread, or the websocket thread) closes it.
  bool AdmitAnswer(int64_t footprint);
  // The log line of a session closed far past its cap (rate-limited).
  void LogSendOverflow() const;

  bool IsWebsocket() const { return m_pWsi != nullptr; }

  // The websocket adapter (server/web): collects the fragments of one text
  // message and, after the last, answers it or queues the packet it becomes.
  // 0, or the websocket close code the connection must end with.
  // frame_rest: what the library says is left of the frame, asked for
  // with the piece when it grows the buffer.
  int RecvWebsocketMsg(const uint8_t* data, size_t length, bool final, size_t frame_rest = 0);
  int64_t UnfinishedCounted() const override;
  void FreeWsBuffer();
  bool LoggedIn() const { return ConnectionType != kConnNone; }
  // The session's user name as log lines show it (LogSafeText).
  std::string LogUserName() const;

  // Logins (dsconnect_login.cpp).
  static constexpr int32_t kMaxFailedLogins = 5;  // a further login attempt closes the session
  int DealLogin(SkbNode& packet);
  // Changes ConnectionType and moves the online counters with it. The
  // database workers call it when a user or area-administrator login they
  // were handed succeeds.
  void SetConnectionType(int32_t type);
  // The login information (714) for this session.
  void SendLoginInfo();
  // Hands the request to the database command workers: false (and nothing
  // changed) when the database is not ready, memory is short or the workers'
  // list is full.
  bool PostToDbManager(const SkbNode& packet);
  // Drops the request copy and clears the wait id (the workers, when done).
  void ClearDbRequest();
  // The worker that deals the request takes its body, and with it the
  // charge that keeps the body in the receive budget until the worker
  // drops it, whether or not the session lasts that long.
  std::vector<uint8_t> TakeDbRequestBody(RecvCharge* charge);
  // Ends the request as the workers do when done: cleared, and the
  // session's next packets are dealt. REQUIRES: slot locked.
  void FinishDbRequest();
  // The database workers stopped before taking this session's request: a
  // login is answered as one the workers could not take (-2), anything else
  // goes unanswered as a failed hand-off does, and the session's next
  // packets are dealt. REQUIRES: slot locked.
  void AbandonDbRequest();

  // An administrator session's commands (admin_commands.cpp and beside it).
  int DealAdminCmd(SkbNode& packet);

  // The steps the command rows name (the server's, command_table.cpp, and
  // the database workers'), each dealing one or a few commands after the
  // frame has enforced their rows: 0, or a negative result that ends the
  // dealing. Transfers, cancel, maps and
  // models (dsconnect_route.cpp):
  int PostAfterDeletingQunTransfer(SkbNode& packet);
  int PostAfterDeletingCloudTransfer(SkbNode& packet);
  int DealQunUploadChunk(SkbNode& packet);
  int DealCloudUploadChunk(SkbNode& packet);
  int DealQunUploadFinish(SkbNode& packet);
  int DealCloudUploadFinish(SkbNode& packet);
  int DealQunDownload(SkbNode& packet);
  int DealCloudDownload(SkbNode& packet);
  int DealCancel(SkbNode& packet);
  int DealMapTile(SkbNode& packet);
  int DealMapCmd(SkbNode& packet);
  int DealMapListCmd(SkbNode& packet);
  int DealHttpMap(SkbNode& packet);
  int DealModelUrl(SkbNode& packet);
  // The administrators' (server/admin):
  int DealAdminRelay(SkbNode& packet);
  int DealShareLayerSet(SkbNode& packet);
  int DealDbUpgrade(SkbNode& packet);
  int PostUsersRead(SkbNode& packet);
  int PostFavoHistoryPurge(SkbNode& packet);
  int DealAdminSettingsCmd(SkbNode& packet);
  int DealAdminLinkCmd(SkbNode& packet);
  int DealAdminListCmd(SkbNode& packet);
  int DealActAsUser(SkbNode& packet);
  int DealAdminNoticeCmd(SkbNode& packet);
  int DealAdminLogCmd(SkbNode& packet);
  int DealAdminUpgradeCmd(SkbNode& packet);

  // The id the rights gate checks: the session id when above 0, else
  // kSystemAdminId for a logged-in administrator session (the system administrator's web
  // sessions carry no session id). 0 for a session whose identity was ended
  // (replaced, deleted, no longer admitted), so that a request or an answer
  // still under way for it is never taken for the system administrator's.
  int64_t AdminLoginId() const {
    if (m_Identity.session_id > 0) return m_Identity.session_id;
    return IsLoggedInAdmin() ? kSystemAdminId : 0;
  }
  // An administrator session with an identity: the consoles that hear of
  // users, groups and what they do, each within its scope.
  bool IsLoggedInAdmin() const { return (ConnectionType & kConnAdmin) != 0 && m_Identity.user_id != 0; }

  DsCommu* m_pCommu;
  int32_t m_tConnect = 0;             // seconds since 1970
  uint64_t m_tConnectMs = 0;          // monotonic ms of the engine's clock at the connect
  bool m_bCountedNotLoggedIn = false; // counted against its address until a login request (DsCommu)
  lws* m_pWsi = nullptr;              // the library connection of a websocket session (a mark
                                      // here: only the websocket thread uses the connection)
  std::string m_WsBuffer;             // the websocket message being collected
  int64_t m_nWsBufferHeld = 0;        // m_WsBuffer's memory as counted in the receive hold
  bool m_bWsDeferred = false;         // m_WsBuffer holds a whole message for the web worker
  bool m_bWsAnswerOwed = false;       // before a login: a request handed on, not answered yet
  // Its login was ended (account deleted, password changed): nothing more is
  // dealt or queued for it, and its connection closes with this code once
  // what was queued before, the notice of the end last, is written.
  int32_t m_nWsEndCode = 0;
  char m_szToken[17] = {};            // the websocket login token as its text
  int64_t m_nToken = 0;               // the websocket login token; 0 before a login
  int32_t m_nLastJsonResult = 0;      // "ret" of a token resume; 0xffff after a login
  int32_t m_nCoordChoice = 0;         // 2: the web client works in BD-09
  int32_t ConnectionType = kConnNone;
  int32_t m_nMapPermission = 0;
  SessionIdentity m_Identity;         // the login and whom it acts for, replaced whole
  int64_t m_nMachineCode = 0;         // from the login, bit 63 cleared
  // Its account was deleted (or no longer admits it) while it was logged
  // in: until it logs in again it hears nothing of other users.
  bool m_bAccountEnded = false;
  char m_szUserName[32] = {};
  int32_t m_tGreeting = 0;            // seconds; when the greeting went out
  bool m_bSendOverflow = false;       // the send queue passed its hard cap: close at the next send
  // Logged in as this account when a newer login of it took the account's
  // entry: what the session was sent still weighs with the account's.
  int64_t m_nReplacedAccount = 0;
  bool m_bLoggedOut = false;          // logout bookkeeping done
  uint8_t m_nLoginKind = 0;           // byte 12 of the login
  int32_t m_nLoginWord = 0;           // bytes 8 and 9 of the login
  int32_t m_nClientVersion = 0;       // bytes 10 and 11 of the login
  uint8_t m_nAdminKind = 0;           // copied into the administrator's login answer
  int32_t m_nLastAdminCmd = 0;        // the last administrator command and its time
  int32_t m_tLastAdminCmd = 0;
  int32_t m_nFailedLogins = 0;        // refused logins on this connection
  // The public server's verdict on this session's login check: 0 none, 1
  // accepted, 2 refused; set by the public-server link, cleared when the
  // login that it answered has run again.
  int32_t m_nPublicVerdict = 0;
  // The rights record of an area administrator (2640 bytes, AreaAdminRec);
  // empty for the system administrator and users.
  std::vector<uint8_t> m_AreaAdminRec;
  // The user's group, then its ancestors; 0 after the last.
  int32_t m_GroupIds[kGroupChainSize] = {};
  // The share verdict cache (set by the object-tree commands, cleared by 397).
  ShareVerdict m_ShareVerdict;
  // The check-in relations (72-byte records) of user m_nCheckinRelateUser
  // as the database workers loaded them at its first position report; count
  // -1 while not loaded. A report uses them only for that user. Every drop
  // counts in m_nCheckinRelateGen, so a report that read the relations
  // before a change does not hand them over after it. All four are read and
  // written only under the session's slot lock.
  std::vector<uint8_t> m_CheckinRelates;
  int32_t m_nCheckinRelateCount = -1;
  int64_t m_nCheckinRelateUser = 0;
  uint32_t m_nCheckinRelateGen = 0;
  void DropCheckinRelates() {
    m_CheckinRelates.clear();
    m_CheckinRelates.shrink_to_fit();
    m_nCheckinRelateCount = -1;
    m_nCheckinRelateUser = 0;
    ++m_nCheckinRelateGen;
  }
  // The favourite folder of this session's last cut export (0 none).
  int64_t m_nFavoExportFolder = 0;
  // The request handed to the database workers (PostToDbManager).
  int32_t m_nReqCmd = 0;
  int32_t m_nReqValue = 0;
  int32_t m_nReqLen = 0;
  std::vector<uint8_t> m_ReqCopy;     // the body and 16 zero bytes; empty for an empty body
  int64_t m_nReqHeld = 0;             // m_ReqCopy's memory as counted in the receive hold

 private:
  int SendGreeting();
  LoginSettings CurrentLoginSettings() const;
  void DealAdminLogin(const LoginRecord& login, const std::string& id, const char* ip);
  void DealUserLogin(SkbNode& packet, const LoginRecord& login, const std::string& id,
                     const std::string& name, const char* ip);
  void WriteServiceLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Enforces row on packet, then runs its step or hands the packet to the
  // database workers: 0, or negative to end the dealing.
  int DealCommand(const CommandRow& row, SkbNode& packet);
  int DealUploadChunk(TransferKind kind, SkbNode& packet);
  int DealUploadFinish(TransferKind kind, SkbNode& packet);
  int DealDownload(TransferKind kind, SkbNode& packet);
  // Counters and the offline notice of a session that ends; done once.
  void Logout();
  // The session is no longer logged in as m_Identity.session_id: the entry it held
  // passes to another session of the id, or goes; true when the id went
  // offline with it. Takes the map's lock.
  bool RemoveOwnSessionEntry();
  void SendAdminConfig();
  // "<what>,by[admin=<login id>,name=<name>,ip=<address>]" to the service log.
  void LogAdminChange(const char* what);
  // Secrets in settings answers are the system administrator's alone.
  bool IsSystemAdmin() const { return AdminLoginId() == kSystemAdminId; }
};
