// DConnection: the framing half of a server session. The session's deal loop
// cuts a socket's bytes into packets (RecvSkb), then checks, deciphers and
// decompresses each complete packet and hands it to the session (DealSkb);
// the deal loop or the send thread writes the queued packets (SendSkb).
// REQUIRES: slot locked, for every operation (DsCommu::LockClient holds it).
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <span>
#include <sys/types.h>

#include "foundation/codec/cipher.h"
#include "server/engine/event_engine.h"
#include "server/engine/memory_budget.h"
#include "server/engine/recv_charge.h"
#include "server/engine/skb.h"
#include "server/engine/skb_inflater.h"

// What a session may make the server hold for it while receiving (the
// budget of all sessions together is the engine's MemoryBudget).
struct RecvLimits {
  int32_t max_msg_len = kMaxMsgLen;  // largest nMsgLen accepted
  int64_t max_queued = int64_t{kMaxMsgLen} + 0x100000;  // bytes held in the receive queue
};

// Results of DealCmd: 0 or more goes on with the next packet.
inline constexpr int kDealClose = -2;     // close without a log line
inline constexpr int kDealPause = -3;     // stop for now, keep the session
inline constexpr int kDealDbError = -100; // the same, after a database error

class DConnection {
 public:
  static constexpr int kMaxQueuedPackets = 1000;
  // The command of the pseudo-packet that tells the session its connection ended.
  static constexpr uint16_t kClosedCmd = 2;
  // A turn's answers leave early past these: far below the queue caps, and
  // the packets one gathered write takes.
  static constexpr int64_t kHeldSendBytes = 16 * 1024;
  static constexpr size_t kHeldSendPackets = 64;
  // What a session may hold outside the budgets of all sessions: small
  // requests are read, and small answers queued, whoever holds the rest.
  static constexpr int64_t kRecvAllowance = 16384;
  static constexpr int64_t kSendAllowance = 65536;
  // An unfinished packet makes progress when this many more of its bytes
  // arrive (or it completes): a byte now and then keeps a session from
  // being silent, not its packet from being stalled.
  static constexpr int64_t kRecvProgressStep = 4096;

  DConnection() = default;
  virtual ~DConnection();
  DConnection(const DConnection&) = delete;
  DConnection& operator=(const DConnection&) = delete;

  // Ends the session and destroys it (the object is gone on return).
  virtual void Close() = 0;
  // Deals one checked packet whose nMsgLen counts the plain body.
  virtual int DealCmd(SkbNode& packet) = 0;
  // Limits for what arrives now (tighter before a login).
  virtual RecvLimits CurrentRecvLimits() const { return {}; }
  // Timestamp for the last-receive time (monotonic milliseconds).
  virtual uint64_t NowMs() const = 0;
  // Who the session is now, for the budgets' class limits, and the account
  // it is logged in as (0 when none), whose sessions weigh as one.
  virtual BudgetClass CurrentBudgetClass() const { return m_eBudgetClass; }
  virtual int64_t BudgetOwner() const { return 0; }
  // A login decides the limits of what follows it. While one may still
  // raise them, the socket is read no further than the packet being cut,
  // and after a login packet not at all until that login is decided: the
  // packets behind it are judged by what it made the session.
  virtual bool ReadsUpToALogin() const { return false; }
  virtual bool IsLoginPacket(const SkbNode&) const { return false; }
  // Lets the socket be read again once what held reading is over: a login
  // being decided, or a hold for unread answers.
  virtual void ReadAgain(DEventEngine& engine) { engine.EpollCtl(kEpollAdd, m_hSocket, kEpollRead); }
  // The unread answers behind the one on its way past which the session is
  // held back.
  virtual int64_t SendQueueCap() const { return INT64_MAX; }

  // Reads what the socket has; on end of stream, an error or broken framing
  // queues the pseudo-packet of a closed connection. May close the session.
  void RecvSkb(DEventEngine& engine);
  // Reads again once the login that held reading is decided: its packet
  // dealt and no database request outstanding.
  void ResumeRecvAfterLogin(DEventEngine& engine);
  // Deals complete packets in order until the queue is empty, a packet is
  // incomplete, a database request is outstanding or the packets dealt hold
  // turn_bytes plain bytes. A compressed packet inflates at most about
  // turn_bytes a turn. True when complete packets (or one half inflated) were
  // left for the next turn (the session then still exists); false otherwise,
  // and always after the session was closed.
  bool DealSkb(int64_t turn_bytes = INT64_MAX);
  // Writes queued packets (whole ones gathered into one write) until the
  // queue is empty or the socket would block, then asks for a writable
  // report. False when a failed write closed the session.
  bool SendSkb(DEventEngine& engine);
  // The same from the thread that made an answer, which goes on using the
  // session: it never closes it. What would block is left to the send
  // thread (a writable report), and so is a failed write.
  void SendInline(DEventEngine& engine);
  // Writes what the turn's answers left in the queue now, in one gathered
  // write (as SendInline), and keeps the hold for the answers after them.
  void FlushHeldSend(DEventEngine& engine);
  // Held back: the session's unread answers passed its cap, or the send
  // budget of all sessions is full and it gave way. It reads and deals
  // nothing more (answers already under way are still queued whole) until
  // its writer, or the manager, finds it drained.
  bool SendHeld() const {
    return m_bSendHeld || (m_pUsage != nullptr && m_pUsage->send_hold.load(std::memory_order_relaxed));
  }
  void HoldBackSend() { m_bSendHeld = true; }
  // Lets a held session go on once what waits behind its answer on the way
  // is within its cap and the budget has room: it reads again, and its
  // waiting requests are dealt. True when it goes on (or was not held).
  bool ResumeSendIfDrained(DEventEngine& engine);
  // The unsent answers behind the one on its way.
  int64_t SendBehind() const {
    return m_sendQueue.empty() ? 0 : m_nSendQueued - m_sendQueue.front()->Footprint();
  }
  // Ends a deal turn's hold on the send queue, writing what it kept.
  void EndSendHold(DEventEngine& engine) {
    m_bTurnHoldsSend = false;
    FlushHeldSend(engine);
  }
  // Writes what a turn held back once, before the session closes its socket:
  // answers made before a close still reach the client.
  void WriteHeldBeforeClose();
  // Builds an outgoing packet with this session's key: flags bit 0 digest and
  // encipher, bit 1 compress (bodies of 100 bytes or more).
  SkbPtr NewPkt(int flags, int part_flag, int cmd, int value, int length, const void* data,
                int tag) const;

  // Cuts received bytes into packets on the receive queue. The number of
  // packets completed, or -1 when the framing is broken or a limit is passed
  // (the reason is logged). Exposed for the fuzz target and tests.
  int CutRecvBytes(std::span<const uint8_t> bytes, const RecvLimits& limits);
  // Ends reading: drops a packet cut off in the middle (or, after a framing
  // error, the whole queue) and queues the pseudo-packet of a closed
  // connection. False when that cannot be queued.
  bool QueueClosedPacket(bool drop_all);

  // Puts the session on its deal list unless an entry of it waits there
  // already (m_bDealAnnounced): one entry, one turn a round. False when the
  // list refused it.
  bool AnnounceDeal(DEventEngine& engine);
  // Appends a complete packet (a pseudo-packet) to the receive queue.
  void PushRecv(SkbPtr node);
  // Appends a complete packet made outside the socket reader (a websocket
  // request), counted and capped as read packets are; false (nothing
  // queued, the reason logged) when a limit would be passed. Queued while
  // the receive budget has no room, it makes the session wait for room
  // (m_bRecvHeldForBudget): the caller stops its reading.
  bool QueueRecv(SkbPtr node, const RecvLimits& limits);
  // The send queue, counted as allocated in m_nSendQueued.
  void QueueSend(SkbPtr node);
  // Drops the node at it; the next node.
  SkbQueue::iterator DropSend(SkbQueue::iterator it);
  // Takes the first queued answer out (a writer that sends it elsewhere).
  SkbPtr TakeSendFront();
  // Drops every queued answer.
  void DropAllSend();
  // Whether answers taking footprint more bytes fit the budget of all
  // sessions: true when there is room, or when sessions holding more unsent
  // answers were chosen to give way; false (logged) when this session holds
  // the most and must give way itself.
  bool HoldSendRoom(int64_t footprint);
  // Sets the key the session's packets are ciphered with (at the greeting).
  void SetSessionKey(const uint8_t key[16]);
  // Counts the session in the engine's budgets from now on, and in the
  // usage entry of its client slot (the caller holds that slot's lock). The
  // session counts out when destroyed.
  void AttachBudget(MemoryBudget& budget, uint32_t slot);
  // Moves what the session holds to klass's side of the budgets (the pool
  // of the least trusted classes, or not) and publishes its class.
  void SetBudgetClass(BudgetClass klass);
  // Publishes its class and account as they are now.
  void PublishBudgetIdentity() {
    SetBudgetClass(CurrentBudgetClass());
    if (m_pUsage != nullptr) m_pUsage->owner.store(BudgetOwner(), std::memory_order_relaxed);
  }
  // True while a packet (or a websocket message) is only partly received.
  bool HasUnfinishedRecv() const;
  // Waiting for the receive budget: lets the session go on once the
  // reservation of its unfinished packet (or web frame) fits, counting it
  // at once, and reads its socket again. True when it goes on (or was not
  // waiting); false when it must wait on. May close the session (a packet
  // its class can never hold), then true.
  bool ResumeRecvIfAdmitted(DEventEngine& engine);

  int32_t m_hSocket = 0;
  int32_t m_iConnId = 0;            // tells this session from a later one on the same socket
  SkbQueue m_sendQueue;
  int64_t m_nSendQueued = 0;        // memory held by m_sendQueue (node footprints)
  SkbQueue m_recvQueue;
  int64_t m_nRecvQueued = 0;        // bytes received into the queue, ever
  int64_t m_nRecvHeld = 0;          // memory held by m_recvQueue and m_inflating now
  int32_t m_iWaitEventID = 0;       // outstanding database request; 0 when none
  bool m_bRecvHeldForLogin = false; // reading waits for a queued login to be decided
  bool m_bRecvHeldForSend = false;  // reading stopped while the session was held back
  bool m_bRecvHeldForBudget = false; // reading stopped until the receive budget has room
  bool m_bSendHeld = false;         // held back by its own cap or growth (see SendHeld)
  // The manager's look at a held session's queue: bytes sent then, and
  // since when that count has not moved.
  int64_t m_nSendStallMark = -1;
  uint64_t m_tSendStallSinceMs = 0;
  bool m_bDealAnnounced = false;    // an entry for this session waits on the deal list
  // Set by its deal loop for the length of the session's turn: answers made
  // meanwhile wait in the queue and leave in one gathered write at its end
  // (or once a turn has made kHeldSendBytes or kHeldSendPackets of them).
  bool m_bTurnHoldsSend = false;
  bool m_bHoldKeptAnswer = false;   // the hold kept an answer the maker would have written
  // Its deal loop's turn number of this session's latest turn: written under
  // the slot lock, read without it, it tells in which order sessions were dealt.
  std::atomic<uint64_t> m_nDealTurn{0};
  uint32_t m_nPeerAddr = 0;         // IPv4, network byte order
  uint64_t m_tLastRecvMs = 0;       // monotonic ms of the last read
  // When the unfinished packet (or websocket message) last made progress,
  // and how many of its bytes had arrived then.
  uint64_t m_tRecvProgressMs = 0;
  int64_t m_nRecvProgressMark = 0;
  // The session key and its cipher subkeys; both are written through
  // SetSessionKey only, so every packet reuses the one key schedule.
  uint8_t m_SessionKey[16] = {};
  uint16_t m_SessionSubkeys[kCipherSubkeyCount] = {};
  // The keystream block every packet body begins with, once the key is set.
  uint8_t m_SessionFirstKeystream[kCipherBlockSize] = {};
  bool m_bSessionKeyed = false;
  int64_t m_nBytesSent = 0;
  int64_t m_nBytesRecv = 0;

 protected:
  // Takes delta into m_nRecvHeld and the engine's budget; false (nothing
  // taken, the reason logged) when a growth would pass the session's cap,
  // or the budget of all sessions. While the session reads (m_bRecvMayWait)
  // a growth the budget cannot take now is counted all the same, once: the
  // read step's bytes are kept and the session waits after the step.
  bool HoldRecv(int64_t delta, const RecvLimits& limits, bool force = false);
  // Takes delta more into the session's hold if it may: its cap, then the
  // receive budget (above kRecvAllowance, once a read step). 1 taken, 0
  // the budget has no room now, -1 never (logged); nothing taken but on 1.
  int AskRecv(int64_t delta, const RecvLimits& limits);
  // Counts delta in the session's hold (and on its shard when count_shard).
  void TakeRecv(int64_t delta, bool count_shard);
  // What the unfinished packet (or web message) counts in the hold, with
  // its reservation: the measure of a wait's target.
  virtual int64_t UnfinishedCounted() const;
  // The read step the budget refused ends: the session waits for room (its
  // reading stopped by the caller) while its unfinished packet still needs
  // more than it holds to reach wait_to. True when it waits.
  bool WaitAfterRefusedStep(int64_t wait_to);
  // Releases what is left of the unfinished packet's reservation.
  void ReleaseRecvReserve();
  // The budget refused this read step (m_bRecvStepRefused): the rest of it
  // is counted without asking (m_nRecvForced bytes), and the session waits
  // after it for its unfinished packet to be counted up to m_nRecvWaitTo.
  bool m_bRecvStepRefused = false;
  int64_t m_nRecvForced = 0;
  int64_t m_nRecvWaitTo = 0;
  // Its unfinished message completed while it waited: it waits no more.
  void CancelRecvWait();
  // Reading right now: a budget refusal keeps the step's bytes and waits.
  bool m_bRecvMayWait = false;
  // Counted but not yet allocated: the rest of the unfinished packet's (or
  // web frame's) reservation, taken by its buffer as it grows.
  int64_t m_nRecvReserved = 0;
  // Hands bytes of what the session holds to a charge that keeps them in
  // the budget of all sessions (they leave the session's own hold).
  RecvCharge HandOffRecv(int64_t bytes);
  // After bytes of the unfinished packet (or message) came in: notes its
  // progress at now_ms (a new packet, completed > 0 packets, or a step more
  // of its bytes) and publishes what it holds. unfinished: its memory
  // (0 when none is left), filled: its bytes so far.
  void NoteRecvProgress(uint64_t now_ms, int completed, int64_t unfinished, int64_t filled);
  // A whole message of held bytes waits to be dealt elsewhere: stuck as an
  // unfinished one is, it counts as one in the budget's choice of whom to end.
  void NoteRecvWaiting(int64_t held) {
    if (m_pUsage != nullptr) m_pUsage->recv_unfinished.store(held, std::memory_order_relaxed);
  }
 private:
  // The send queue grew (or shrank) by delta bytes: counted in the session,
  // in its deal loop's shard and in the usage the budget's choice reads.
  void CountSend(int64_t delta) {
    m_nSendQueued += delta;
    CountShard(BudgetKind::kSend, delta);
    if (m_pUsage != nullptr) m_pUsage->send_held.store(m_nSendQueued, std::memory_order_relaxed);
  }
  int CutOne(const uint8_t*& p, size_t& left, const RecvLimits& limits);
  // *all tells whether every byte gathered was written.
  ssize_t SendWhole(bool* all);
  // Bytes that can be read without passing the packet cap, whatever they hold.
  size_t RecvRoom() const;
  // Bytes that can be read without reading past the packet being cut.
  size_t RecvToPacketEnd() const;
  // True when the next bytes are a packet's header (or a piece's length).
  bool RecvAtHead() const;
  // Writes the queue: 1 all written, 0 the socket would block, -1 a write
  // failed (its result in *failed).
  int WriteQueue(ssize_t* failed);
  int CompleteRecv(SkbNode& node, int64_t end);
  // Grows node's buffer to hold n more bytes (as needed, never past the
  // packet's end) and appends them, within the limits.
  bool FillNode(SkbNode& node, const uint8_t* p, size_t n, const RecvLimits& limits);
  SkbQueue::iterator DropRecv(SkbQueue::iterator it);

  // Checks the framing and deciphers. False on a bad packet.
  bool CheckAndOpen(SkbPtr& node);
  // Sends an opened compressed packet to m_inflating, its plain body's room
  // counted first: 1 started, 0 the receive budget has no room now (node
  // kept), -1 its plain body would pass a limit.
  int StartInflate(SkbPtr& node);
  // Keeps an opened compressed packet first (m_pOpened) until its room is
  // admitted; the session waits for the receive budget.
  void ParkForInflateRoom(SkbPtr node);
  SkbPtr m_pOpened;                 // opened, waiting for room to inflate
  int64_t m_nInflateWaitRoom = 0;   // the room it waits for
  int64_t m_nInflateReserved = 0;   // its room, admitted and counted
  // Logs a packet that failed its checks and closes the session.
  void RefusePacket(int32_t received_len);

  // The engine's budgets and its slot's usage entry; both null outside an engine.
  MemoryBudget* m_pBudget = nullptr;
  SessionUsage* m_pUsage = nullptr;
  bool m_bRecvUnfinished = false;   // an unfinished packet was noted last time
  // Takes into the unfinished TCP packet's reservation what its buffer
  // needs to reach target bytes (asking the budget once for all of it).
  // False when the session must end.
  bool ReserveRecvTo(const SkbNode& node, int64_t target, const RecvLimits& limits);
  // The reservation the unfinished TCP packet waits for, in the measure of
  // UnfinishedCounted: to the end of its piece (with the slack at the
  // packet's end), within the session's cap; 0 while its head is incomplete.
  int64_t RecvWaitTarget(const RecvLimits& limits) const;
  BudgetClass m_eBudgetClass = BudgetClass::kNotLoggedIn;  // the class its memory is counted in
  void CountShard(BudgetKind kind, int64_t delta) {
    if (m_pBudget != nullptr && delta != 0) m_pBudget->Count(kind, delta, IsPoolClass(m_eBudgetClass) ? delta : 0);
  }
  // Asks the budget of kind for delta more, as m_eBudgetClass; logs a refusal.
  bool AdmitToBudget(BudgetKind kind, int64_t after, int64_t delta);
  // The compressed packet being inflated, ahead of m_recvQueue.
  std::unique_ptr<SkbInflater> m_inflating;
};

// True when MD5 of (name cut to 99 characters, then password, then the 16 key
// bytes) equals proof.
bool CheckLoginMd5(const char* name, const char* password, const uint8_t key[16],
                   const uint8_t proof[16]);
